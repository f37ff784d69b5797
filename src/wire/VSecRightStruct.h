#pragma once
// VSecRightStruct: one entry of a right list (8 bytes, raw on the wire): a
// principal (user or group handle) and its right, 1 allow or -1 deny (any
// other non-zero value counts as allow). VSecRightList: the entries of one
// right of a class, in the order the rows were read or the entries added; two
// entries for one principal may coexist, lookups take the first. Plain
// values; thread rules: none of their own.
#include <cstdint>
#include <vector>

#pragma pack(push, 1)
struct VSecRightStruct {
  static constexpr int32_t kAllow = 1;
  static constexpr int32_t kDeny = -1;

  int32_t hUserGroup = 0;
  int32_t UGRight = kDeny;

  bool operator==(const VSecRightStruct& other) const = default;
};
#pragma pack(pop)
static_assert(sizeof(VSecRightStruct) == 8);

using VSecRightList = std::vector<VSecRightStruct>;
