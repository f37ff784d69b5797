#pragma once
// VUserGroupStruct: one membership of the user tree (8 bytes, raw in
// arrays): the group and its member (a user or a group). A plain value;
// thread rules: none of its own.
#include <cstdint>

#pragma pack(push, 1)
struct VUserGroupStruct {
  int32_t hGroup = 0;
  int32_t hUserGroup = 0;
};
#pragma pack(pop)
static_assert(sizeof(VUserGroupStruct) == 8);
