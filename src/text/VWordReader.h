// VWordReader: the text of a Word 97-2003 binary document (.doc), in
// Windows-1251. The text is read through the document's piece table (the
// CLX of the table stream): 8-bit pieces (Windows-1252) and UTF-16 pieces in
// their order, wherever fast saving left them; field instructions
// (HYPERLINK, PAGE, FORMTEXT, ...) are dropped and their results kept,
// optional hyphens and control characters dropped, cell, line and page marks
// made blanks and line breaks, paragraph marks kept as CR. Word 6.0 and
// Word 95 files (one stream, 8-bit text) are read the same way, through the
// piece table of the stream itself when the file was fast-saved (else
// between fcMin and fcMac), in the code page of the document's language id
// (a Western id over text that reads as Russian in Windows-1251 keeps
// Windows-1251). Word 2.0 files, which are no compound files, are read
// between fcMin and fcMac the same way; a fast-saved one gives no text. A
// Word 97 file without a usable piece table (damage) is read the simple
// way: the bytes between fcMin and fcMac of the "WordDocument" stream, taken
// as 8-bit Windows-1251 text or as UTF-16 as they look. A ".doc" that is
// really an RTF file goes to the RTF reader. Stream names are matched in
// any letter case.
//
// Every offset and length comes from the file and is checked against its
// stream before use: a range that leaves it, or runs backwards, fails the
// piece table (and the simple read fails the file). Stateless; any thread
// may call it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class VWordReader {
 public:
  // 1 with `text` replaced (Windows-1251), or 0 with it unchanged when the
  // file cannot be opened, is not a compound file, lacks the stream, is
  // encrypted or is damaged. A positive maxLength limits the text (in the
  // simple read, the block read, in bytes).
  static int Extract(const std::string& path, int32_t maxLength, std::string& text);

  // True when a byte block looks like UTF-16: after the leading zero bytes,
  // fewer than two fifths of its units have a high byte other than 0x00 and
  // 0x04 (the Cyrillic block).
  static bool IsUtf16Text(const char* bytes, size_t count);

 private:
  // A Word 2.0 (or 1.x) file, which is no compound file; 0 for anything else.
  static int ExtractWord2(const std::string& path, int32_t maxLength, std::string& text);

 public:

  // The fields of the file information block that the readers use.
  static constexpr size_t kFlagsOffset = 0x0A;
  static constexpr size_t kFcMinOffset = 0x18;
  static constexpr size_t kFcMacOffset = 0x1C;
  static constexpr uint16_t kEncryptedFlag = 0x0100;
  static constexpr uint16_t kTableOneFlag = 0x0200;
};
