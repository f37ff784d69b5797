/*
 * Implements object keys. Setters copy at most 63 characters into a zeroed field, builders format
 * letter-number pairs with snprintf, and parsers find a letter and read the decimal that follows
 * it. Each read is bounded by KeyLength, so a raw field without a terminator is not read past 63
 * characters. GetObjectKind classifies a plain C string by the first known letter it contains.
 */
#include "wire/VURL.h"

#include "net/VIO.h"

#include <cstdio>

namespace {

// Length of the key text, never looking past the 63 characters a key can hold.
size_t KeyLength(const char* key) {
  return strnlen(key, VURL::kMaxChars);
}

// Reads a decimal number the way the keys are written: leading blanks, an
// optional sign, then digits up to the first non-digit; no digits give 0.
// Stops at end; values beyond 32 bits wrap as the 32-bit field would.
int32_t ParseNumber(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // The value is accumulated as unsigned so that overflow wraps rather than being undefined. For
  // "-12", value becomes 12, then 0u - 12 = 4294967284, which casts back to -12.
  uint32_t value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    value = value * 10u + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

}  // namespace

void VURL::Set(const char* text) {
  // Zeroing first keeps every byte after the copied text at 0.
  std::memset(m_key, 0, sizeof m_key);
  if (text == nullptr) return;
  // strnlen caps the copy at 63 bytes, so byte 63 stays 0. A 100-character text keeps its first 63
  // characters.
  std::memcpy(m_key, text, strnlen(text, kMaxChars));
}

const char* VURL::GetText() const {
  // The field is written to only when none of its 64 bytes is NUL, and then only byte 63.
  if (std::memchr(m_key, 0, kSize) == nullptr) m_key[kMaxChars] = '\0';
  return m_key;
}

bool VURL::operator==(const char* text) const {
  if (text == nullptr) return false;
  size_t length = KeyLength(m_key);
  // The key's characters must match and the text must end right there. Key "D12" equals "D12" but
  // not "D123"; an empty key matches only an empty text.
  return std::strncmp(m_key, text, length) == 0 && text[length] == '\0';
}

bool VURL::Contains(char letter) const {
  return letter != '\0' && std::memchr(m_key, letter, KeyLength(m_key)) != nullptr;
}

int32_t VURL::AsLong() const {
  // A key such as "P7-D12" gives 0, because 'P' stops digit reading at once.
  return ParseNumber(m_key, m_key + KeyLength(m_key));
}

bool VURL::FindNumber(char letter, int32_t& value) const {
  size_t length = KeyLength(m_key);
  // Only the first occurrence counts. In "P7-D12-V3", the letter 'D' finds its match, and
  // ParseNumber reads 12, stopping at '-'.
  const char* at = static_cast<const char*>(std::memchr(m_key, letter, length));
  if (at == nullptr) return false;
  // A letter at the very end, as in "D", yields 0 and still returns true.
  value = ParseNumber(at + 1, m_key + length);
  return true;
}

void VURL::Format(const char* format, char l1, int32_t v1) {
  std::memset(m_key, 0, sizeof m_key);
  // snprintf stops at 63 characters plus the terminator. The long cast matches the %ld in every
  // format the builders pass.
  std::snprintf(m_key, sizeof m_key, format, l1, static_cast<long>(v1));
}

void VURL::Format(const char* format, char l1, int32_t v1, char l2, int32_t v2) {
  std::memset(m_key, 0, sizeof m_key);
  std::snprintf(m_key, sizeof m_key, format, l1, static_cast<long>(v1), l2, static_cast<long>(v2));
}

void VURL::Format(const char* format, char l1, int32_t v1, char l2, int32_t v2, char l3, int32_t v3) {
  std::memset(m_key, 0, sizeof m_key);
  std::snprintf(m_key, sizeof m_key, format, l1, static_cast<long>(v1), l2, static_cast<long>(v2), l3,
                static_cast<long>(v3));
}

VURL& VURL::SetDocument(VDocumentHandle document, int32_t version) {
  // Version 0 omits the V part: document 12 gives "D12", and version 3 gives "D12-V3".
  if (version == 0)
    Format("%c%ld", 'D', document.GetValue());
  else
    Format("%c%ld-%c%ld", 'D', document.GetValue(), 'V', version);
  return *this;
}

VURL& VURL::SetFolderDocument(VFolderHandle folder, VDocumentHandle document, int32_t version) {
  if (version == 0)
    Format("%c%ld-%c%ld", 'P', folder.GetValue(), 'D', document.GetValue());
  else
    Format("%c%ld-%c%ld-%c%ld", 'P', folder.GetValue(), 'D', document.GetValue(), 'V', version);
  return *this;
}

VURL& VURL::SetSubfolder(VFolderHandle parent, VFolderHandle folder) {
  Format("%c%ld-%c%ld", 'P', parent.GetValue(), 'F', folder.GetValue());
  return *this;
}

VURL& VURL::SetFolder(VFolderHandle folder) {
  Format("%c%ld", 'F', folder.GetValue());
  return *this;
}

VURL& VURL::SetUser(int32_t user) {
  if (user == 0)
    Set(nullptr);
  else
    Format("%c%ld", 'U', user);
  return *this;
}

VURL& VURL::SetGroupUser(int32_t group, int32_t user) {
  Format("%c%ld-%c%ld", 'G', group, 'U', user);
  return *this;
}

VURL& VURL::SetTask(VTaskHandle task) {
  Format("%c%ld", 'T', task.GetValue());
  return *this;
}

bool VURL::GetFolder(VFolderHandle& folder) const {
  int32_t value = 0;
  if (!FindNumber('F', value)) return false;
  folder.SetValue(value);
  return true;
}

bool VURL::GetParentFolder(VFolderHandle& folder) const {
  int32_t value = 0;
  if (!FindNumber('P', value)) return false;
  folder.SetValue(value);
  return true;
}

bool VURL::GetDocument(VDocumentHandle& document) const {
  int32_t value = 0;
  if (!FindNumber('D', value)) return false;
  document.SetValue(value);
  return true;
}

bool VURL::GetVersion(int32_t& version) const {
  // GetVersion returns true in every case; an absent V means version 0.
  if (!FindNumber('V', version)) version = 0;
  return true;
}

bool VURL::GetUser(int32_t& user) const {
  if (FindNumber('U', user)) return true;
  user = 0;
  return false;
}

bool VURL::GetGroup(int32_t& group) const {
  if (FindNumber('G', group)) return true;
  group = 0;
  return false;
}

bool VURL::GetTask(VTaskHandle& task) const {
  int32_t value = 0;
  bool found = FindNumber('T', value);
  // Unlike GetFolder, GetTask overwrites the handle with 0 when no T is present.
  task.SetValue(found ? value : 0);
  return found;
}

bool VURL::WriteTo(VByteBuffer&) const {
  return false;
}

bool VURL::ReadFrom(VByteBuffer&) {
  return false;
}

char GetObjectKind(const char* key) {
  if (key == nullptr) return 0;
  // Only the first 63 characters are scanned. The order of the list decides, not the position in
  // the key: "P7-D12" gives 'D'.
  size_t length = strnlen(key, VURL::kMaxChars);
  for (char letter : {'D', 'F', 'U', 'T', 'S', 'V', 'P'})
    if (std::memchr(key, letter, length) != nullptr) return letter;
  return 0;
}

uint32_t VURL::Put(VIO& io) const {
  return io.Put(*this);
}

uint32_t VURL::Get(VIO& io) {
  // The key is read into a temporary so that a failed read leaves this key unchanged. The
  // assignment then copies only the text, which zeroes the bytes after the terminator.
  VURL received;
  uint32_t rc = io.Get(received);
  if (rc == 0) {
    *this = received;
    GetText();  // a key without a terminator is cut at 63 characters
  }
  return rc;
}
