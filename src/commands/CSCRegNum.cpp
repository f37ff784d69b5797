#include "commands/CSCRegNum.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "base/VLogRecord.h"
#include "cache/VCacheFolderInfo.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "session/VUserLoginInfo.h"
#include "store/VFolderCaller.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VRegistrationNumbers.h"
#include "store/VSecurityChecks.h"
#include "wire/VSecRights.h"
#include "wire/VURL.h"

namespace {

constexpr char kSource[] = "Server\\dksrv\\VUserThread\\CSCRegNum";

void Reply(VCommandContext& ctx, const std::string& number) {
  ctx.ReplyOk();
  ctx.IO().PutString(number);
}

}  // namespace

void CSCRegNum::GetNewRegNum(VCommandContext& ctx) {
  VURL key;
  key.Get(ctx.IO());
  int32_t type = 0;
  ctx.IO().Get(type);
  if (type != VRegistrationNumbers::TYPE_INCOMING && type != VRegistrationNumbers::TYPE_OUTGOING)
    ctx.Refuse(ERR_BAD_REGISTRATION_TYPE);

  if (key.Contains('F')) {
    VFolderHandle folder(-1);
    key.GetFolder(folder);
    VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
    VCacheFolderInfo record;
    if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), VSecRights::kView, false, caller, record))
      throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_ACCESS_DENIED);
    caller.ClearCode();
    std::string number;
    const VStoreResult drawn = ctx.Folders().GetRegNum(record, number, caller);
    if (!drawn) throw VCommandError(drawn.Code());
    if (!number.empty()) return Reply(ctx, number);
    // No folder above counts: the library's number.
  }

  // The library is told the caller's full name, else the login name.
  std::string user = ctx.Login().GetFullName();
  if (user.empty()) user = ctx.Login().GetLoginName();
  std::string number;
  const VStoreResult result = ctx.RegistrationNumbers().NextLibraryNumber(type, user, number);
  if (result.Code() == ERR_NUMBERING_LIBRARY || result.Code() == ERR_NUMBERING_EXPORT) {
    // The server is set up wrong: the operator must see it.
    const std::string text = ctx.ErrorText(result.Code());
    ctx.Log(VLogRecord(LOG_CRITICAL, text.c_str(), static_cast<uint32_t>(result.Code()), result.Detail().c_str(),
                       kSource, __LINE__));
    throw VCommandError(result.Code());
  }
  ctx.Require(result);
  Reply(ctx, number);
}

void CSCRegNum::CheckRegNum(VCommandContext& ctx) {
  VURL key;
  key.Get(ctx.IO());
  int32_t category = 0;
  ctx.IO().Get(category);
  std::string text;
  ctx.IO().GetString(text);

  std::string number(text.size() + 1, '\0');
  TrimSpaces(number.data(), text.c_str());
  number.resize(std::strlen(number.c_str()));
  if (number.empty() || std::strtoll(number.c_str(), nullptr, 10) == 0) ctx.Refuse(ERR_BAD_NUMBER, number.c_str());

  VFolderHandle root(-1);
  VFolderHandle folder(-1);
  if (key.GetFolder(folder)) {
    VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
    VCacheFolderInfo record;
    if (ctx.FolderRecords().Load(folder, ctx.GetUser(), 0, false, caller, record)) {
      // As for a new number: a folder the user may not view is refused, so
      // the answer tells nothing of what it holds.
      caller.ClearCode();
      if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), VSecRights::kView, false, caller, record))
        throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_ACCESS_DENIED);
      caller.ClearCode();
      const VStoreResult found = ctx.FolderRecords().FindRegNumRoot(record, root, caller);
      if (!found) throw VCommandError(found.Code());
    } else if (caller.Code() == ERR_DATABASE) {
      throw VCommandError(ERR_DATABASE);
    }
  }
  // Only documents the user may view are found. A check that failed for the
  // database answers that failure: passing the document over would call a
  // number in use free.
  const int32_t user = ctx.GetUser();
  VFolderCaller checks(user, &ctx.Reporter());
  ctx.Require(ctx.RegistrationNumbers().FindNumber(number, category, root, [&](const VDocumentHandle& document) {
    if (ctx.Security().CheckDocumentRight(document, user, VSecRights::kView, &checks)) return true;
    if (checks.Code() == ERR_DATABASE) ctx.Require(checks.Failed());
    return false;
  }));
  ctx.ReplyOk();
}
