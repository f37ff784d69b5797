/*
 * Wraps dlopen, dlsym and dlclose around one handle: Open closes any earlier library first, and
 * Close sets the handle back to nullptr.
 */
#include "platform/VSharedLibrary.h"

#include <dlfcn.h>

bool VSharedLibrary::Open(const std::string& path) {
  Close();
  m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return m_handle != nullptr;
}

void* VSharedLibrary::Symbol(const char* name) const {
  return m_handle == nullptr ? nullptr : ::dlsym(m_handle, name);
}

void VSharedLibrary::Close() {
  if (m_handle != nullptr) ::dlclose(m_handle);
  m_handle = nullptr;
}
