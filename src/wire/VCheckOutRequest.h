#pragma once
// VCheckOutRequest: a client's request to check a document out or in
// (351 bytes, received raw): the document's key, a comment and two dates
// (all zero: none). A plain packed value; thread rules: none of its own.
#include <cstddef>
#include <cstdint>

#include <sqltypes.h>

#include "wire/VURL.h"

#pragma pack(push, 1)
struct VCheckOutRequest {
  VURL Key;
  char CheckOutComment[255];
  TIMESTAMP_STRUCT CheckOutDate;
  TIMESTAMP_STRUCT ReturnDate;

  VCheckOutRequest() { Clear(); }
  // Comment and both dates zero; the key keeps its value.
  void Clear();
};
#pragma pack(pop)

static_assert(sizeof(VCheckOutRequest) == 351);
static_assert(offsetof(VCheckOutRequest, CheckOutComment) == 64);
static_assert(offsetof(VCheckOutRequest, CheckOutDate) == 319);
static_assert(offsetof(VCheckOutRequest, ReturnDate) == 335);
