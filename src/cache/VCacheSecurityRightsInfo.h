#pragma once
// VCacheSecurityRightsInfo: a user's combined rights under one security class,
// one signed byte per right in bit order (byte i is the right with bit value
// 2^i: RONCN, ROND, RONRM, RONV, RONO, RONCS, RONVC, RONSIGN, RONVLog,
// RONMove): 1 granted, -1 denied, 0 not set. The value of the rights cache.
// A plain 10-byte value.
#include <cstdint>

struct VCacheSecurityRightsInfo {
  static constexpr int kRightCount = 10;
  std::int8_t Rights[kRightCount] = {};
};
static_assert(sizeof(VCacheSecurityRightsInfo) == 10);
