#pragma once
// The text form of the settings store: the registry-export format
// ("Windows Registry Editor Version 5.00", [HKEY_LOCAL_MACHINE\...] sections,
// "Name"="text", "Name"=dword:0000003c, hex: and hex(N): data), UTF-8 on disk.
// In memory names and texts are Windows-1251 and a value is its raw bytes, as
// the registry keeps it (a text ends with its NUL, a number is 4 bytes LE).
//
// Pure functions on values; no state, any thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum VRegType : uint32_t {
  REGTYPE_SZ = 1,
  REGTYPE_EXPAND_SZ = 2,
  REGTYPE_BINARY = 3,
  REGTYPE_DWORD = 4,
};

struct VRegValue {
  std::string name;  // as first written; "" is the key's default value ("@")
  uint32_t type = REGTYPE_BINARY;
  std::string data;  // raw bytes
};

struct VRegKeyData {
  std::string path;               // full path with the hive, as first written
  std::vector<VRegValue> values;  // in the order they were added
};

class VRegFile {
 public:
  // Keys by FoldKey(path); std::map keeps parents before their sub-keys.
  using Keys = std::map<std::string, VRegKeyData>;

  // Reads the file text into `keys` (which is cleared first). On malformed
  // text returns false with `error` naming the line and the fault.
  static bool Parse(const std::string& utf8Text, Keys& keys, std::string& error);
  static std::string Serialize(const Keys& keys);

  // Registry names compare without regard to case (Latin and Cyrillic).
  static std::string FoldCase(const std::string& cp1251);
  // "A\\B\" -> "A\B": no empty components, no trailing backslash.
  static std::string NormalizePath(const std::string& path);
  static std::string FoldKey(const std::string& path) { return FoldCase(NormalizePath(path)); }
};
