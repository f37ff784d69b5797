// VPdfTextReader: the text of a PDF file's pages in Windows-1251, through
// Poppler's own API (the library recognition renders PDF pages with). A
// page's text ends with a line break. A locked (password-protected) file
// gives no text; no more than kMaxPages pages are read.
//
// A page is laid out as Poppler's text tools lay it out (columns, reading
// order), from at most kMaxLayoutCharacters characters: the layout costs
// more than linear time and a few hundred bytes per character, so a page
// with more is read again in the order its content draws the characters,
// keeping nothing but its text, and no more than the text still wanted.
// Poppler is asked to stop a page's content (inside one content stream too)
// once that text is complete or the thread's VExtractionBudget is spent;
// a file whose budget ran out gives no text. Before a page is read, its
// content streams and forms are unpacked and counted (into the budget's
// inflated bytes too): Poppler holds an operator of that content whole, so a
// page whose content unpacks past kMaxPageContentBytes gives no text.
//
// Poppler keeps no state between documents; any thread may call it at once.
#pragma once

#include <cstddef>
#include <string>

class VPdfTextReader {
 public:
  // 1 with `text` replaced, or 0 with it unchanged when the file is not a
  // readable PDF or gives no text. At most `limit` bytes of text are kept.
  static int Extract(const std::string& path, size_t limit, std::string& text);

  static constexpr int kMaxPages = 100000;
  static constexpr size_t kMaxLayoutCharacters = 16384;
  static constexpr size_t kMaxPageContentBytes = 64u * 1024 * 1024;
};
