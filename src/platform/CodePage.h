// The server's one code-page converter: Cyrillic texts between the five code
// pages the server knows, with detection of a text's code page; Windows-1251
// to and from UTF-8 and UTF-16 (the databases, files, extracted text); and any
// charset to any other through iconv for the edges (the terminal, the settings
// file). Nothing else in the server calls iconv.
//
// Indexes: 0 Windows-1251, 1 DOS 866, 2 KOI8-R, 3 Mac Cyrillic, 4 ISO-8859-5
// (the pivot). Every re-coding goes from the source to the pivot and from
// there to the target through fixed tables, the ones the archive's stored
// text companions, keywords and snippets were made with: each row is a
// permutation of the bytes 0x80..0xFF (bytes below 0x80 are the same in all
// five), so converting there and back returns every byte. All functions may
// run on any thread at once; tables are built once, on first use.
#pragma once

#include <cstddef>
#include <string>

constexpr int kCodePageCount = 5;
constexpr int kCodePagePivot = 4;


// Index of the code page whose standard, long or short name equals `name`
// (letter case ignored), or -1.
int FindCodePage(const char* name);

// The code page a Cyrillic text is most likely written in, from the weights
// of neighbouring letter pairs; -1 for a text shorter than 3 bytes. On a tie
// the lower index wins.
int DetectCodePage(const std::string& text);

// Whether `text` reads as Russian in code page `index`: at least half of
// its bytes of 0x80 and above are Cyrillic letters there, and its
// neighbouring letter pairs weigh above zero, at least a quarter of a point
// per such letter. Latin text with accented letters never does: a Cyrillic
// letter next to a Latin one weighs -10. `score`, when given, gets the
// weight of the pairs.
bool ReadsAsRussian(const std::string& text, int index, long* score = nullptr);

// Re-codes `text` in place into code page `target` from `source` (or, with
// -1, from the detected code page). Returns the source index used, or -1
// (text unchanged) when detection failed or an index is out of range.
int ConvertCodePage(std::string& text, int target, int source = -1);

// Windows-1251 <-> UTF-8 (the databases, settings and extracted text; tables
// made once with iconv). A character with no Windows-1251 form, or a broken
// UTF-8 byte, becomes '?'.
std::string Win1251ToUtf8(const std::string& text);
std::string Utf8ToWin1251(const std::string& text);
// True when the text holds a byte of 0x80 or above (a conversion is needed).
bool HasHighBytes(const char* text, size_t length);
// The position of the first byte that is no Windows-1251 character (0x98,
// the one byte the code page leaves without one, which Win1251ToUtf8 can
// only write as '?'), or `length` when every byte is one.
size_t FindNonWin1251Byte(const char* text, size_t length);
// True when `text` is well-formed UTF-8.
bool IsValidUtf8(const std::string& text);

// UTF-16 units to Windows-1251, one byte per unit: a unit without a
// Windows-1251 form (a surrogate half among them) becomes '?', U+0000 stays 0.
char Utf16UnitToWin1251(char16_t unit);
std::string Utf16ToWin1251(const char16_t* units, size_t count);

// Double-byte code pages (932 Japanese, 936 Simplified Chinese, 949 Korean,
// 950 Traditional Chinese, 1361 Johab): whether `byte` leads a character of
// two bytes there, and the Windows-1251 form of the character a lead and a
// trail byte make ('?' where Windows-1251 lacks it or the pair is none; the
// Cyrillic letters of these code pages come out as letters). One table per
// code page, made once with iconv on first use.
bool IsDoubleByteCodePage(int codePage);
bool IsDoubleByteLead(int codePage, unsigned char byte);
char DoubleByteToWin1251(int codePage, unsigned char lead, unsigned char trail);

// Makes at once every table the conversions above otherwise make on first
// use, and loads the system's converters of the charsets readers meet,
// keeping them loaded for the process's life: a process forked afterwards
// (each job of the extraction helper) starts with all of them instead of
// making and loading them again. Any thread; once is enough.
void PrepareConversions();

// Any charset to any other (iconv names: "CP1251", "UTF-16LE", "KOI8-R", the
// terminal's charset). A character the target lacks, or a byte the source does
// not know, becomes '?'; the rest of the text is kept. An unknown charset
// returns the text unchanged.
std::string ConvertCharset(const std::string& text, const char* from, const char* to);
