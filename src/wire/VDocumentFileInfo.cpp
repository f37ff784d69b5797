/*
 * Resets a file-statistics record to its all-unknown state and moves it through a stream as its
 * packed bytes.
 */
#include "wire/VDocumentFileInfo.h"

#include "net/VIO.h"

#include <cstring>

void VDocumentFileInfo::Clear() {
  // The value is -1, not 0, so a real count of zero stays distinct from a count that was never
  // given.
  DFIPages = DFIParagraphs = DFIChars = DFIWords = DFILines = -1;
  DFISlides = DFINotes = DFIHiddenSlides = DFIMultimediaClips = -1;
  std::memset(DFIPresentationFormat, 0, sizeof DFIPresentationFormat);
  DFIColorNum = DFIWidth = DFIHeight = DFIDPI = DFIBytes = -1;
}

uint32_t VDocumentFileInfo::Put(VIO& io) const {
  return io.Put(*this);
}

uint32_t VDocumentFileInfo::Get(VIO& io) {
  return io.Get(*this);
}
