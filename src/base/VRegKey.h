#pragma once
// One key of the server's settings tree (below HKEY_LOCAL_MACHINE), created
// when it is opened. Every getter reads a value into the caller's storage and,
// when it cannot (missing value, key not open, stored data larger than the
// storage), puts the default there and writes the default back, so after one
// start every value the server consults is present and editable.
//
// The stored type is not examined: a number is the first four bytes of
// whatever is stored (a short text "5" reads as 0x35), and a text longer than
// the buffer counts as missing and is replaced by the default.
//
// Each object holds only its key path; distinct objects on the same key may be
// used from different threads (the store serialises them). One object is not
// meant to be shared between threads while it is being reopened.
#include <cstddef>
#include <cstdint>
#include <string>

// The root of the server's tree and its areas, with the trailing backslash.
inline constexpr char kServerRegistryRoot[] = "SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\";

class VRegKey {
 public:
  VRegKey() = default;
  // Opens `path`, creating it when missing; a failure leaves the key closed
  // (every read then yields its default and writes nothing).
  explicit VRegKey(const std::string& path);
  virtual ~VRegKey() = default;

  bool Open(const std::string& path);
  void Close() { m_open = false; }
  bool IsOpen() const { return m_open; }
  const std::string& GetPath() const { return m_path; }

  void GetBool(const char* name, bool& value, bool defaultValue);
  void GetDWORD(const char* name, uint32_t& value, uint32_t defaultValue);
  void GetDWORD(const char* name, int32_t& value, int32_t defaultValue);
  // Fills `buffer` (of `size` bytes, always NUL-terminated); the default is cut
  // to size-1 characters in the buffer but written back whole.
  void GetString(const char* name, char* buffer, const char* defaultValue, size_t size);
  // As GetString with a buffer of `maxSize` bytes.
  void GetCString(const char* name, std::string& value, const char* defaultValue, size_t maxSize);

  // Writers: numbers as REG_DWORD, texts as REG_SZ with their NUL.
  bool SetDWORD(const char* name, uint32_t value);
  bool SetString(const char* name, const std::string& value);
  bool DeleteValue(const char* name);

  // Removes a key and everything below it (the "-c" option).
  static bool DeleteTree(const std::string& path);

 private:
  bool Query(const char* name, std::string& data);

  std::string m_path;
  bool m_open = false;
};
