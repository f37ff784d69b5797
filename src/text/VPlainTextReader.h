// VPlainTextReader: the text of a plain-text file. Windows-1251 text is taken
// as it stands, up to the first zero byte. A file that starts with a UTF-8 or
// UTF-16 byte-order mark, a file whose zero bytes show it to be UTF-16
// (little-endian) and a file that is well-formed UTF-8 with letters beyond
// ASCII are converted to Windows-1251 (a character it lacks becomes '?').
// Stateless; any thread may call it at once.
#pragma once

#include <cstdint>
#include <string>

class VPlainTextReader {
 public:
  // 1 with `text` replaced (also for an empty file), or 0 with it unchanged
  // when the file cannot be opened or read. A positive maxLength keeps at
  // most that many characters.
  // `encodingKnown`, when given, is set to whether the bytes were decoded
  // from a mark or UTF-8 (false: 8-bit text of unknown code page kept as it is).
  static int Extract(const std::string& path, int32_t maxLength, std::string& text, bool* encodingKnown = nullptr);
  // The conversion alone, over bytes already read.
  static std::string Decode(const std::string& bytes, bool* encodingKnown = nullptr);
};
