#pragma once
// VServerTrafficInfo: the server's traffic statistics, 48 bytes, filled by
// VDKServer::CollectStatistics and sent raw and whole by the administrator's
// traffic command. Little-endian; the two padding fields carry no meaning and
// are sent as 0. A plain packed value; thread rules: none.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct VServerTrafficInfo {
  int32_t SessionCount = 0;  // session threads in the thread registry
  int32_t Padding1 = 0;
  uint64_t BytesReceived = 0;        // ended sessions plus live sessions whose connection is open
  uint64_t BytesSent = 0;            // the same two sources
  int32_t SqlStatements = 0;         // SQL statements executed since start
  int32_t Commands = 0;              // command codes read by the live sessions whose connection is open
  int32_t DocumentCacheFill = 0;     // per cent of the document and version caches in valid use
  int32_t DocumentCacheHitRate = 0;  // per cent of the document cache's lookups that hit
  int32_t BusyConnections = 0;       // database connections lent out
  int32_t Padding2 = 0;
};
#pragma pack(pop)

static_assert(sizeof(VServerTrafficInfo) == 48);
static_assert(offsetof(VServerTrafficInfo, SessionCount) == 0);
static_assert(offsetof(VServerTrafficInfo, BytesReceived) == 8);
static_assert(offsetof(VServerTrafficInfo, BytesSent) == 16);
static_assert(offsetof(VServerTrafficInfo, SqlStatements) == 24);
static_assert(offsetof(VServerTrafficInfo, Commands) == 28);
static_assert(offsetof(VServerTrafficInfo, DocumentCacheFill) == 32);
static_assert(offsetof(VServerTrafficInfo, DocumentCacheHitRate) == 36);
static_assert(offsetof(VServerTrafficInfo, BusyConnections) == 40);
static_assert(offsetof(VServerTrafficInfo, Padding2) == 44);
