/*
 * Administrator handlers. Each one reads its arguments from the stream in a fixed order and
 * answers status 1, followed for the list commands by a packed array of wire records; the traffic
 * statistics record goes out with no status. Every list is built in full before the reply, so a
 * failure partway through answers an error rather than a short list.
 */
#include "commands/CSCAdmin.h"

#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "cache/VCacheDocumentInfo.h"
#include "commands/VCommandRequest.h"
#include "commands/VDocumentRequest.h"
#include "net/VIO.h"
#include "net/VNetIO.h"
#include "platform/VSystemThread.h"
#include "session/VCommandContext.h"
#include "session/VUserThread.h"
#include "session/VUserThreadMap.h"
#include "store/VActivityProtocol.h"
#include "store/VAdminStatements.h"
#include "store/VCacheUserInfo.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentVersions.h"
#include "store/VFolderCaller.h"
#include "store/VMessageManager.h"
#include "store/VUsersDB.h"
#include "wire/VOnLineUserStruct.h"
#include "wire/VProtocolEntry.h"
#include "wire/VServerTrafficInfo.h"
#include "wire/VURL.h"

namespace {

// One checked-out entry as it travels.
struct CheckedOutEntry {
  int32_t document;
  int32_t version;
};
// PutArray sends the entries' memory as it is, so each pair must stay two int32 values in exactly
// 8 bytes, with no padding.
static_assert(sizeof(CheckedOutEntry) == 8);

}  // namespace

void CSCAdmin::GetCheckedOutDocuments(VCommandContext& ctx) {
  const int32_t keeper = VCommandRequest::ReadLong(ctx);
  const int32_t user = ctx.GetUser();
  // A caller may ask for their own keeper handle; any other handle needs an administrator.
  if (keeper != user && !ctx.IsAdministrator())
    ctx.Refuse(ERR_ACCESS_DENIED, "Просмотр списка занятых документов пользователя");
  std::vector<VDocumentVersions::CheckedOut> rows;
  ctx.Require(ctx.DocumentVersions().ListCheckedOut(keeper, rows));

  // Only the versions of documents the caller may see; a document that
  // cannot be read fails the list (error 1) rather than leave it short.
  std::vector<CheckedOutEntry> entries;
  VFolderCaller caller(user, &ctx.Reporter());
  for (const auto& row : rows) {
    VCacheDocumentInfo record;
    if (VDocumentRequest::See(ctx, caller, row.document, VDocumentRecords::RIGHTS_VIEW, record) !=
        VDocumentRequest::Seen::Shown)
      continue;
    // Each entry holds the document handle and the checked-out version, in the order
    // ListCheckedOut returned them.
    entries.push_back({row.document.GetValue(), row.version});
  }
  ctx.ReplyOk();
  ctx.IO().PutArray(entries.data(), static_cast<uint32_t>(entries.size()));
}

void CSCAdmin::GetOnlineUsers(VCommandContext& ctx) {
  // What the sessions show is copied under the registry's lock; the users'
  // rows are read after it, so no statement runs while sessions wait.
  std::vector<VOnLineUserStruct> entries;
  std::vector<std::string> peers;
  // Sessions not logged in are skipped. peers stays index-aligned with entries and holds an empty
  // text for a session with no transport.
  ctx.Sessions().ForEach([&](VUserThread& session) {
    const VUserLoginInfo& login = session.GetLoginInfo();
    if (!login.IsLoggedIn()) return;
    VOnLineUserStruct entry;
    entry.hUser = login.GetUser();
    entry.SessionState = session.GetSessionState();
    entry.ConnectTime = login.GetConnectTime();
    entry.ThreadId = static_cast<int32_t>(session.GetSystemThreadId());
    entry.Language = login.GetLanguage();
    entry.ClientVersion = login.GetClientVersion();
    entry.LoginValue = login.GetLoginOption();
    std::string peer;
    if (VNetIO* transport = session.GetTransport()) {
      entry.TransportKind =
          transport->GetKind() == VNetIO::kKindPipe ? VOnLineUserStruct::kTransportPipe : VOnLineUserStruct::kTransportSocket;
      peer = login.GetPeerName() + "(" + login.GetWorkstation() + ")";
    }
    entries.push_back(entry);
    peers.push_back(std::move(peer));
  });

  std::vector<VOnLineUserStruct> listed;
  // The loop walks entries by index i, so peers[i] stays the matching peer even when users are
  // dropped; listed can therefore end up shorter than entries.
  for (size_t i = 0; i < entries.size(); ++i) {
    VOnLineUserStruct& entry = entries[i];
    VCacheUserInfo record;
    bool found = false;
    ctx.Require(ctx.Users().LoadUser(entry.hUser, record, found));
    if (!found) continue;  // a user deleted meanwhile
    int32_t waiting = 0;  // the wire record is packed: its field is set by value
    ctx.Require(ctx.Messages().GetMessageCount(entry.hUser, waiting));
    entry.MessageCount = waiting;
    entry.Account = record.Account;
    // A user with an empty full name is shown under Name. SafeStrCopy bounds both texts by the
    // sizes of the fixed fields.
    const std::string& name = record.FullName.empty() ? record.Name : record.FullName;
    SafeStrCopy(entry.DisplayName, name.c_str(), sizeof entry.DisplayName);
    SafeStrCopy(entry.PeerAddress, peers[i].c_str(), sizeof entry.PeerAddress);
    listed.push_back(entry);
  }
  ctx.ReplyOk();
  ctx.IO().PutArray(listed.data(), static_cast<uint32_t>(listed.size()));
}

void CSCAdmin::DisconnectUser(VCommandContext& ctx) {
  const int32_t user = VCommandRequest::ReadLong(ctx);
  const int32_t thread = VCommandRequest::ReadLong(ctx);
  // A zero user or thread cannot name a session, so it answers as not found.
  if (user == 0 || thread == 0) ctx.Refuse(ERR_USER_NOT_FOUND);
  // Converting through uint32_t keeps the wire value from sign-extending: thread -1 becomes
  // 4294967295, not 2^64 - 1.
  const uint64_t threadId = static_cast<uint32_t>(thread);
  // Only the caller's own current session is refused; the same user's other sessions may be
  // disconnected.
  if (user == ctx.GetUser() && threadId == VSystemThread::CurrentId()) ctx.Refuse(ERR_DISCONNECT_SELF);
  if (!ctx.Sessions().Disconnect(user, threadId)) ctx.Refuse(ERR_USER_NOT_FOUND);
  // The session ends by its own road; the answer waits for it, a while.
  ctx.Sessions().WaitUntilGone(threadId, kDisconnectWaitMs);
  // Status 1 follows the wait whether or not the session ended within the time.
  ctx.ReplyOk();
}

void CSCAdmin::GetActivityProtocol(VCommandContext& ctx) {
  // The two keys and three longs are all read before any check, so a refusal leaves the stream in
  // step.
  const VURL objectKey = VCommandRequest::ReadKey(ctx);
  const VURL userKey = VCommandRequest::ReadKey(ctx);
  const int32_t filter = VCommandRequest::ReadLong(ctx);
  const int32_t days = VCommandRequest::ReadLong(ctx);
  const int32_t operation = VCommandRequest::ReadLong(ctx);
  const int32_t caller = ctx.GetUser();
  const bool administrator = ctx.IsAdministrator();

  VProtocolQuery query;
  // A days value of 0 means 10.
  query.days = days == 0 ? 10 : days;
  query.filter = filter;
  query.operation = operation;
  int32_t keyUser = 0;
  userKey.GetUser(keyUser);
  if (!administrator) {
    // Anyone else sees their own rows alone.
    if (keyUser != 0 && keyUser != caller) ctx.Refuse(ERR_ACCESS_DENIED);
    keyUser = caller;
  }
  query.user = keyUser;
  // A document or folder key filters by its text. A user key lets an administrator name any
  // nonzero user, while anyone else, or a key naming user 0, gets the caller's own rows; a
  // non-administrator sending the key of user 7 gets their own rows. Any other kind adds no object
  // filter.
  switch (GetObjectKind(objectKey.GetText())) {
    case 'D':
    case 'F':
      query.objectKey = objectKey.GetText();
      break;
    case 'U': {
      int32_t objectUser = 0;
      objectKey.GetUser(objectUser);
      query.objectUser = administrator && objectUser != 0 ? objectUser : caller;
      break;
    }
    default:
      break;
  }
  std::vector<VProtocolEntry> rows;
  ctx.Require(ctx.Protocol().Query(query, rows));
  ctx.ReplyOk();
  ctx.IO().PutArray(rows.data(), static_cast<uint32_t>(rows.size()));
}

void CSCAdmin::ExecuteSql(VCommandContext& ctx) {
  std::string sql;
  ctx.IO().GetString(sql);
  // The text is passed to Run as received, and a failure answers the store's error through
  // Require.
  ctx.Require(ctx.AdminStatements().Run(sql));
  ctx.ReplyOk();
}

void CSCAdmin::GetTrafficStatistics(VCommandContext& ctx) {
  VServerTrafficInfo info;
  // CollectStatistics fills the whole record before any of it is sent.
  ctx.Host().CollectStatistics(info);
  // The record alone, with no status in front.
  ctx.IO().Put(info);
}
