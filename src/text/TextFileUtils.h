// Small helpers the text readers share: bounded whole-file reads, the RTF
// signature test, the maximum-length rule, the joining of hyphenated line
// breaks and the re-coding of other single-byte code pages. Any thread may
// call them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A reader's maximum length: a count of characters, 0 (or a negative count)
// for no limit, which comes out as SIZE_MAX.
size_t TextLimit(int32_t maxLength);

// Reads the file, or its first `limit` bytes, into `out`. False, with `out`
// unchanged, when it cannot be opened or read (a folder cannot be read).
bool ReadFileBytes(const std::string& path, size_t limit, std::string& out);

// True when the file's first five bytes are "{\rtf" in any letter case;
// `opened` tells whether the file could be opened at all.
bool BeginsWithRtf(const std::string& path, bool& opened);

// Removes every "-\r\n", then every "-\r", then every "-\n", so a word split
// by a hyphen at a line end is joined; a hyphen between blanks stays.
void JoinHyphenatedLineBreaks(std::string& text);

// The extension of the path's file name, with its dot and letter case as
// written ("" when the name has none).
std::string ExtensionOf(const std::string& path);

// The Windows-1251 form of the bytes 0x80..0xFF of a single-byte code page,
// given by its Windows number (1250, 1252, 866, 20866 for KOI8-R, 28595 for
// ISO-8859-5, 10007 for Mac Cyrillic, ...): 128 bytes, '?' where Windows-1251
// has no such character. Null for 1251 itself, for a code page of several
// bytes per character and for one the system does not know: the caller then
// takes the bytes as they stand. Tables are made once, on first use.
const char* Win1251TableOf(int codePage);
// Makes the tables of the code pages documents commonly name, so that a
// process forked afterwards finds them made.
void PrepareCodePageTables();
// The bytes re-coded through that table (unchanged when there is none).
std::string ToWin1251(std::string bytes, int codePage);
// The Windows number of a charset name as web pages and XML declare it
// ("windows-1251", "koi8-r", "utf-8", ...; letter case ignored): 65001 for
// UTF-8, 1200 for UTF-16, 0 for a name not known here.
int CodePageOfCharset(std::string_view name);

// UTF-16 bytes from `start` on (little- or big-endian; an odd last byte is no
// unit) in Windows-1251; with `stopAtZero`, up to the first zero unit.
std::string Utf16BytesToWin1251(const std::string& bytes, size_t start, bool bigEndian, bool stopAtZero);

// Little-endian 16- and 32-bit values at `p` (the caller has checked that
// the bytes are there).
inline uint16_t LittleEndian16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LittleEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
