// VWordReader: the text of a Word 97-2003 binary document (.doc), read the
// simple way: the bytes between fcMin and fcMac of the "WordDocument" stream,
// without the piece table, taken as 8-bit text or as UTF-16 as they look.
// A ".doc" that is really an RTF file goes to the RTF reader.
//
// fcMin and fcMac come from the file and are checked against the stream: a
// range that leaves it, or runs backwards, fails the read. Stateless; any
// thread may call it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class VWordReader {
 public:
  // 1 with `text` replaced (Windows-1251), or 0 with it unchanged when the
  // file cannot be opened, is not a compound file, lacks the stream, is
  // encrypted or is damaged. A positive maxLength limits the block read, in
  // bytes.
  static int Extract(const std::string& path, int32_t maxLength, std::string& text);

  // True when a byte block looks like UTF-16: after the leading zero bytes,
  // fewer than two fifths of its units have a high byte other than 0x00 and
  // 0x04 (the Cyrillic block).
  static bool IsUtf16Text(const char* bytes, size_t count);

  // The fields of the file information block that the readers use.
  static constexpr size_t kFlagsOffset = 0x0A;
  static constexpr size_t kFcMinOffset = 0x18;
  static constexpr size_t kFcMacOffset = 0x1C;
  static constexpr uint16_t kEncryptedFlag = 0x0100;
  static constexpr uint16_t kTableOneFlag = 0x0200;
};
