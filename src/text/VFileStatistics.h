// VFileStatistics: the statistics of a stored file for the version's
// statistics columns: Word documents from the document properties block of
// their table stream, PowerPoint presentations from their document summary
// property set, every other file from its extracted text.
//
// Offsets read from a file (fcDop, the table stream's size) are checked
// against it; a damaged file gives false with the record unchanged. Each
// routine fills only its own fields and leaves the rest (-1: unknown) alone.
// Stateless; any thread may call it at once.
#pragma once

#include <string>

struct VDocumentFileInfo;

class VFileStatistics {
 public:
  // By the extension (letter case ignored): ".doc" Word, ".ppt" PowerPoint,
  // any other the text's statistics.
  static bool GetFileStatistics(const std::string& text, const std::string& path, VDocumentFileInfo& record,
                                const std::string& extension);
  // Words, characters, pages, paragraphs and lines; a ".doc" that is an RTF
  // file gets the text's statistics. True with nothing filled when the file
  // has no table stream.
  static bool GetWordStatistics(const std::string& text, const std::string& path, VDocumentFileInfo& record);
  // Presentation format, bytes, paragraphs, slides, notes, hidden slides and
  // multimedia clips, each one the property set holds.
  static bool GetPowerPointStatistics(const std::string& path, VDocumentFileInfo& record);

  // Where the file information block keeps fcDop, and the fields of the
  // document properties block.
  static constexpr size_t kFcDopOffset = 0x192;
  static constexpr size_t kDopWords = 0x26;
  static constexpr size_t kDopCharacters = 0x2A;
  static constexpr size_t kDopPages = 0x2E;
  static constexpr size_t kDopParagraphs = 0x30;
  static constexpr size_t kDopLines = 0x38;
  static constexpr size_t kDopUsed = 0x3C;
};
