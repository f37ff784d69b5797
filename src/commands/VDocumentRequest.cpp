/*
 * Reads a document's handle or key from the request and loads it through the context's document
 * records, checking the session user's rights; Load and LoadByKey throw through Fail on any
 * failure, while See sorts a document into shown, missing or refused and throws only on a database
 * failure. Each loading method clears the caller's code first, so the code thrown or tested is the
 * one this call set.
 */
#include "commands/VDocumentRequest.h"

#include "base/ErrorCodes.h"
#include "commands/VCommandRequest.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VDocumentRecords.h"
#include "store/VFolderCaller.h"
#include "wire/VSecRights.h"

VDocumentHandle VDocumentRequest::ReadDocument(VCommandContext& ctx) {
  int32_t document = 0;
  // The handle is one 32-bit integer taken from the stream as it comes.
  ctx.IO().Get(document);
  return VDocumentHandle(document);
}

VURL VDocumentRequest::ReadKey(VCommandContext& ctx) {
  return VCommandRequest::ReadKey(ctx);
}

void VDocumentRequest::Fail(const VFolderCaller& caller) {
  // A failure that set no code still answers access denied, never success.
  throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_ACCESS_DENIED);
}

VCacheDocumentInfo VDocumentRequest::Load(VCommandContext& ctx, VFolderCaller& caller, const VDocumentHandle& document,
                                          int32_t version, int32_t rights) {
  VCacheDocumentInfo record;
  caller.ClearCode();
  if (!ctx.Documents().Load(document, version, true, caller, record)) Fail(caller);
  if (!ctx.Documents().CheckRights(record, ctx.GetUser(), rights, true, caller)) Fail(caller);
  return record;
}

VCacheDocumentInfo VDocumentRequest::LoadByKey(VCommandContext& ctx, VFolderCaller& caller, const VURL& key,
                                               int32_t rights) {
  VDocumentHandle document(0);
  // The key must name a nonzero document before any load is tried.
  if (!key.GetDocument(document) || document.GetValue() == 0) ctx.Refuse(ERR_BAD_DOCUMENT_URL, key.GetText());
  VCacheDocumentInfo record;
  caller.ClearCode();
  if (!ctx.Documents().LoadByKey(key, ctx.GetUser(), rights, true, true, caller, record)) Fail(caller);
  return record;
}

VDocumentRequest::Seen VDocumentRequest::See(VCommandContext& ctx, VFolderCaller& caller,
                                             const VDocumentHandle& document, int32_t rights,
                                             VCacheDocumentInfo& record) {
  caller.ClearCode();
  Seen seen = Seen::Shown;
  // A document that cannot be loaded is not checked for rights at all.
  if (!ctx.Documents().Load(document, 0, true, caller, record)) {
    seen = Seen::Missing;
  } else if (!ctx.Documents().CheckRights(record, ctx.GetUser(), rights, true, caller)) {
    seen = Seen::Refused;
  }
  // Only a database failure aborts; a missing or refused document is the answer itself.
  if (caller.Code() == ERR_DATABASE) Fail(caller);
  return seen;
}
