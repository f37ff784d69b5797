#include "commands/CSCUsers.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "base/VLogRecord.h"
#include "base/VRegKey.h"
#include "base/VVisualizer.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VSecurityCache.h"
#include "commands/VCommandRequest.h"
#include "net/VIO.h"
#include "platform/CodePage.h"
#include "platform/VClock.h"
#include "session/VCommandContext.h"
#include "session/VLoginThrottle.h"
#include "session/VUserLoginInfo.h"
#include "store/VCacheUserInfo.h"
#include "store/VFolderCaller.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VMessageManager.h"
#include "store/VServerMemoryCache.h"
#include "store/VSecurityDB.h"
#include "store/VUsersDB.h"
#include "wire/ShortUserGroupInfo.h"
#include "wire/VFixedText.h"
#include "wire/VLoginReply.h"
#include "wire/VLoginRequest.h"
#include "wire/VOnlineMessage.h"
#include "wire/VUserGroupInfo.h"
#include "wire/VUserGroupStruct.h"
#include "wire/VPrincipals.h"

namespace {

constexpr int32_t kLoginCommand = 500;
constexpr int32_t kLogoutCommand = 501;
// Every login waits this long before its user is looked up.
constexpr auto kLoginPause = std::chrono::milliseconds(50);

constexpr int32_t USERS_FOLDER = 3;
// Folder types of a user's personal folder and of the three inside it.
constexpr int32_t kPersonalFolderType = 10;
constexpr struct {
  const char* name;
  int32_t type;
} kPersonalSubfolders[] = {{"Личное", 22}, {"Поиск", 42}, {"Часто используемые", 74}};

// A text read into a 255-byte field; a longer one fails the stream and ends
// the session. Wiped on destruction (it may be a password).
struct FieldText {
  char text[255] = {};
  explicit FieldText(VCommandContext& ctx) { ctx.IO().GetString(text, sizeof text); }
  ~FieldText() { sodium_memzero(text, sizeof text); }
  std::string Get() const { return text; }
};

// A change the store's rules would refuse, refused before it is asked.
[[noreturn]] void StoreRefused() {
  throw VCommandError(ERR_ACCESS_DENIED);
}

// Whether every byte of the text is a Windows-1251 character (the database
// keeps its texts in another code and would store a byte without one as
// "?": a name so stored no longer matches what its user types).
bool IsWin1251Text(const std::string& text) {
  return Utf8ToWin1251(Win1251ToUtf8(text)) == text;
}

// The name of a new or renamed user or group: blanks off both ends; an
// empty one, one that is no valid file name (it names the personal
// folder) or one with a byte that is no Windows-1251 character is refused
// with 209.
std::string CleanUserName(VCommandContext& ctx, const std::string& sent) {
  std::string name(sent.size() + 1, '\0');
  TrimSpaces(name.data(), sent.c_str());
  name.resize(std::strlen(name.c_str()));
  if (name.empty() || !IsValidFileName(name.c_str()) || !IsWin1251Text(name))
    ctx.Refuse(ERR_INVALID_USER_NAME, name.c_str());
  return name;
}

VCacheUserInfo LoadExisting(VCommandContext& ctx, int32_t handle) {
  VCacheUserInfo record;
  bool found = false;
  ctx.Require(ctx.Users().LoadUser(handle, record, found));
  if (!found) ctx.Refuse(ERR_USER_NOT_FOUND);
  return record;
}

// After a change of memberships or rows: decisions, member lists, the user
// tree and the user records (administrator bit, member counts) are stale.
void ClearUserCaches(VCommandContext& ctx) {
  ctx.SecurityCache().ClearAll();
  ctx.Objects().GetUserCache().Clear();
}

// A side step the reply does not depend on: a failure is logged.
void LogFailure(VCommandContext& ctx, const VStoreResult& result, int line) {
  result.ReportTo(ctx.Reporter(), "Server\\dksrv\\VUserThread\\CSCUsers", line);
}

// The password check's notice of an expired password, sent online.
std::function<void(const VOnlineMessage&)> OnlineSender(VCommandContext& ctx) {
  return [&ctx](const VOnlineMessage& message) {
    // The manager reports a notice that did not go out.
    (void)ctx.Messages().Send(message, VMessageManager::kOnline);
  };
}

bool IsBlank(const std::string& text) {
  return text.empty() || text == " ";
}

// The request holds the typed password: it is wiped whatever way the login ends.
struct WipedRequest {
  VLoginRequest request;
  ~WipedRequest() { sodium_memzero(&request, sizeof request); }
};

}  // namespace

void CSCUsers::Login(VCommandContext& ctx) {
  try {
    LoginUser(ctx);
  } catch (const VCommandError&) {
    // The attempt is recorded under the session's previous user.
    ctx.AddProtocolEntry(ctx.GetUser(), "", "Авторизация пользователя", kLoginCommand);
    throw;
  }
  ctx.AddProtocolEntry(ctx.GetUser(), "", "Авторизация пользователя", kLoginCommand);
}

void CSCUsers::LoginUser(VCommandContext& ctx) {
  WipedRequest wiped;
  VLoginRequest& request = wiped.request;
  ctx.IO().Get(request);
  const std::string peer = ctx.Login().GetPeerName();
  if (request.ClientVersion < VLoginRequest::kOldestClientVersion) ctx.Refuse(ERR_OLD_CLIENT, peer.c_str());
  std::this_thread::sleep_for(kLoginPause);

  const std::string host = VUserLoginInfo::HostOf(peer);
  VLoginThrottle& throttle = ctx.LoginThrottle();
  throttle.Wait(host);

  VCacheUserInfo user;
  bool found = false;
  ctx.Require(ctx.Users().LoadUserByName(request.GetName(), user, found));
  // A group is nobody to log in as: its password is often empty, and its
  // handle would carry the rights of all its members' grants. It is refused
  // exactly like a name nobody has.
  if (!found || user.AsGroup != 0) {
    throttle.Failed(host);
    ctx.Refuse(ERR_USER_NOT_FOUND);
  }
  std::string typed = request.GetPassword();
  const VCacheUserInfo::CheckEnv env{ctx.SecurityKey(), ctx.Reporter(), ctx.GetLanguage(), OnlineSender(ctx),
                                     VClock::NowSeconds()};
  const int32_t verdict = user.CheckPassword(typed, env);
  sodium_memzero(typed.data(), typed.size());
  if (verdict != 0 && verdict != VCacheUserInfo::kPasswordExpired) {
    throttle.Failed(host);
    throw VCommandError(verdict);  // the check has logged its record
  }
  throttle.Succeeded(host);

  VLoginReply reply;
  reply.hUser = user.hUG;
  reply.hWorkingFolder = user.hWorkingFolder;
  reply.Flags = user.Type | VLoginReply::kFlagServer;
  ctx.ReplyOk();
  ctx.IO().Put(reply);

  ctx.Session().LoginSucceeded(user.hUG, request.Language, request.ClientVersion, request.ClientParam,
                               user.FullName.c_str(), user.Name.c_str(), request.GetWorkstation().c_str());
  const std::string shown = user.FullName.empty() ? user.Name : user.FullName;
  VVisualizer().Show("Подключился: " + shown + " с компьютера " + peer + ".");
}

void CSCUsers::Logout(VCommandContext& ctx) {
  ctx.Session().StopSession();
  ctx.AddProtocolEntry(ctx.GetUser(), "", "Завершение работы пользователя", kLogoutCommand);
}

void CSCUsers::GetUserDisplayName(VCommandContext& ctx) {
  const int32_t handle = VCommandRequest::ReadLong(ctx);
  if (handle == 0) throw VCommandError(ERR_NO_USER_HANDLE);
  VCacheUserInfo record;
  std::string shown;
  bool found = false;
  ctx.Require(ctx.Users().LoadUser(handle, record, found));
  if (found) shown = IsBlank(record.FullName) ? record.Name : record.FullName;
  ctx.ReplyOk();
  ctx.IO().PutString(shown);
}

void CSCUsers::GetUserInfo(VCommandContext& ctx) {
  const VCacheUserInfo record = LoadExisting(ctx, VCommandRequest::ReadLong(ctx));
  VUserGroupInfo info;  // its password stays empty
  record.ExportTo(info);
  ctx.ReplyOk();
  ctx.IO().Put(info);
}

void CSCUsers::GetMembers(VCommandContext& ctx) {
  const int32_t group = VCommandRequest::ReadLong(ctx);
  std::vector<int32_t> members;
  ctx.Require(ctx.Users().GetMembers(group, members));
  std::vector<ShortUserGroupInfo> entries;
  entries.reserve(members.size());
  for (const int32_t member : members) {
    VCacheUserInfo record;
    bool found = false;
    ctx.Require(ctx.Users().LoadUser(member, record, found));  // a list with holes is no answer
    if (!found) continue;
    VUserGroupInfo info;
    record.ExportTo(info);
    entries.emplace_back(info);
  }
  ctx.ReplyOk();
  ctx.IO().PutArray(entries.data(), static_cast<uint32_t>(entries.size()));
}

void CSCUsers::UpdateUser(VCommandContext& ctx) {
  const int32_t handle = VCommandRequest::ReadLong(ctx);
  VUserGroupInfo info;
  ctx.IO().Get(info);
  sodium_memzero(info.Password, sizeof info.Password);  // never stored from here
  info.hUG = handle;
  const int32_t user = ctx.GetUser();
  const VCacheUserInfo stored = LoadExisting(ctx, handle);
  const bool administrator = ctx.IsAdministrator();
  if (handle != user) {
    if (!administrator) ctx.Refuse(ERR_ACCESS_DENIED);
  } else if (!administrator) {
    // A user may not give themselves another class or other folders.
    info.hSecurity = stored.hSecurity;
    info.hWorkingFolder = VFolderHandle(stored.hWorkingFolder);
    info.hSearchFolder = VFolderHandle(stored.hSearchFolder);
    info.hRecentListFolder = VFolderHandle(stored.hRecentListFolder);
  }
  const std::string name = VFixedText::Get(info.Name);
  if (name != stored.Name) {
    // Stored as the other roads store a name, without the blanks; the
    // store tests that it is free.
    VFixedText::Set(info.Name, CleanUserName(ctx, name).c_str());
  }
  if (!IsWin1251Text(VFixedText::Get(info.FullName)))
    ctx.Refuse(ERR_INVALID_USER_NAME, VFixedText::Get(info.FullName).c_str());
  ctx.Require(ctx.Users().UpdateUser(info, user));
  ctx.ReplyOk();
}

void CSCUsers::RenameUserGroup(VCommandContext& ctx) {
  const int32_t handle = VCommandRequest::ReadLong(ctx);
  const FieldText sent(ctx);
  const std::string name = CleanUserName(ctx, sent.Get());
  VUserGroupInfo info;
  info.hUG = handle;
  VFixedText::Set(info.Name, name.c_str());
  if (handle == VPrincipals::ADMINISTRATOR_USER || name == VUsersDB::kAdministratorName) StoreRefused();
  LoadExisting(ctx, handle);
  ctx.Require(ctx.Users().RenameUserGroup(info));
  VCacheUserInfo record;
  bool found = false;
  const VStoreResult loaded = ctx.Users().LoadUser(handle, record, found);
  LogFailure(ctx, loaded, __LINE__);  // the reply does not depend on the personal folder
  if (loaded && found && !record.IsGroup() && record.hWorkingFolder != -1) {
    info.hWorkingFolder = VFolderHandle(record.hWorkingFolder);
    LogFailure(ctx, ctx.Users().RenameUserFolder(info, ctx.GetUser()), __LINE__);  // the reply does not depend on it
  }
  ctx.ReplyOk();
}

void CSCUsers::CreatePersonalObjects(VCommandContext& ctx, VUserGroupInfo& info) {
  const std::string name = VFixedText::Get(info.Name);
  int32_t securityClass = 0;
  ctx.Require(ctx.SecurityDB().CreatePersonalSecClass(info.hUG, name, securityClass));
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  auto fail = [&caller]() { throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_DATABASE); };
  VFolderHandle personal;
  if (!ctx.Folders().CreateFolder(VFolderHandle(USERS_FOLDER), name, personal, kPersonalFolderType, caller)) fail();
  VFolderHandle inside[3];
  for (size_t i = 0; i < 3; ++i) {
    if (!ctx.Folders().CreateFolder(personal, kPersonalSubfolders[i].name, inside[i], kPersonalSubfolders[i].type,
                                    caller))
      fail();
  }
  if (!ctx.Folders().SetFolderSecurity(personal, securityClass, caller)) fail();
  info.hWorkingFolder = inside[0];
  info.hSearchFolder = inside[1];
  info.hRecentListFolder = inside[2];
}

void CSCUsers::AddUserGroup(VCommandContext& ctx) {
  const int32_t parent = VCommandRequest::ReadLong(ctx);
  const FieldText sent(ctx);
  const int32_t isGroup = VCommandRequest::ReadLong(ctx);
  const std::string name = CleanUserName(ctx, sent.Get());
  ctx.Require(ctx.Users().NameTaken(name, 0));
  // A membership row needs a group to belong to (2 lists every user anyway).
  if (parent != VUsersDB::GROUP_TREE_ROOT && !LoadExisting(ctx, parent).IsGroup())
    ctx.Refuse(ERR_USER_NOT_FOUND);

  VUserGroupInfo info;
  ctx.Require(ctx.Users().GenerateUserGroupHandle(info.hUG));
  VFixedText::Set(info.Name, name.c_str());
  info.AsGroup = (isGroup != 0 || parent == VUsersDB::GROUP_TREE_ROOT) ? 1 : 0;
  if (info.AsGroup == 0) CreatePersonalObjects(ctx, info);
  ctx.Require(ctx.Users().AddUserGroup(info));
  if (parent != VUsersDB::GROUP_TREE_ROOT) ctx.Require(ctx.Users().AddMember(parent, info.hUG));
  ctx.ReplyOk();
  ctx.IO().Put(info.hUG);
  ClearUserCaches(ctx);
}

void CSCUsers::MoveMember(VCommandContext& ctx) {
  const int32_t member = VCommandRequest::ReadLong(ctx);
  const int32_t from = VCommandRequest::ReadLong(ctx);
  const int32_t to = VCommandRequest::ReadLong(ctx);
  ctx.Require(ctx.Users().MoveMember(member, from, to));
  ClearUserCaches(ctx);
  ctx.ReplyOk();
}

void CSCUsers::AddMember(VCommandContext& ctx) {
  const int32_t member = VCommandRequest::ReadLong(ctx);
  VCommandRequest::ReadLong(ctx);  // the group it came from: not needed to add
  const int32_t to = VCommandRequest::ReadLong(ctx);
  ctx.Require(ctx.Users().AddToGroup(member, to));
  ClearUserCaches(ctx);
  ctx.ReplyOk();
}

void CSCUsers::RemoveFromGroup(VCommandContext& ctx) {
  const int32_t member = VCommandRequest::ReadLong(ctx);
  const int32_t group = VCommandRequest::ReadLong(ctx);
  ctx.Require(ctx.Users().RemoveFromGroup(member, group));
  ctx.ReplyOk();
  ClearUserCaches(ctx);
}

void CSCUsers::DeleteUserGroup(VCommandContext& ctx) {
  const int32_t handle = VCommandRequest::ReadLong(ctx);
  // A user's personal folder goes to the trash with the user.
  ctx.Require(ctx.Users().DeleteUserGroup(handle));
  ctx.ReplyOk();
  ClearUserCaches(ctx);
}

void CSCUsers::ChangePassword(VCommandContext& ctx) {
  int32_t handle = VCommandRequest::ReadLong(ctx);
  const FieldText oldPassword(ctx);
  const FieldText newPassword(ctx);
  const int32_t sessionUser = ctx.GetUser();
  if (handle == 0) handle = sessionUser;
  VUsersDB& users = ctx.Users();
  const bool administrator = ctx.IsAdministrator();
  if (handle != sessionUser && !administrator) ctx.Refuse(ERR_ACCESS_DENIED);
  const VCacheUserInfo user = LoadExisting(ctx, handle);
  if (handle == VPrincipals::ADMINISTRATOR_USER && sessionUser != VPrincipals::ADMINISTRATOR_USER)
    ctx.Refuse(ERR_ACCESS_DENIED);

  bool emptyAllowed = true;
  uint32_t minimum = 6;
  ctx.SecurityKey().GetBool("Enable empty password", emptyAllowed, true);
  ctx.SecurityKey().GetDWORD("Minimum password length", minimum, 6);
  const size_t length = std::strlen(newPassword.text);
  if (length == 0 && !emptyAllowed) ctx.Refuse(ERR_EMPTY_PASSWORD);
  if (length != 0 && length < minimum) {
    char text[128];
    std::snprintf(text, sizeof text, "Длина пароля должна быть не менее %lu знаков.",
                  static_cast<unsigned long>(minimum));
    ctx.Log(VLogRecord(LOG_ERROR, text, ERR_PASSWORD_TOO_SHORT));
    throw VCommandError(ERR_PASSWORD_TOO_SHORT);
  }

  std::string typed = oldPassword.Get();
  const VCacheUserInfo::CheckEnv env{ctx.SecurityKey(), ctx.Reporter(), ctx.GetLanguage(), OnlineSender(ctx),
                                     VClock::NowSeconds()};
  const int32_t verdict = user.CheckPassword(typed, env);  // logs its own records
  const bool bothEmpty = typed.empty() && user.Password.empty();
  sodium_memzero(typed.data(), typed.size());
  const bool opens = verdict == 0 || verdict == VCacheUserInfo::kPasswordExpired;
  if (!opens && !(administrator && handle != VPrincipals::ADMINISTRATOR_USER) && !bothEmpty)
    ctx.Refuse(ERR_WRONG_OLD_PASSWORD);
  std::string fresh = newPassword.Get();
  const VStoreResult stored = users.SetPassword(handle, fresh);
  sodium_memzero(fresh.data(), fresh.size());
  ctx.Require(stored);
  ctx.ReplyOk();
}

void CSCUsers::GetUserTree(VCommandContext& ctx) {
  // The tree is built (or found) and copied under the cache's lock, and
  // written after it is released: a client that reads slowly must not hold
  // up every change of users and groups, which clear the tree under it.
  std::vector<ShortUserGroupInfo> entries;
  std::vector<VUserGroupStruct> links;
  {
    VSecurityCache& cache = ctx.SecurityCache();
    std::lock_guard<std::mutex> lock(cache.TreeLock());
    auto& cachedEntries = cache.UserTree();
    auto& cachedLinks = cache.UserTreeLinks();
    if (cachedEntries.GetSize() == 0 || cachedLinks.GetSize() == 0) {
      cachedEntries.RemoveAll();
      cachedLinks.RemoveAll();
      ctx.Require(ctx.Users().BuildUserTree(VUsersDB::GROUP_TREE_ROOT, cachedEntries, cachedLinks));
    }
    entries.assign(cachedEntries.GetData(), cachedEntries.GetData() + cachedEntries.GetSize());
    links.assign(cachedLinks.GetData(), cachedLinks.GetData() + cachedLinks.GetSize());
  }
  ctx.ReplyOk();
  ctx.IO().PutArray(entries.data(), static_cast<uint32_t>(entries.size()));
  ctx.IO().PutArray(links.data(), static_cast<uint32_t>(links.size()));
}

void CSCUsers::FindUserByName(VCommandContext& ctx) {
  std::string name;
  ctx.IO().GetString(name);
  VCacheUserInfo record;
  bool found = false;
  ctx.Require(ctx.Users().LoadUserByName(name, record, found));
  ctx.ReplyOk();
  ctx.IO().Put(found ? record.hUG : 0);
}
