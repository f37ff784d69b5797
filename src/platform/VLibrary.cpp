/*
 * Holds at most one dlopen handle, because Load frees any earlier library first; GetProc answers
 * null until a Load succeeds.
 */
#include "platform/VLibrary.h"

#include <dlfcn.h>

VLibrary::~VLibrary() {
  Free();
}

bool VLibrary::Load(const char* fileName) {
  Free();
  m_loadError.clear();
  if (fileName == nullptr || *fileName == '\0') return false;
  // RTLD_NOW resolves every symbol while loading, so a library with a missing symbol fails here
  // rather than at a later call.
  m_hModule = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (m_hModule == nullptr) {
    const char* error = dlerror();
    m_loadError = error != nullptr ? error : "";
  }
  return m_hModule != nullptr;
}

void* VLibrary::GetProc(const char* name) const {
  if (m_hModule == nullptr || name == nullptr) return nullptr;
  return dlsym(m_hModule, name);
}

void VLibrary::Free() {
  if (m_hModule != nullptr) {
    dlclose(m_hModule);
    m_hModule = nullptr;
  }
}
