#pragma once
// VSecObjectInfo: the rights of one document, folder or principal, exchanged
// raw with clients (308 bytes, little-endian): which object (kind 0 folder,
// 1 document, 2 user or group, with its handle), its display path, its own
// security class and one signed byte per right in bit order (1 allow, -1
// deny, 0 not set). The folder counters and the reserved fields are sent as
// the server builds them and never read. A plain packed value; thread rules:
// none of its own.
#include <cstddef>
#include <cstdint>

#include "wire/VSecRights.h"

#pragma pack(push, 1)
struct VSecObjectInfo {
  static constexpr int32_t kFolder = 0;
  static constexpr int32_t kDocument = 1;
  static constexpr int32_t kPrincipal = 2;

  int32_t hFolder = -1;
  int32_t hDocument = 0;
  int32_t hUserGroup = 0;
  int32_t kind = kFolder;
  char Name[256] = {};  // byte 255 is always 0
  int32_t FolderType = 0;
  int32_t SubFolderCount = 0;
  int32_t DocumentCount = 0;
  int32_t hParentFolder = -1;
  int32_t hSecurity = 0;
  int8_t rights[VSecRights::kCount] = {};
  int32_t hReservedFolder = -1;
  char Padding[2] = {};

  // The same object: equal kinds and, for that kind, equal handles.
  bool SameObject(const VSecObjectInfo& other) const {
    if (kind != other.kind) return false;
    if (kind == kDocument) return hDocument == other.hDocument;
    if (kind == kFolder) return hFolder == other.hFolder;
    return hUserGroup == other.hUserGroup;
  }
  // Any of the ten rights set.
  bool HasRights() const {
    for (int8_t right : rights)
      if (right != 0) return true;
    return false;
  }
};
#pragma pack(pop)

static_assert(sizeof(VSecObjectInfo) == 308);
static_assert(offsetof(VSecObjectInfo, kind) == 12);
static_assert(offsetof(VSecObjectInfo, Name) == 16);
static_assert(offsetof(VSecObjectInfo, FolderType) == 272);
static_assert(offsetof(VSecObjectInfo, hParentFolder) == 284);
static_assert(offsetof(VSecObjectInfo, hSecurity) == 288);
static_assert(offsetof(VSecObjectInfo, rights) == 292);
static_assert(offsetof(VSecObjectInfo, hReservedFolder) == 302);
static_assert(offsetof(VSecObjectInfo, Padding) == 306);
