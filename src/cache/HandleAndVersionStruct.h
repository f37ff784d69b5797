#pragma once
// HandleAndVersionStruct: one version of a document (document handle,
// subversion number). Keys the document-version cache; ordered by document,
// then subversion, as signed numbers. A plain value.
#include <cstdint>

#include "wire/VDocumentHandle.h"

struct HandleAndVersionStruct {
  HandleAndVersionStruct() = default;
  HandleAndVersionStruct(const VDocumentHandle& document, std::int32_t subVersion)
      : hDocument(document), SubVersion(subVersion) {}

  bool operator==(const HandleAndVersionStruct& o) const {
    return hDocument.GetValue() == o.hDocument.GetValue() && SubVersion == o.SubVersion;
  }
  bool operator!=(const HandleAndVersionStruct& o) const { return !(*this == o); }
  bool operator<(const HandleAndVersionStruct& o) const {
    if (hDocument.GetValue() == o.hDocument.GetValue()) return SubVersion < o.SubVersion;
    return hDocument.GetValue() < o.hDocument.GetValue();
  }
  bool operator>(const HandleAndVersionStruct& o) const { return o < *this; }

  VDocumentHandle hDocument;  // 0 when default-constructed
  std::int32_t SubVersion = 0;
};
static_assert(sizeof(HandleAndVersionStruct) == 8);
