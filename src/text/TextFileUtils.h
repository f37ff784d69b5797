// Small helpers the text readers share: bounded whole-file reads, the RTF
// signature test, the maximum-length rule and the joining of hyphenated line
// breaks. Free of state; any thread may call them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
