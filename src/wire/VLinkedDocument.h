#pragma once
// VLinkedDocument: one link between two documents (267 bytes, sent and
// received raw): two documents, a comment and a value the client defines.
// Which document stands first depends on the direction: a client adding a
// link sends the linking (main) document first; the lists of links the
// server sends put the linked document first and the linking one second.
// A plain packed value; thread rules: none of its own.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct VLinkedDocument {
  int32_t hFirstDocument;
  int32_t hSecondDocument;
  char comment[255];
  int32_t types;

  VLinkedDocument() { Clear(); }
  // Every byte zero.
  void Clear();
};
#pragma pack(pop)

static_assert(sizeof(VLinkedDocument) == 267);
static_assert(offsetof(VLinkedDocument, comment) == 8);
static_assert(offsetof(VLinkedDocument, types) == 263);
