#pragma once
// VSubVersionNode: one version of a document in the version tree a client
// asks for (263 bytes, sent raw): the version it was made from (0 for the
// first), its own number and its comment (Windows-1251, at most 254
// characters, NUL-terminated). A plain packed value; thread rules: none of
// its own.
#include <cstddef>
#include <cstdint>
#include <string>

#pragma pack(push, 1)
struct VSubVersionNode {
  static constexpr size_t kMaxComment = 254;

  int32_t hParentVersion = 0;
  int32_t hSubVersion = 0;
  char UserComment[kMaxComment + 1] = {};

  VSubVersionNode() = default;
  // The comment is cut to kMaxComment characters.
  VSubVersionNode(int32_t parent, int32_t version, const std::string& comment);
};
#pragma pack(pop)

static_assert(sizeof(VSubVersionNode) == 263);
static_assert(offsetof(VSubVersionNode, hSubVersion) == 4);
static_assert(offsetof(VSubVersionNode, UserComment) == 8);
