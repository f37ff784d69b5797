#pragma once
// DocumentForUser: a document as seen by one user (8 bytes: document handle,
// user handle). Keys the document working directories and the
// document-for-user lock table. A plain value.
#include <cstdint>

#include "cache/VKeyImage.h"
#include "wire/VDocumentHandle.h"

struct DocumentForUser {
  DocumentForUser() = default;
  DocumentForUser(const VDocumentHandle& document, std::int32_t user) : hDocument(document), hUser(user) {}

  // Map order: the byte images (see VKeyImage); equal when all fields are.
  bool operator<(const DocumentForUser& other) const {
    return VKeyImage::Less({hDocument.GetValue(), hUser}, {other.hDocument.GetValue(), other.hUser});
  }

  VDocumentHandle hDocument;
  std::int32_t hUser = 0;
};
static_assert(sizeof(DocumentForUser) == 8);
