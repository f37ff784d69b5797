#pragma once
// VLoginRequest: the 777-byte request of the login command, sent raw. The
// texts may arrive without a terminator: read them through the accessors,
// which stop at the end of their field. A plain packed value; thread rules:
// none of its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wire/VFixedText.h"

#pragma pack(push, 1)
struct VLoginRequest {
  // Clients older than this are refused.
  static constexpr int32_t kOldestClientVersion = 300;

  char Name[255] = {};
  char Password[255] = {};
  int32_t Language = 0;  // 1 Russian, 2 national, other English error texts
  int32_t ClientVersion = 0;
  int32_t ClientParam = 0;
  char Workstation[255] = {};

  std::string GetName() const { return VFixedText::Get(Name); }
  std::string GetPassword() const { return VFixedText::Get(Password); }
  std::string GetWorkstation() const { return VFixedText::Get(Workstation); }
};

#pragma pack(pop)

static_assert(sizeof(VLoginRequest) == 777);
static_assert(offsetof(VLoginRequest, Password) == 255);
static_assert(offsetof(VLoginRequest, Language) == 510);
static_assert(offsetof(VLoginRequest, ClientVersion) == 514);
static_assert(offsetof(VLoginRequest, ClientParam) == 518);
static_assert(offsetof(VLoginRequest, Workstation) == 522);
