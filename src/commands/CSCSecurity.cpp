/*
 * Serves the security-class commands and the commands that give single objects their own class.
 * Each handler reads its whole request from ctx.IO() first, then checks rights, makes its store
 * call through ctx.Require, and only after that sends the ok status and any result. Handlers that
 * act on one object get it from ObjectToChange, which parses the key and checks the
 * change-security right. Handlers that change a class clear the object-security caches after the
 * store call.
 */
#include "commands/CSCSecurity.h"

#include <cstdint>
#include <string>

#include "base/ErrorCodes.h"
#include "cache/VCacheFolderInfo.h"
#include "commands/VCommandRequest.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VFolderCaller.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VObjectSecurity.h"
#include "store/VSecurityChecks.h"
#include "store/VSecurityDB.h"
#include "store/VUsersDB.h"
#include "wire/VPrincipals.h"
#include "wire/VSecClassInfo.h"
#include "wire/VSecClassVectorInfo.h"
#include "wire/VSecObjectsArray.h"
#include "wire/VSecRights.h"
#include "wire/VURL.h"

namespace {

// A class name of at most 254 characters; a longer one fails the stream
// and ends the session.
std::string ReadName(VCommandContext& ctx) {
  // The buffer starts zeroed and GetString is given its size, so the returned string ends at the
  // first NUL within kMaxName bytes.
  char name[VSecClassInfo::kMaxName] = {};
  ctx.IO().GetString(name, sizeof name);
  return name;
}


// The object of a key, and the change-security right on it.
VObjectSecurity::Object ObjectToChange(VCommandContext& ctx, const VURL& key) {
  VObjectSecurity::Object object;
  // A key that does not parse ends the command here, before the right check, so even an
  // administrator gets no further with it.
  ctx.Require(VObjectSecurity::ParseKey(key, object));
  if (ctx.IsAdministrator()) return object;
  // A check the database failed under answers that failure, not a refusal.
  VFolderCaller check(ctx.GetUser(), &ctx.Reporter());
  if (!ctx.Security().CheckObjectRight(key, ctx.GetUser(), VSecRights::kChangeSecurity, false, &check)) {
    // check.Failed() passes the recorded database failure to Require, so the reply carries that
    // error instead of the 600 given by Refuse below.
    if (check.Code() == ERR_DATABASE) ctx.Require(check.Failed());
    ctx.Refuse(ERR_ACCESS_DENIED);
  }
  return object;
}

}  // namespace

void CSCSecurity::GetSecClass(VCommandContext& ctx) {
  const int32_t handle = VCommandRequest::ReadLong(ctx);
  VSecClassInfo record;
  ctx.Require(ctx.SecurityDB().GetSecClass(handle, record));
  ctx.ReplyOk();
  record.Put(ctx.IO());
}

void CSCSecurity::GetSecClassList(VCommandContext& ctx) {
  VSecClassVectorInfo list;
  ctx.Require(ctx.SecurityDB().ListSecClasses(list));
  ctx.ReplyOk();
  list.Put(ctx.IO());
}

void CSCSecurity::DeleteSecClass(VCommandContext& ctx) {
  const int32_t handle = VCommandRequest::ReadLong(ctx);
  ctx.Require(ctx.SecurityDB().RemoveSecClass(handle));
  // Cleared after the store call so that cached right decisions of every session are rebuilt from
  // the changed classes.
  ctx.ObjectSecurity().ClearCaches();
  ctx.ReplyOk();
}

void CSCSecurity::CopySecClass(VCommandContext& ctx) {
  const int32_t handle = VCommandRequest::ReadLong(ctx);
  int32_t copy = 0;
  ctx.Require(ctx.SecurityDB().CopySecClass(handle, copy));
  ctx.ObjectSecurity().ClearCaches();
  ctx.ReplyOk();
  ctx.IO().Put(copy);
}

void CSCSecurity::RenameSecClass(VCommandContext& ctx) {
  const int32_t handle = VCommandRequest::ReadLong(ctx);
  const std::string name = ReadName(ctx);
  ctx.Require(ctx.SecurityDB().RenameExistingSecClass(handle, name));
  ctx.ObjectSecurity().ClearCaches();
  ctx.ReplyOk();
}

void CSCSecurity::SetSecClassRight(VCommandContext& ctx) {
  const int32_t handle = VCommandRequest::ReadLong(ctx);
  const int32_t bit = VCommandRequest::ReadLong(ctx);
  VSecRightList list;
  ctx.IO().GetArray(list);
  bool changed = false;
  ctx.Require(ctx.SecurityDB().SetRightList(handle, bit, list, changed));
  // SetRightList reports whether the stored list differed; an unchanged list leaves the caches as
  // they are.
  if (changed) ctx.ObjectSecurity().ClearCaches();
  ctx.ReplyOk();
}

void CSCSecurity::CreateSecClass(VCommandContext& ctx) {
  const std::string name = ReadName(ctx);
  int32_t handle = 0;
  ctx.Require(ctx.SecurityDB().CreateEmptySecClass(name, handle));
  ctx.ObjectSecurity().ClearCaches();
  ctx.ReplyOk();
  ctx.IO().Put(handle);
}

void CSCSecurity::SetObjectRights(VCommandContext& ctx) {
  const VURL key = VCommandRequest::ReadKey(ctx);
  VSecClassInfo lists;
  // The lists are read before ObjectToChange so a refused request has still been consumed and the
  // next command starts at the right place in the stream.
  lists.Get(ctx.IO());
  const VObjectSecurity::Object object = ObjectToChange(ctx, key);
  int32_t handle = 0;
  ctx.Require(ctx.ObjectSecurity().SetObjectRights(object, lists, handle));
  ctx.ReplyOk();
}

void CSCSecurity::Unsupported612(VCommandContext& ctx) {
  // Both values are read so the stream stays in step before the error reply.
  VCommandRequest::ReadLong(ctx);  // a folder handle
  VCommandRequest::ReadLong(ctx);
  // The command is known and its request read: the reply names no code.
  throw VCommandError(ERR_NO_CODE);
}

void CSCSecurity::GetObjectsWithOwnSecurity(VCommandContext& ctx) {
  VCommandRequest::ReadLong(ctx);  // a folder, not used
  const int32_t principal = VCommandRequest::ReadLong(ctx);
  uint32_t mode = 0;
  ctx.IO().Get(mode);
  // Reading one's own objects is open; another principal's needs an administrator. The mode was
  // read first so the request is consumed either way.
  if (principal != ctx.GetUser() && !ctx.IsAdministrator()) ctx.Refuse(ERR_ACCESS_DENIED);
  VSecObjectsArray objects;
  ctx.Require(ctx.ObjectSecurity().GetObjectsWithOwnSecurity(ctx.GetUser(), principal, objects));
  // Mode value 2 is tested as a mask: mode 3 narrows the list to the objects that name the
  // principal, mode 1 leaves it whole.
  if ((mode & 2) != 0) ctx.Require(ctx.ObjectSecurity().FindPrincipalInObjects(principal, objects));
  ctx.ReplyOk();
  objects.Put(ctx.IO());
}

void CSCSecurity::UpdateObjectsRightsForUserGroup(VCommandContext& ctx) {
  VCommandRequest::ReadLong(ctx);  // a folder, not used
  const int32_t principal = VCommandRequest::ReadLong(ctx);
  VSecObjectsArray objects;
  objects.Get(ctx.IO());
  ctx.Require(ctx.ObjectSecurity().UpdateObjectsRights(principal, objects, ctx.Reporter()));
  ctx.ReplyOk();
}

void CSCSecurity::RemoveObjectSecurity(VCommandContext& ctx) {
  const VURL key = VCommandRequest::ReadKey(ctx);
  const VObjectSecurity::Object object = ObjectToChange(ctx, key);
  ctx.Require(ctx.ObjectSecurity().RemoveObjectSecurity(object));
  ctx.ReplyOk();
}

void CSCSecurity::ResetSubtreeSecurity(VCommandContext& ctx) {
  const VFolderHandle folder(VCommandRequest::ReadLong(ctx));
  if (!ctx.IsAdministrator()) {
    // Change security and view on the folder and on everything below it.
    const int32_t user = ctx.GetUser();
    VFolderCaller caller(user, &ctx.Reporter());
    VCacheFolderInfo record;
    // Load checks the folder itself and CheckSubtreeRights everything below it; when either fails,
    // the caller's recorded code, such as a database error, is preferred over 600.
    if (!ctx.FolderRecords().Load(folder, user, VSecRights::kResetSecurity, true, caller, record) ||
        !ctx.Folders().CheckSubtreeRights(record, user, VSecRights::kResetSecurity, caller))
      throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_ACCESS_DENIED);
  }
  ctx.Require(ctx.ObjectSecurity().ResetBelow(folder.GetValue()));
  ctx.ReplyOk();
}

void CSCSecurity::SetObjectSecClass(VCommandContext& ctx) {
  const VURL key = VCommandRequest::ReadKey(ctx);
  const int32_t handle = VCommandRequest::ReadLong(ctx);
  // The class handle is read before the right check, keeping the whole request consumed on
  // refusal.
  const VObjectSecurity::Object object = ObjectToChange(ctx, key);
  ctx.Require(ctx.ObjectSecurity().SetObjectClass(object, handle));
  ctx.ReplyOk();
}

void CSCSecurity::GetObjectSecClass(VCommandContext& ctx) {
  const VURL key = VCommandRequest::ReadKey(ctx);
  VObjectSecurity::Object object;
  ctx.Require(VObjectSecurity::ParseKey(key, object));
  // No right is checked: every session may read an object's effective class, and the value comes
  // back directly rather than through Require.
  const int32_t securityClass = ctx.ObjectSecurity().GetEffectiveClass(object);
  ctx.ReplyOk();
  ctx.IO().Put(securityClass);
}
