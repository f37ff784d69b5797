#pragma once
// VDocumentRecordSlot: what the cache manager's document and version caches
// hold until the document record exists: the document and the subversion a
// record was loaded for. Nothing fills these caches yet; their sizes, counts
// and hit figures are real all the same (the traffic statistics read them).
// A plain value.
#include <cstdint>

#include "wire/VDocumentHandle.h"

struct VDocumentRecordSlot {
  VDocumentHandle hDocument;
  std::int32_t hSubVersion = 0;
};
