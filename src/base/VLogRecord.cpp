/*
 * Builds one log record as the exact byte image main.slg holds: the object is zeroed whole, then
 * each field is filled in turn. The static checks hold the layout and size that writing the object
 * raw depends on.
 */
#include "base/VLogRecord.h"

#include <cerrno>
#include <cstring>
#include <type_traits>

static_assert(std::is_standard_layout_v<VLogRecord>, "VLogRecord is written raw");
static_assert(sizeof(VLogRecord) == 812, "main.slg holds 812-byte records");

namespace {
// Copies at most maxChars characters and writes no terminator. The NUL comes from the earlier
// zeroing, because maxChars is below the 260-byte field (259 for texts, 254 for the source file).
void CopyField(char* field, const char* text, size_t maxChars) {
  if (!text) return;
  size_t n = strnlen(text, maxChars);
  std::memcpy(field, text, n);
}
}  // namespace

VLogRecord::VLogRecord(int32_t type, const char* text, uint32_t number, const char* detail, const char* sourceFile,
                       int32_t line) {
  // errno is saved before anything else runs, so the record keeps the caller's last error. It is
  // put back at the end, so building a record leaves errno as the caller had it.
  uint32_t lastError = static_cast<uint32_t>(errno);
  // Zero the whole image first, so no byte of the file depends on the stack.
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  m_type = type;
  CopyField(m_text, text, kMaxText);
  m_time = VClock::LocalNow();
  m_number = number;
  CopyField(m_detail, detail, kMaxText);
  CopyField(m_sourceFile, sourceFile, kMaxSourceFile);
  m_line = line;
  m_lastError = lastError;
  errno = static_cast<int>(lastError);
}
