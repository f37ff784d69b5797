#pragma once
// VDocumentFileInfo: the statistics of one version's file (pages, words,
// picture size, ...), 311 bytes sent raw; -1 marks a number the statistics
// did not give. The fields are the SubVersion columns of the same names.
// A plain packed value; thread rules: none of its own.
#include <cstddef>
#include <cstdint>

class VIO;

#pragma pack(push, 1)
struct VDocumentFileInfo {
  int32_t DFIPages;
  int32_t DFIParagraphs;
  int32_t DFIChars;
  int32_t DFIWords;
  int32_t DFILines;
  int32_t DFISlides;
  int32_t DFINotes;
  int32_t DFIHiddenSlides;
  int32_t DFIMultimediaClips;
  char DFIPresentationFormat[255];
  int32_t DFIColorNum;
  int32_t DFIWidth;
  int32_t DFIHeight;
  int32_t DFIDPI;
  int32_t DFIBytes;

  VDocumentFileInfo() { Clear(); }
  // Every number -1, the format text empty (all its bytes 0).
  void Clear();

  // The 311 raw bytes; 0 or the stream's error code.
  uint32_t Put(VIO& io) const;
  uint32_t Get(VIO& io);
};
#pragma pack(pop)

static_assert(sizeof(VDocumentFileInfo) == 311);
static_assert(offsetof(VDocumentFileInfo, DFIMultimediaClips) == 32);
static_assert(offsetof(VDocumentFileInfo, DFIPresentationFormat) == 36);
static_assert(offsetof(VDocumentFileInfo, DFIColorNum) == 291);
static_assert(offsetof(VDocumentFileInfo, DFIBytes) == 307);
