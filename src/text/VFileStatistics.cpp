/*
 * Fills a version's statistics fields according to the file's extension. Word files get fields
 * read at fixed offsets in the document properties block that their header points to. PowerPoint
 * files get the fields their summary property set holds. Every other file, and a .doc that is RTF,
 * is measured from its extracted text.
 */
#include "text/VFileStatistics.h"

#include <strings.h>

#include <cstring>

#include "wire/VDocumentFileInfo.h"
#include "base/TextUtils.h"
#include "text/TextFileUtils.h"
#include "text/VCompoundFile.h"
#include "text/VTextAnalysis.h"
#include "text/VWordReader.h"

namespace {

// Reads four bytes at `at` with the first as the lowest; the bytes 01 00 00 00 give 1.
uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(k)]);
  return v;
}

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

bool VFileStatistics::GetFileStatistics(const std::string& text, const std::string& path, VDocumentFileInfo& record,
                                        const std::string& extension) {
  if (strcasecmp(extension.c_str(), ".doc") == 0) return GetWordStatistics(text, path, record);
  if (strcasecmp(extension.c_str(), ".ppt") == 0) return GetPowerPointStatistics(path, record);
  VTextAnalysis::GetTextStatistics(text, record);
  return true;
}

bool VFileStatistics::GetWordStatistics(const std::string& text, const std::string& path, VDocumentFileInfo& record) {
  bool opened = false;
  // A file that is not RTF goes on to be read as a compound file only when BeginsWithRtf set
  // `opened`; otherwise the result is false.
  if (BeginsWithRtf(path, opened)) {
    VTextAnalysis::GetTextStatistics(text, record);
    return true;
  }
  if (!opened) return false;
  VCompoundFile file;
  if (!file.Open(path)) return false;
  std::string header;
  // Reads just enough of the WordDocument stream to reach fcDop: kFcDopOffset + 4 = 0x196 bytes.
  if (!file.ReadStream("WordDocument", 0, kFcDopOffset + 4, header)) return false;
  const uint32_t fcDop = Le32(header, kFcDopOffset);
  // The table bit of the flags word picks which of the two table streams holds the properties
  // block.
  const char* table = Le16(header, VWordReader::kFlagsOffset) & VWordReader::kTableOneFlag ? "1Table" : "0Table";
  uint64_t tableSize = 0;
  if (!file.StreamSize(table, tableSize)) return true;  // no table stream: nothing known
  std::string dop;
  // kDopUsed (0x3C) bytes reach the last field read, the line count at 0x38..0x3B.
  if (!file.ReadStream(table, fcDop, kDopUsed, dop)) return false;
  record.DFIWords = static_cast<int32_t>(Le32(dop, kDopWords));
  record.DFIChars = static_cast<int32_t>(Le32(dop, kDopCharacters));
  record.DFIPages = static_cast<int16_t>(Le16(dop, kDopPages));
  record.DFIParagraphs = static_cast<int32_t>(Le32(dop, kDopParagraphs));
  record.DFILines = static_cast<int32_t>(Le32(dop, kDopLines));
  return true;
}

bool VFileStatistics::GetPowerPointStatistics(const std::string& path, VDocumentFileInfo& record) {
  VCompoundFile file;
  if (!file.Open(path)) return false;
  VDocumentSummary summary;
  if (!file.ReadDocumentSummary(summary)) return false;
  // Each field is set only when the property set holds it; absent ones keep the record's value.
  if (summary.presentationFormat)
    SafeStrCopy(record.DFIPresentationFormat, summary.presentationFormat->c_str(), sizeof record.DFIPresentationFormat);
  if (summary.bytes) record.DFIBytes = *summary.bytes;
  if (summary.paragraphs) record.DFIParagraphs = *summary.paragraphs;
  if (summary.slides) record.DFISlides = *summary.slides;
  if (summary.notes) record.DFINotes = *summary.notes;
  if (summary.hiddenSlides) record.DFIHiddenSlides = *summary.hiddenSlides;
  if (summary.multimediaClips) record.DFIMultimediaClips = *summary.multimediaClips;
  return true;
}
