// VPdfTextReader: the text of a PDF file's pages in Windows-1251, through
// Poppler (the library recognition renders PDF pages with). A page's text
// ends with a line break. A locked (password-protected) file gives no text;
// no more than kMaxPages pages are read.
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
};
