#include "net/VEncryptionLibrary.h"

#include <mutex>

#include "platform/VProgramFolder.h"

namespace {

std::mutex g_defaultPathMutex;
std::string g_defaultPath;  // guarded by g_defaultPathMutex; empty: beside the program

template <class F>
bool Resolve(const VSharedLibrary& library, const char* name, F& entry) {
  entry = reinterpret_cast<F>(library.Symbol(name));
  return entry != nullptr;
}

}  // namespace

bool VEncryptionLibrary::Load(const std::string& path) {
  Release();
  if (!m_library.Open(path)) return false;
  const bool complete = Resolve(m_library, "EncryptionInit", EncryptionInit) &&
                        Resolve(m_library, "GeneratePKCkeys", GeneratePKCkeys) &&
                        Resolve(m_library, "GenerateSKCkey", GenerateSKCkey) &&
                        Resolve(m_library, "EncryptSKCkey", EncryptSKCkey) &&
                        Resolve(m_library, "DecryptSKCkey", DecryptSKCkey) &&
                        Resolve(m_library, "SetEncryptSKCkey", SetEncryptSKCkey) &&
                        Resolve(m_library, "SetDecryptSKCkey", SetDecryptSKCkey) &&
                        Resolve(m_library, "EncryptBlock", EncryptBlock) &&
                        Resolve(m_library, "DecryptBlock", DecryptBlock);
  if (!complete) Release();
  return complete;
}

void VEncryptionLibrary::Release() {
  EncryptionInit = nullptr;
  GeneratePKCkeys = nullptr;
  GenerateSKCkey = nullptr;
  EncryptSKCkey = nullptr;
  DecryptSKCkey = nullptr;
  SetEncryptSKCkey = nullptr;
  SetDecryptSKCkey = nullptr;
  EncryptBlock = nullptr;
  DecryptBlock = nullptr;
  m_library.Close();
}

std::string VEncryptionLibrary::DefaultPath() {
  {
    std::scoped_lock lock(g_defaultPathMutex);
    if (!g_defaultPath.empty()) return g_defaultPath;
  }
  return VProgramFolder::Path() + "/libdkscram.so";
}

void VEncryptionLibrary::SetDefaultPath(const std::string& path) {
  std::scoped_lock lock(g_defaultPathMutex);
  g_defaultPath = path;
}
