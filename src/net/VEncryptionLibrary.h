#pragma once
// VEncryptionLibrary: the encryption library "dkscram" as loaded for one
// connection: the library reference and its nine entry points. Each transport
// loads its own, so connections never share or rewrite each other's entry
// points. The default file is libdkscram.so in the program's folder; a process
// may name another (tests do). Not copyable; used by the owning connection's
// thread only. The default path is process-wide and guarded by a mutex.

#include <string>

#include "net/dkscram/dkscram.h"
#include "platform/VLibrary.h"

class VEncryptionLibrary {
 public:
  // Loads the library and resolves all nine entry points; false, holding
  // nothing, when the file is missing or any entry point is.
  bool Load(const std::string& path);
  void Release();
  bool IsLoaded() const { return m_library.IsLoaded(); }

  // libdkscram.so in the program's folder.
  static std::string DefaultPath();

  DkScramEncryptionInit EncryptionInit = nullptr;
  DkScramGeneratePKCkeys GeneratePKCkeys = nullptr;
  DkScramGenerateSKCkey GenerateSKCkey = nullptr;
  DkScramEncryptSKCkey EncryptSKCkey = nullptr;
  DkScramDecryptSKCkey DecryptSKCkey = nullptr;
  DkScramSetStream SetEncryptSKCkey = nullptr;
  DkScramSetStream SetDecryptSKCkey = nullptr;
  DkScramBlock EncryptBlock = nullptr;
  DkScramBlock DecryptBlock = nullptr;

 private:
  VLibrary m_library;
};
