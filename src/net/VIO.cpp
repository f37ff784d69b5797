/*
 * Implements the non-template half of the typed stream: error recording and lookup of error texts,
 * length-prefixed strings and images, and bounded reads. Reads take the length first through
 * ReadBoundedLength, then the bytes through GetGrowing. A received value replaces the caller's
 * only after every byte has arrived. On failure each routine prepends its own name to the error
 * text, unless RaiseError has already thrown.
 */
#include "net/VIO.h"

#include <bit>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "net/VIOException.h"
#include "platform/VSocketError.h"

// Values travel as their in-memory images, which are the wire's little-endian ones.
static_assert(std::endian::native == std::endian::little, "the wire format is the machine's little-endian layout");

namespace {

// Made once for the whole process: the text of a code nothing else describes.
const char* const kUnknownSystemError = "Unknown system error";

}  // namespace

VIO::VIO() = default;

VIO::~VIO() = default;

int32_t VIO::SetThrowMode(int32_t mode) {
  const int32_t previous = m_throwOnError;
  m_throwOnError = mode;
  return previous;
}

VIO::ActivityCallback VIO::SetActivityCallback(ActivityCallback callback) {
  ActivityCallback previous = m_activity;
  m_activity = callback;
  return previous;
}

// The error text accumulates: the prefix and the code's text are appended to whatever earlier
// failures left, and callers further out prepend their own names.
uint32_t VIO::RaiseError(const char* prefix, uint32_t code) {
  m_lastError = code;
  const std::string codeText = LookupErrorText(code);
  m_errorText += prefix;
  m_errorText += codeText;
  if (m_throwOnError != 0) throw VIOException(code, m_errorText, codeText);
  return code;
}

std::string VIO::FindErrorText(const VIOErrorRow* table, uint32_t code) const {
  // Any language other than 0 or 1 finds nothing, so LookupErrorText falls back to the generic
  // message.
  if (m_language != 0 && m_language != 1) return std::string();
  // The table carries no length: a row whose text in the chosen column is null ends it.
  for (const VIOErrorRow* row = table;; ++row) {
    const char* text = m_language == 0 ? row->english : row->russian;
    if (text == nullptr) return std::string();
    if (row->code == code) return text;
  }
}

std::string VIO::LookupErrorText(uint32_t code) const {
  std::string text;
  // Codes at or above 0xE0000000 use the stream's own table and 10000 to 11999 the socket table.
  // The rest use the system table, then the system's message cut at its first line break.
  if (code >= 0xE0000000u) {
    text = FindErrorText(g_VIOOwnErrorTable, code);
  } else if (code >= 10000 && code <= 11999) {
    text = FindErrorText(g_VIOSocketErrorTable, code);
  } else {
    text = FindErrorText(g_VIOSystemErrorTable, code);
    if (text.empty()) {
      text = VSocketError::SystemMessage(code);
      const std::string::size_type end = text.find_first_of("\r\n");
      if (end != std::string::npos) text.erase(end);
    }
  }
  if (text.empty()) text = kUnknownSystemError;
  return text;
}

uint32_t VIO::PutString(const std::string& text) {
  // On a 64-bit build a std::string can be longer than a 32-bit length can announce.
  if (text.size() > UINT32_MAX) return RaiseError("VIO::PutString( CString ): ", VIOERR_BUFFER_TOO_SMALL);
  const uint32_t length = static_cast<uint32_t>(text.size());
  uint32_t rc = Put(length);
  if (rc == 0) rc = Put(static_cast<const void*>(text.data()), length);
  if (rc != 0) PrependErrorText("VIO::PutString( CString )->");
  return rc;
}

uint32_t VIO::PutString(const char* text) {
  // A null pointer is sent as the empty string: a length of 0 and a zero-byte transfer.
  const std::string::size_type size = text == nullptr ? 0 : std::char_traits<char>::length(text);
  if (size > UINT32_MAX) return RaiseError("VIO::PutString( char* ): ", VIOERR_BUFFER_TOO_SMALL);
  const uint32_t length = static_cast<uint32_t>(size);
  uint32_t rc = Put(length);
  if (rc == 0) rc = Put(static_cast<const void*>(text), length);
  if (rc != 0) PrependErrorText("VIO::PutString( char* )->");
  return rc;
}

uint32_t VIO::ReadBoundedLength(uint32_t& value, uint64_t elementSize, const std::string& operation) {
  int32_t announced = 0;
  uint32_t rc = Get(announced);
  if (rc != 0) {
    PrependErrorText((operation + "->").c_str());
    return rc;
  }
  // A negative value, or one whose bytes exceed the maximum, is refused before
  // anything is allocated; the stream is then out of step and is not used further.
  if (announced < 0 || static_cast<uint64_t>(announced) * (elementSize == 0 ? 1 : elementSize) > m_maxLength) {
    return RaiseError((operation + ": ").c_str(), VIOERR_BUFFER_TOO_SMALL);
  }
  value = static_cast<uint32_t>(announced);
  return 0;
}

uint32_t VIO::GetString(std::string& text) {
  uint32_t length = 0;
  uint32_t rc = ReadBoundedLength(length, 1, "VIO::GetString( CString )");
  if (rc != 0) return rc;
  std::string received;
  // The string is received into a fresh buffer and swapped in only on success, so a failed read
  // leaves the caller's text unchanged.
  rc = GetGrowing(received, length);
  if (rc != 0) {
    PrependErrorText("VIO::GetString( CString )->");
    return rc;
  }
  // A marked text is still delivered; the command refuses it later through TakeTextWithNul.
  if (CutTrailingNuls(received)) MarkTextWithNul(ERR_INVALID_TEXT);
  text.swap(received);
  return 0;
}

void VIO::MarkTextWithNul(int32_t code) {
  if (m_textWithNul == 0) m_textWithNul = code;
}

int32_t VIO::TakeTextWithNul() {
  const int32_t code = m_textWithNul;
  m_textWithNul = 0;
  return code;
}

uint32_t VIO::GetString(char* buffer, uint32_t size) {
  int32_t length = 0;
  uint32_t rc = Get(length);
  if (rc == 0) {
    // Size - 1 leaves room for the terminating NUL, and size 0 is tested first so that the
    // subtraction cannot wrap. For example, a size of 10 accepts lengths 0 to 9.
    if (length < 0 || size == 0 || static_cast<uint32_t>(length) > size - 1) {
      // The characters stay unread: the stream is out of step from here on.
      return RaiseError("VIO::GetString( char* ): ", VIOERR_BUFFER_TOO_SMALL);
    }
    rc = Get(static_cast<void*>(buffer), static_cast<uint32_t>(length));
    if (rc == 0) {
      buffer[length] = '\0';
      if (HasInnerNul(buffer, static_cast<size_t>(length))) MarkTextWithNul(ERR_INVALID_TEXT);
    }
  }
  if (rc != 0) PrependErrorText("VIO::GetString( char* )->");
  return rc;
}

uint32_t VIO::PutImage(const void* data, uint32_t length) {
  // The length travels as a signed 32-bit value, which the reader refuses when it is negative.
  if (length > INT32_MAX) return RaiseError("VIO::PutImage(): ", VIOERR_BUFFER_TOO_SMALL);
  uint32_t rc = Put(static_cast<int32_t>(length));
  if (rc == 0) rc = Put(data, length);
  if (rc != 0) PrependErrorText("VIO::PutImage()->");
  return rc;
}

uint32_t VIO::GetImageLength(uint32_t& length) {
  return ReadBoundedLength(length, 1, "VIO::GetImageLength()");
}

uint32_t VIO::GetImage(std::vector<unsigned char>& image) {
  uint32_t length = 0;
  uint32_t rc = ReadBoundedLength(length, 1, "VIO::GetImage()");
  if (rc != 0) return rc;
  std::vector<unsigned char> received;
  rc = GetGrowing(received, length);
  if (rc != 0) {
    PrependErrorText("VIO::GetImage()->");
    return rc;
  }
  image.swap(received);
  return 0;
}

uint32_t VIO::GetCount(uint32_t& count, uint32_t elementSize) {
  return ReadBoundedLength(count, elementSize, "VIO::GetCount()");
}
