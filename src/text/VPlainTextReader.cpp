#include "text/VPlainTextReader.h"

#include <algorithm>
#include <limits>

#include "platform/CodePage.h"
#include "text/TextFileUtils.h"
#include "text/VWordReader.h"

namespace {

std::string FromUtf16(const std::string& bytes, size_t start, bool bigEndian) {
  return Utf16BytesToWin1251(bytes, start, bigEndian, true);
}

std::string UpToZero(const std::string& bytes, size_t start) {
  size_t end = bytes.find('\0', start);
  return bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The text without a UTF-8 sequence cut short at its end (a read stopped by
// the maximum length can end inside one).
std::string WithoutCutSequence(const std::string& text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    return length > back ? text.substr(0, text.size() - back) : text;
  }
  return text;
}

}  // namespace

std::string VPlainTextReader::Decode(const std::string& bytes, bool* encodingKnown) {
  if (encodingKnown != nullptr) *encodingKnown = true;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Utf8ToWin1251(WithoutCutSequence(UpToZero(bytes, 3)));
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return FromUtf16(bytes, 2, false);
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return FromUtf16(bytes, 2, true);
  // 8-bit text holds no zero byte; UTF-16 without a mark is full of them.
  if (bytes.find('\0') != std::string::npos && VWordReader::IsUtf16Text(bytes.data(), bytes.size()))
    return FromUtf16(bytes, 0, false);
  std::string text = UpToZero(bytes, 0);
  if (!HasHighBytes(text.data(), text.size())) return text;  // ASCII: nothing to guess
  std::string whole = WithoutCutSequence(text);
  if (IsValidUtf8(whole)) return Utf8ToWin1251(whole);
  if (encodingKnown != nullptr) *encodingKnown = false;
  return text;
}

int VPlainTextReader::Extract(const std::string& path, int32_t maxLength, std::string& text, bool* encodingKnown) {
  const size_t limit = TextLimit(maxLength);
  // Four bytes per character at most (UTF-8), and the mark.
  const size_t readLimit = limit > (std::numeric_limits<size_t>::max() - 4) / 4 ? limit : limit * 4 + 4;
  std::string bytes;
  if (!ReadFileBytes(path, readLimit, bytes)) return 0;
  std::string decoded = Decode(bytes, encodingKnown);
  if (decoded.size() > limit) decoded.resize(limit);
  text = std::move(decoded);
  return 1;
}
