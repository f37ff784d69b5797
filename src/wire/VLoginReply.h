#pragma once
// VLoginReply: the 12 bytes that follow the success status of a login: the
// user, the user's personal folder (-1 none) and the user's flags. A plain
// packed value; thread rules: none of its own.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct VLoginReply {
  // Set in every reply's Flags.
  static constexpr int32_t kFlagServer = 0x8000;

  int32_t hUser = 0;
  int32_t hWorkingFolder = -1;
  int32_t Flags = 0;  // the user's Type with kFlagServer
};
#pragma pack(pop)

static_assert(sizeof(VLoginReply) == 12);
static_assert(offsetof(VLoginReply, hWorkingFolder) == 4);
static_assert(offsetof(VLoginReply, Flags) == 8);
