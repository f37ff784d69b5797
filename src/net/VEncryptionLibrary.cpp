/*
 * Loads the encryption library from a file and binds its nine entry points, keeping all of them or
 * none. Load first releases whatever the object held, then resolves each name in turn. On the
 * first name that is missing it releases again. DefaultPath only builds a file name.
 */
#include "net/VEncryptionLibrary.h"

#include "platform/VPaths.h"

namespace {

template <class F>
bool Resolve(const VLibrary& library, const char* name, F& entry) {
  // Casts the untyped address the library returns to the entry point's own function-pointer type.
  entry = reinterpret_cast<F>(library.GetProc(name));
  return entry != nullptr;
}

}  // namespace

bool VEncryptionLibrary::Load(const std::string& path) {
  Release();
  if (!m_library.Load(path.c_str())) return false;
  // The && chain stops at the first missing name, so the entry points resolved before it are still
  // set until Release clears them.
  const bool complete =
      Resolve(m_library, "EncryptionInit", EncryptionInit) && Resolve(m_library, "GeneratePKCkeys", GeneratePKCkeys) &&
      Resolve(m_library, "GenerateSKCkey", GenerateSKCkey) && Resolve(m_library, "EncryptSKCkey", EncryptSKCkey) &&
      Resolve(m_library, "DecryptSKCkey", DecryptSKCkey) && Resolve(m_library, "SetEncryptSKCkey", SetEncryptSKCkey) &&
      Resolve(m_library, "SetDecryptSKCkey", SetDecryptSKCkey) && Resolve(m_library, "EncryptBlock", EncryptBlock) &&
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
  m_library.Free();
}

std::string VEncryptionLibrary::DefaultPath() {
  return VPaths::ProgramDirectory() + "libdkscram.so";
}
