// VPowerPointReader: the text of a PowerPoint 97-2003 presentation, show,
// template or add-in (.ppt, .pps, .pot, .ppa) in Windows-1251: every text
// atom (TextCharsAtom in UTF-16, TextBytesAtom in its compressed Latin-1
// form) of the "PowerPoint Document" stream, wherever it sits (the slide
// list, the slides' and masters' drawings, the notes), and the strings
// (CString) of slides and notes, such as comments; the strings of
// programmable tags are not text. Paragraph and line marks become line
// breaks.
//
// The stream is walked record by record; a record whose length leaves its
// container ends the walk of that container, and containers nest at most
// kMaxDepth deep. Stateless; any thread may call it at once.
#pragma once

#include <cstddef>
#include <string>

class VPowerPointReader {
 public:
  // 1 with `text` replaced, or 0 with it unchanged when the file is not a
  // compound file with the stream or gives no text. At most `limit` bytes
  // of text are kept.
  static int Extract(const std::string& path, size_t limit, std::string& text);
  // The same over the bytes of a "PowerPoint Document" stream.
  static int ExtractFromStream(const std::string& stream, size_t limit, std::string& text);

  static constexpr int kMaxDepth = 32;
};
