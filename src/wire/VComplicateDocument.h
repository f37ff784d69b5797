#pragma once
// VComplicateDocument: one part of a composite document (522 bytes, sent and
// received raw): the composite (master) and the part, the client's path of
// the part inside the composite, the part's name with its file extension
// (filled by the server when it lists parts; ignored when a client sends
// one) and a value the client defines. A plain packed value; thread rules:
// none of its own.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct VComplicateDocument {
  int32_t hMasterDocument;
  int32_t hSlaveDocument;
  char path[255];
  char name[255];
  int32_t types;

  VComplicateDocument() { Clear(); }
  // Every byte zero.
  void Clear();
};
#pragma pack(pop)

static_assert(sizeof(VComplicateDocument) == 522);
static_assert(offsetof(VComplicateDocument, path) == 8);
static_assert(offsetof(VComplicateDocument, name) == 263);
static_assert(offsetof(VComplicateDocument, types) == 518);
