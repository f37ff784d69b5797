/*
 * Reads and writes the values of one settings key through the shared registry store, addressed by
 * the key's path. A getter that finds no usable value puts the default in the caller's storage and
 * writes it back. A value of the wrong kind (text where a number is wanted, a number where text is
 * wanted) instead gets the default with a message, and the store is left unchanged. Numbers are
 * kept as four little-endian bytes and texts with their terminating NUL.
 */
#include "base/VRegKey.h"

#include <cstring>

#include "platform/VRegistryStore.h"
#include "base/VVisualizer.h"

VRegKey::VRegKey(const std::string& path) {
  Open(path);
}

bool VRegKey::Open(const std::string& path) {
  m_path = path;
  m_open = VRegistryStore::Instance().CreateKey(path);
  return m_open;
}

namespace {
bool IsText(uint32_t type) {
  return type == REGTYPE_SZ || type == REGTYPE_EXPAND_SZ;
}
}  // namespace

bool VRegKey::Query(const char* name, std::string& data, uint32_t& type) {
  // The type is cleared first so a failed lookup leaves no stale type behind; a null name
  // addresses the key's unnamed value "".
  if (!m_open) return false;
  type = 0;
  return VRegistryStore::Instance().QueryValue(m_path, name ? name : "", data, type);
}

void VRegKey::ShowWrongType(const char* name, const std::string& usedInstead) {
  VVisualizer().Show("Настройка \"" + std::string(name ? name : "") + "\" в разделе [HKEY_LOCAL_MACHINE\\" + m_path +
                     "] имеет неверный тип; вместо нее используется значение по умолчанию " + usedInstead +
                     " (файл настроек не изменен).");
}

void VRegKey::GetDWORD(const char* name, uint32_t& value, uint32_t defaultValue) {
  std::string data;
  uint32_t type = 0;
  const bool found = Query(name, data, type);
  // A text stored where a number is wanted is not overwritten: the user's entry stays, and only
  // the message tells that the default is in use.
  if (found && IsText(type)) {
    value = defaultValue;
    ShowWrongType(name, std::to_string(defaultValue));
    return;
  }
  // Up to four bytes are read little-endian. For example, the bytes 05 01 give 0x0105 = 261, and
  // an empty value gives 0.
  if (found && data.size() <= 4) {
    uint32_t n = 0;
    for (size_t i = 0; i < data.size(); ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    value = n;
    return;
  }
  // The value is missing, the key is closed, or more than four bytes are stored: the default is
  // written back, which on a closed key writes nothing.
  value = defaultValue;
  SetDWORD(name, defaultValue);
}

void VRegKey::GetDWORD(const char* name, int32_t& value, int32_t defaultValue) {
  uint32_t n = 0;
  // The signed form shares the unsigned bits, so a default of -1 is stored as 0xFFFFFFFF and reads
  // back as -1.
  GetDWORD(name, n, static_cast<uint32_t>(defaultValue));
  value = static_cast<int32_t>(n);
}

void VRegKey::GetBool(const char* name, bool& value, bool defaultValue) {
  uint32_t n = 0;
  GetDWORD(name, n, defaultValue ? 1u : 0u);
  value = n != 0;
}

void VRegKey::GetString(const char* name, char* buffer, const char* defaultValue, size_t size) {
  if (!buffer || size == 0) return;
  std::string data;
  uint32_t type = 0;
  const bool found = Query(name, data, type);
  // The stored bytes fit when they hold their terminating NUL within the
  // buffer, or leave room to add one.
  const bool wrongType = found && type == REGTYPE_DWORD;
  // With size 10, a stored "abc\0" (4 bytes) is copied and terminated at index 4. Ten bytes ending
  // in NUL are copied whole and keep that NUL. Ten bytes without one fail the check and the
  // default is used instead.
  if (found && !wrongType && data.size() <= size && (data.size() < size || data.back() == '\0')) {
    std::memcpy(buffer, data.data(), data.size());
    buffer[data.size() < size ? data.size() : size - 1] = '\0';
    return;
  }
  const char* def = defaultValue ? defaultValue : "";
  size_t n = std::strlen(def);
  // Only the buffer gets the cut default; SetString below stores the whole default text.
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, def, n);
  buffer[n] = '\0';
  // A number stored where text is wanted stays in the store; it is only reported.
  if (wrongType) {
    ShowWrongType(name, "\"" + std::string(def) + "\"");
    return;
  }
  SetString(name, def);
}

void VRegKey::GetCString(const char* name, std::string& value, const char* defaultValue, size_t maxSize) {
  // A zero size becomes 1 so that GetString does not return early and the value is always
  // assigned, even if only as "". The assign stops at the first NUL.
  if (maxSize == 0) maxSize = 1;
  std::string buf(maxSize, '\0');
  GetString(name, buf.data(), defaultValue, maxSize);
  value.assign(buf.c_str());
}

bool VRegKey::SetDWORD(const char* name, uint32_t value) {
  if (!m_open) return false;
  std::string data(4, '\0');
  // The bytes go least significant first, the order GetDWORD reads them back in.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return VRegistryStore::Instance().SetValue(m_path, name ? name : "", REGTYPE_DWORD, data);
}

bool VRegKey::SetString(const char* name, const std::string& value) {
  if (!m_open) return false;
  // Building from c_str ends the text at any embedded NUL, then exactly one terminator is added.
  std::string data(value.c_str());
  data += '\0';
  return VRegistryStore::Instance().SetValue(m_path, name ? name : "", REGTYPE_SZ, data);
}

bool VRegKey::DeleteValue(const char* name) {
  if (!m_open) return false;
  return VRegistryStore::Instance().DeleteValue(m_path, name ? name : "");
}

bool VRegKey::DeleteTree(const std::string& path) {
  return VRegistryStore::Instance().DeleteTree(path);
}
