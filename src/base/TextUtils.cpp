/*
 * Stateless helpers for Windows-1251 byte strings, client names and texts, and ODBC time stamps
 * converted to time_t.
 */
#include "base/TextUtils.h"

#include <cstdio>
#include <cstring>

#include "platform/CodePage.h"

void SafeStrCopy(char* dest, const char* src, size_t size) {
  if (dest == nullptr || src == nullptr || size == 0) return;
  // strnlen stops at size-1, which leaves room for the terminator, and the memset fills the rest;
  // for example, size 5 and "abcdef" give "abcd" and one NUL.
  size_t n = strnlen(src, size - 1);
  memcpy(dest, src, n);
  memset(dest + n, 0, size - n);
}

void AppendLongToString(std::string& text, long number) {
  char buf[32];
  // 32 bytes hold any long in decimal, with its sign and the NUL.
  snprintf(buf, sizeof buf, "%ld", number);
  text += buf;
}

void TruncateString(std::string& text, size_t position) {
  if (position < text.size()) text.erase(position);
}

static bool IsWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

size_t ReplaceQuotes(std::string& text) {
  for (char& c : text)
    if (c == '\'') c = '"';
  return text.size();
}

void TrimString(std::string& text) {
  // b and e close in from both ends, so an all-white text ends with b equal to e and becomes
  // empty.
  size_t b = 0, e = text.size();
  while (b < e && IsWhite(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && IsWhite(static_cast<unsigned char>(text[e - 1]))) --e;
  text = text.substr(b, e - b);
}

char* TrimSpaces(char* dest, const char* src) {
  if (dest == nullptr) return dest;
  // With a null src the text in dest is trimmed in place, which is why the copy below uses
  // memmove: s may point inside dest.
  const char* s = src ? src : dest;
  while (*s == ' ') ++s;
  size_t n = strlen(s);
  while (n > 0 && s[n - 1] == ' ') --n;
  memmove(dest, s, n);
  dest[n] = '\0';
  return dest;
}

static char LowerByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // 0x41..0x5A are A..Z and 0xC0..0xDF the Windows-1251 Cyrillic capitals, and each small letter
  // lies 32 above its capital; for example, 0xC0 becomes 0xE0.
  if ((u >= 0x41 && u <= 0x5A) || (u >= 0xC0 && u <= 0xDF)) return static_cast<char>(u + 32);
  return c;
}

void LowercaseString(std::string& text) {
  for (char& c : text) c = LowerByte(c);
}

void LowercaseString(char* text) {
  if (text == nullptr) return;
  for (; *text; ++text) *text = LowerByte(*text);
}

bool IsValidFileName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  if (strstr(name, "..\\") != nullptr || strstr(name, "../") != nullptr) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Only control bytes 0..31 and 127 are refused here, so bytes from 128 up, and Cyrillic names
    // with them, pass.
    if (c < 32 || c == 127) return false;
    if (strchr("/:?\\|*<>\"", c) != nullptr) return false;
  }
  return true;
}

bool IsStorableText(const std::string& text) {
  // The search yields the text's size when it finds no such byte, so equality means every byte
  // passed.
  return FindNonWin1251Byte(text.data(), text.size()) == text.size();
}

std::string StorableText(std::string text) {
  // Each search starts one past the byte just replaced and its offset is added to that start. With
  // bad bytes at 2 and 5 in 8, the first gives 2, the next searches 5 bytes from 3 and finds
  // offset 2, so at is 5, and the last returns its length 2, so at is 8 and the loop ends.
  for (size_t at = FindNonWin1251Byte(text.data(), text.size()); at < text.size();
       at += 1 + FindNonWin1251Byte(text.data() + at + 1, text.size() - at - 1))
    text[at] = '?';
  return text;
}

bool IsStorableName(const std::string& name) {
  return !name.empty() && IsValidFileName(name.c_str()) && IsStorableText(name);
}

bool IsValidTimestamp(const TIMESTAMP_STRUCT& ts) {
  return ts.year >= 0 && ts.month >= 1 && ts.month <= 12 && ts.day >= 1 && ts.day <= 31 && ts.hour <= 24 &&
         ts.minute <= 60 && ts.second <= 60;
}

namespace {

// The calendar fields of a stamp, for mktime or timegm; false for a stamp
// that is not valid or lies before 1970.
bool StampFields(const TIMESTAMP_STRUCT& ts, struct tm& tm) {
  if (!IsValidTimestamp(ts) || ts.year < 1970) return false;
  tm = {};
  // struct tm counts years from 1900 and months from 0, so 2024-03 gives 124 and 2.
  tm.tm_year = ts.year - 1900;
  tm.tm_mon = ts.month - 1;
  tm.tm_mday = ts.day;
  tm.tm_hour = ts.hour;
  tm.tm_min = ts.minute;
  tm.tm_sec = ts.second;
  // -1 lets mktime decide from the system's rules whether daylight saving applies.
  tm.tm_isdst = -1;
  return true;
}

}  // namespace

time_t TimestampToCTime(const TIMESTAMP_STRUCT& ts) {
  struct tm tm {};
  // mktime normalises fields out of range, so hour 24 or second 60, which the check accepts, roll
  // into the next day or minute.
  return StampFields(ts, tm) ? mktime(&tm) : -1;
}

time_t TimestampToUtcCTime(const TIMESTAMP_STRUCT& ts) {
  struct tm tm {};
  return StampFields(ts, tm) ? timegm(&tm) : -1;
}


bool HasInnerNul(const char* bytes, size_t length) {
  // Only a NUL with a non-NUL byte somewhere after it counts: "ab\0\0" gives false, "a\0b" true.
  const char* nul = static_cast<const char*>(std::memchr(bytes, '\0', length));
  if (nul == nullptr) return false;
  for (const char* p = nul; p < bytes + length; ++p)
    if (*p != '\0') return true;
  return false;
}

bool CutTrailingNuls(std::string& text) {
  // find_last_not_of gives npos for an empty or all-NUL text, which then becomes empty. Otherwise
  // everything after the last non-NUL byte is cut, so any NUL still found is an inner one.
  const size_t end = text.find_last_not_of('\0');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text.find('\0') != std::string::npos;
}
