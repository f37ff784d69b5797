// VOfficeXmlReader: the text of an Office Open XML file (.docx, .xlsx,
// .pptx and their macro and template forms) in Windows-1251, read with the
// zip reader: for a document the body, headers, footers, footnotes,
// endnotes and comments; for a workbook the sheet names, the shared strings
// and the sheets' own values (numbers, inline strings, formula results);
// for a presentation the slides, their notes and the comments. Text runs
// (w:t, a:t, t) are joined as they stand, so a word split by formatting
// stays whole; paragraphs, rows and line breaks become line breaks, tabs
// and cells tabs; field instructions and deleted text are not text.
//
// No part is read past kMaxPartBytes, no more than kMaxParts parts, none
// twice (names the archive holds twice, or in two letter cases, are one
// part), and the zip reader bounds what each member may expand to and
// refuses an archive built to unpack one member again; each part is read in
// one pass, in time in proportion to its length whatever its shape (tags,
// entities, nesting). The extraction's budget (VExtractionBudget) is asked
// between parts and every few thousand tags: once it is spent the file
// gives no text. Stateless; any thread may call it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class VOfficeXmlReader {
 public:
  // 1 with `text` replaced, or 0 with it unchanged when the file is not such
  // an archive or gives no text. At most `limit` bytes of text are kept.
  static int Extract(const std::string& path, size_t limit, std::string& text);
  // The text (UTF-8) of one XML part; it stops once past `maxBytes` of text,
  // or when the extraction's budget is spent.
  static std::string PartText(const std::string& xml, size_t maxBytes = SIZE_MAX);

  static constexpr uint64_t kMaxPartBytes = 256u * 1024 * 1024;
  static constexpr size_t kMaxParts = 4096;
};
