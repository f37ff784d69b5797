// The interface of an extractor plug-in: a shared object ("*.so") in the
// folder "IndexDll" next to the server program that exports these four C
// functions. Texts are 8-bit Windows-1251 strings; every result is a 32-bit
// signed count.
//
// Plug-ins run inside the server process, with its rights: a plug-in that
// crashes takes the server down with it, so only trusted plug-ins belong in
// IndexDll. The server checks every count a plug-in returns and the bytes
// around the buffers it lends, and drops a plug-in's answer that breaks the
// contract below. A plug-in is loaded for each registration and extraction
// and may be called from several threads at once.
#pragma once

#include <cstdint>

extern "C" {

// Writes the extensions the plug-in reads, without dots, separated by "."
// ("pdf.djvu"), NUL-terminated, into `buffer` of `size` bytes; returns the
// size the whole list needs, terminator included. The server asks again with
// a buffer of that size when the first was too small.
typedef int32_t (*GetProcessableExtensionsStringFn)(char* buffer, int32_t size);

// Must exist; the server never calls it.
typedef int32_t (*GetDescriptionFn)(char* buffer, int32_t size);

// The number of characters of text the file yields. `extension` is the
// extension the file is read as, with its dot (".pdf").
typedef int32_t (*GetLengthOfTextPortionFn)(const char* path, const char* extension);

// Writes at most `length` characters of the file's text into `buffer` and
// returns how many it wrote (0: failure).
typedef int32_t (*GetTextPortionOfDocumentFn)(const char* path, char* buffer, int32_t length, const char* extension);
}
