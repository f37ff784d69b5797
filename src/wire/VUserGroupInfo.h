#pragma once
// VUserGroupInfo: one user or group as the user commands send and receive it
// (2092 bytes, raw). The server never fills Password in records it sends; it
// reads it only from a record that creates a user. The two reserved 2-byte
// fields are sent as zeros. Character fields may arrive without a
// terminator: read them through VFixedText. A plain packed value; thread
// rules: none of its own.
#include <cstddef>
#include <cstdint>

#include "wire/VFolderHandle.h"

#pragma pack(push, 1)
struct VUserGroupInfo {
  // Type bit that marks a member of the Administrators group (set in memory
  // by the user store).
  static constexpr int32_t kTypeAdministrator = 0x1;
  // The administrator test of a user record's Type.
  static bool IsAdministratorType(int32_t type) { return (type & kTypeAdministrator) != 0; }

  int32_t hUG = 0;
  char Name[255] = {};
  char Password[255] = {};
  char Reserved1[2] = {};
  int32_t hSecurity = 0;
  VFolderHandle hWorkingFolder;  // -1: none
  VFolderHandle hSearchFolder;
  VFolderHandle hRecentListFolder;
  int32_t AsGroup = 0;  // 1 group, 0 user
  int32_t Type = 0;
  int32_t Priority = 0;
  int32_t MaxLoginCount = 0;
  int32_t MemberCount = 0;
  int32_t Predefined = 0;
  char FullName[255] = {};
  char Descr[255] = {};
  char EMail[255] = {};
  char VelkorMail[255] = {};
  int32_t ICQ = 0;
  char PagerNum[255] = {};
  char PagerCompanyName[255] = {};
  char Reserved2[2] = {};
};
#pragma pack(pop)

static_assert(sizeof(VUserGroupInfo) == 2092);
static_assert(offsetof(VUserGroupInfo, Name) == 4);
static_assert(offsetof(VUserGroupInfo, Password) == 259);
static_assert(offsetof(VUserGroupInfo, Reserved1) == 514);
static_assert(offsetof(VUserGroupInfo, hSecurity) == 516);
static_assert(offsetof(VUserGroupInfo, hWorkingFolder) == 520);
static_assert(offsetof(VUserGroupInfo, hSearchFolder) == 524);
static_assert(offsetof(VUserGroupInfo, hRecentListFolder) == 528);
static_assert(offsetof(VUserGroupInfo, AsGroup) == 532);
static_assert(offsetof(VUserGroupInfo, Type) == 536);
static_assert(offsetof(VUserGroupInfo, Priority) == 540);
static_assert(offsetof(VUserGroupInfo, MaxLoginCount) == 544);
static_assert(offsetof(VUserGroupInfo, MemberCount) == 548);
static_assert(offsetof(VUserGroupInfo, Predefined) == 552);
static_assert(offsetof(VUserGroupInfo, FullName) == 556);
static_assert(offsetof(VUserGroupInfo, Descr) == 811);
static_assert(offsetof(VUserGroupInfo, EMail) == 1066);
static_assert(offsetof(VUserGroupInfo, VelkorMail) == 1321);
static_assert(offsetof(VUserGroupInfo, ICQ) == 1576);
static_assert(offsetof(VUserGroupInfo, PagerNum) == 1580);
static_assert(offsetof(VUserGroupInfo, PagerCompanyName) == 1835);
static_assert(offsetof(VUserGroupInfo, Reserved2) == 2090);
