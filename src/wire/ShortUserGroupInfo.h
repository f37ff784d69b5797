#pragma once
// ShortUserGroupInfo: one entry of a list of users or groups (272 bytes,
// sent raw in arrays): the handle, the name to show, and three numbers of the
// full record. A plain packed value; thread rules: none of its own.
#include <cstddef>
#include <cstdint>

#include "wire/VUserGroupInfo.h"

#pragma pack(push, 1)
struct ShortUserGroupInfo {
  // The display name keeps at most this many characters.
  static constexpr size_t kMaxDisplayChars = 254;

  int32_t hUG = 0;
  char DisplayName[256] = {};
  int32_t AsGroup = 0;
  int32_t MemberCount = 0;
  int32_t Predefined = 0;

  ShortUserGroupInfo() = default;
  explicit ShortUserGroupInfo(const VUserGroupInfo& info) { Assign(info); }

  // Takes the handle, the three numbers and, as display name, FullName
  // unless it is empty or a single blank, else Name.
  void Assign(const VUserGroupInfo& info);
};
#pragma pack(pop)

static_assert(sizeof(ShortUserGroupInfo) == 272);
static_assert(offsetof(ShortUserGroupInfo, DisplayName) == 4);
static_assert(offsetof(ShortUserGroupInfo, AsGroup) == 260);
static_assert(offsetof(ShortUserGroupInfo, MemberCount) == 264);
static_assert(offsetof(ShortUserGroupInfo, Predefined) == 268);
