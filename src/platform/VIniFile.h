// Reader of one ini file ("[Section]" lines and "Key=Value" lines). The file
// is read at every call, so a changed file takes effect at once.
//
// Values are returned as Windows-1251 texts: a file saved as UTF-8 (as an
// administrator's editor writes it here) is converted, a file already in
// Windows-1251 is taken as it stands. Section and key names compare without
// regard to letter case. Safe for concurrent use once the name is set.
#pragma once

#include <cstddef>
#include <string>

class VIniFile {
 public:
  VIniFile() = default;
  explicit VIniFile(const char* fileName) { SetFileName(fileName); }

  // Null means empty. An empty name reads nothing (every key is missing).
  void SetFileName(const char* fileName);
  const char* GetFileName() const { return m_szFileName; }

  // Copies the value (or `def` when the file, section or key is missing) into
  // `buffer`: at most size-1 characters, always NUL-terminated. Returns the
  // number of characters copied.
  size_t GetString(const char* section, const char* key, const char* def, char* buffer, size_t size) const;
  // The same into a string, without a length limit.
  std::string GetString(const char* section, const char* key, const char* def) const;

 private:
  char m_szFileName[1024] = {};
};
