#pragma once
// VChangeFileRequest: a client's request to give a document a new file
// (610 bytes, received raw): the document's key, the client's file name,
// attributes and comment, the size and the block size of the upload, and the
// mode. Character fields may arrive without a terminator: read them through
// VFixedText. A plain packed value; thread rules: none of its own.
#include <cstddef>
#include <cstdint>

#include <sqltypes.h>

#include "wire/VURL.h"

#pragma pack(push, 1)
struct VChangeFileRequest {
  // Mode bit 0: replace the current version's file instead of adding one.
  static constexpr int32_t kModeReplaceCurrent = 0x1;
  // Mode value 2: add a version whose file is first copied from the current one.
  static constexpr int32_t kModeCopyCurrent = 2;

  VURL Key;
  char RealFileName[255];
  int32_t RealFileAttr;
  char UserComment[255];
  TIMESTAMP_STRUCT Modified;
  int32_t SubVersionFileSize;
  int32_t BlockSize;  // 0 refuses the request
  int32_t Mode;
  int32_t Reserved;

  VChangeFileRequest() { Clear(); }
  // Both character fields empty and every number and the date 0; the key
  // keeps its value.
  void Clear();
};
#pragma pack(pop)

static_assert(sizeof(VChangeFileRequest) == 610);
static_assert(offsetof(VChangeFileRequest, RealFileName) == 64);
static_assert(offsetof(VChangeFileRequest, RealFileAttr) == 319);
static_assert(offsetof(VChangeFileRequest, UserComment) == 323);
static_assert(offsetof(VChangeFileRequest, Modified) == 578);
static_assert(offsetof(VChangeFileRequest, SubVersionFileSize) == 594);
static_assert(offsetof(VChangeFileRequest, BlockSize) == 598);
static_assert(offsetof(VChangeFileRequest, Mode) == 602);
static_assert(offsetof(VChangeFileRequest, Reserved) == 606);
