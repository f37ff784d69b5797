// Conversion of Cyrillic texts between the five code pages the server knows,
// with detection of a text's code page, and the UTF-8 boundary of the SQLite
// database. Built on iconv.
//
// Indexes: 0 Windows-1251, 1 DOS 866, 2 KOI8-R, 3 Mac Cyrillic, 4 ISO-8859-5
// (the pivot). Each single-byte conversion is a permutation of the bytes
// 0x80..0xFF (bytes below 0x80 are the same in all five): a character the
// target lacks takes a byte the target leaves free, so converting there and
// back returns every byte. All functions may run on any thread at once; the
// tables are built once, on first use.
#pragma once

#include <string>

constexpr int kCodePageCount = 5;
constexpr int kCodePagePivot = 4;

// "Windows (CP1251)", ... by index 0..4; null outside.
const char* GetCodePageLongName(int index);
const char* GetCodePageStandardName(int index);
const char* GetCodePageShortName(int index);

// Index of the code page whose standard, long or short name equals `name`
// (letter case ignored), or -1.
int FindCodePage(const char* name);

// The code page a Cyrillic text is most likely written in, from the weights
// of neighbouring letter pairs; -1 for a text shorter than 3 bytes. On a tie
// the lower index wins.
int DetectCodePage(const std::string& text);

// Re-codes `text` in place into code page `target` from `source` (or, with
// -1, from the detected code page). Returns the source index used, or -1
// (text unchanged) when detection failed or an index is out of range.
int ConvertCodePage(std::string& text, int target, int source = -1);

// Windows-1251 <-> UTF-8 for the SQLite boundary (tables made once with
// iconv). A character with no Windows-1251 form, or a broken UTF-8 byte,
// becomes '?'.
std::string Win1251ToUtf8(const std::string& text);
std::string Utf8ToWin1251(const std::string& text);
// True when the text holds a byte of 0x80 or above (a conversion is needed).
bool HasHighBytes(const char* text, size_t length);
// True when `text` is well-formed UTF-8.
bool IsValidUtf8(const std::string& text);
