#pragma once
// VOnLineUserStruct: one connected session as the list of online users shows
// it (566 bytes, sent raw in arrays). The administration command fills it
// from the session's login state and transport. A plain packed value;
// thread rules: none of its own.
#include <cstddef>
#include <cstdint>

#include "platform/VClock.h"

#pragma pack(push, 1)
struct VOnLineUserStruct {
  static constexpr int32_t kStateAlive = 3;
  static constexpr int32_t kStateNotAlive = 2;
  static constexpr int32_t kTransportPipe = 0;
  static constexpr int32_t kTransportSocket = 1;

  int32_t hUser = 0;  // 0 before login
  char DisplayName[255] = {};
  int32_t SessionState = 0;
  int32_t CPS = 0;
  int32_t TransportKind = 0;
  char PeerAddress[255] = {};  // "%s(%s)": peer name, workstation
  VLocalTime ConnectTime{};    // local time: year, month, day of week, day, hour, minute, second, ms
  int32_t ThreadId = 0;
  int32_t Language = 0;  // 1 Russian, 2 national, otherwise English
  int32_t ClientVersion = 0;
  int32_t LoginValue = 0;
  int32_t MessageCount = 0;
  int32_t Account = 0;
};
#pragma pack(pop)

static_assert(sizeof(VLocalTime) == 16);
static_assert(sizeof(VOnLineUserStruct) == 566);
static_assert(offsetof(VOnLineUserStruct, DisplayName) == 4);
static_assert(offsetof(VOnLineUserStruct, SessionState) == 259);
static_assert(offsetof(VOnLineUserStruct, CPS) == 263);
static_assert(offsetof(VOnLineUserStruct, TransportKind) == 267);
static_assert(offsetof(VOnLineUserStruct, PeerAddress) == 271);
static_assert(offsetof(VOnLineUserStruct, ConnectTime) == 526);
static_assert(offsetof(VOnLineUserStruct, ThreadId) == 542);
static_assert(offsetof(VOnLineUserStruct, Language) == 546);
static_assert(offsetof(VOnLineUserStruct, ClientVersion) == 550);
static_assert(offsetof(VOnLineUserStruct, LoginValue) == 554);
static_assert(offsetof(VOnLineUserStruct, MessageCount) == 558);
static_assert(offsetof(VOnLineUserStruct, Account) == 562);
