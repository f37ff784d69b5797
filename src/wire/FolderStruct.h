#pragma once
// FolderStruct: one element of a folder list as clients receive it, 550 bytes
// sent raw (lists of it: a 32-bit count and the elements). Numbers are
// little-endian and signed; the two texts are NUL-terminated Windows-1251 of
// at most 254 characters. Built from a folder record for one user
// (VCacheFolderInfo::ExportFolderStruct), which adds 0x80 to Type when that
// user has a working directory for the folder.
// A plain packed value; thread rules: none of its own.
#include <sql.h>
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>

#include "wire/VFolderHandle.h"

#pragma pack(push, 1)
struct FolderStruct {
  static constexpr std::size_t kTextSize = 255;

  VFolderHandle hFolder;  // -1 when default-constructed
  char Name[kTextSize] = {};
  std::int32_t Type = 0;
  std::int32_t SubFolderCount = 0;
  std::int32_t DocCount = 0;
  VFolderHandle hParentFolder;  // -1 when default-constructed
  std::int32_t hAuthor = 0;
  char ShortComment[kTextSize] = {};
  TIMESTAMP_STRUCT Created{};
};
#pragma pack(pop)

static_assert(sizeof(FolderStruct) == 550);
static_assert(offsetof(FolderStruct, Name) == 4);
static_assert(offsetof(FolderStruct, Type) == 259);
static_assert(offsetof(FolderStruct, SubFolderCount) == 263);
static_assert(offsetof(FolderStruct, DocCount) == 267);
static_assert(offsetof(FolderStruct, hParentFolder) == 271);
static_assert(offsetof(FolderStruct, hAuthor) == 275);
static_assert(offsetof(FolderStruct, ShortComment) == 279);
static_assert(offsetof(FolderStruct, Created) == 534);
