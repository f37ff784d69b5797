#pragma once
// VStoredFile: a version's stored file as its row keeps it, and
// VIndexedVersion, one version of a document; the plain values the versions
// store and the placement share (the placement files a new document with
// its first version, or with a recognised one, below the versions store).
//
// Plain values; any thread.
#include <cstdint>
#include <string>

#include <sqltypes.h>

#include "wire/VDocumentHandle.h"

struct VStoredFile {
  std::string storedPath;  // below the volume root, Windows form
  std::string volumePath;  // the volume root as rows write it
  uint64_t size = 0;
  uint32_t crc = 0;
  std::string realName;  // the client's file name
  int32_t attributes = 0;
  TIMESTAMP_STRUCT modified{};
  std::string comment;
  int32_t user = 0;  // the creator (and keeper) of the file
};

// One document version of the full-text indexing queue.
struct VIndexedVersion {
  VDocumentHandle document;
  int32_t version = 0;
};
