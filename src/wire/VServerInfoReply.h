#pragma once
// VServerInfoReply: the server information record of command 402, 296 bytes
// sent raw with no status in front. Times are system-time records (eight
// 16-bit fields: year, month, day of week, day, hour, minute, second,
// milliseconds). A plain packed value; thread rules: none.
#include <cstddef>
#include <cstdint>

#include "platform/VClock.h"

#pragma pack(push, 1)
struct VServerInfoReply {
  char ServerName[255] = {};  // "Server name" of the area "General", NUL-terminated
  VLocalTime UtcTime = {};    // the server's time in UTC
  uint8_t Charging = 0;       // document charging; always off
  int32_t FixedFolder55 = 55;
  int32_t FixedFolder2 = 2;
  VLocalTime LocalTime = {};  // the server's local time
};
#pragma pack(pop)

static_assert(sizeof(VLocalTime) == 16);
static_assert(sizeof(VServerInfoReply) == 296);
static_assert(offsetof(VServerInfoReply, UtcTime) == 255);
static_assert(offsetof(VServerInfoReply, Charging) == 271);
static_assert(offsetof(VServerInfoReply, FixedFolder55) == 272);
static_assert(offsetof(VServerInfoReply, FixedFolder2) == 276);
static_assert(offsetof(VServerInfoReply, LocalTime) == 280);
