#include "commands/CSCReconciliation.h"

#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VSimpleArray.h"
#include "session/VCommandContext.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentSignatures.h"
#include "store/VFolderCaller.h"
#include "store/VReconciliations.h"
#include "store/VUsersDB.h"
#include "wire/VByteBuffer.h"
#include "wire/VReconciliation.h"
#include "wire/VSecRights.h"
#include "wire/VURL.h"

namespace {

constexpr int32_t kOperationSet = 245;

// The record as sent; a malformed image is refused (the whole image was read,
// so the stream stays in step).
VReconciliation ReadRecord(VCommandContext& ctx) {
  VByteBuffer buffer;
  buffer.GetImage(ctx.IO());
  VReconciliation record;
  if (buffer.GetSize() > 0 && !record.ReadFrom(buffer)) ctx.Refuse(ERR_BAD_RESOLUTION, "malformed record");
  return record;
}

// Both keys name their object, and a text comes with a valid date; a text
// longer than the store keeps is refused too, so a resolution always reads
// back as it was set.
void CheckRecord(VCommandContext& ctx, const VReconciliation& record, VDocumentHandle& document, int32_t& user) {
  if (!record.DocumentKey.IsValid() || !record.UserKey.IsValid()) ctx.Refuse(ERR_BAD_RESOLUTION);
  if (!record.RecText.empty() && !IsValidTimestamp(record.DT)) ctx.Refuse(ERR_BAD_RESOLUTION, "date");
  if (record.RecText.size() > VReconciliations::kMaxText) ctx.Refuse(ERR_BAD_RESOLUTION, "text too long");
  if (!record.DocumentKey.GetDocument(document) || document.GetValue() <= 0)
    ctx.Refuse(ERR_BAD_RESOLUTION, record.DocumentKey.GetText());
  if (!record.UserKey.GetUser(user) || user <= 0) ctx.Refuse(ERR_BAD_RESOLUTION, record.UserKey.GetText());
}

// The document's current version, which the session's user may use with
// `rights`; the load's or the check's refusal is replied.
VCacheDocumentInfo LoadDocument(VCommandContext& ctx, const VDocumentHandle& document, int32_t rights) {
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VURL key;
  key.SetDocument(document, 0);
  VCacheDocumentInfo record;
  if (!ctx.Documents().LoadByKey(key, ctx.GetUser(), rights, true, true, caller, record))
    throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_ACCESS_DENIED);
  return record;
}

}  // namespace

void CSCReconciliation::SetReconciliation(VCommandContext& ctx) {
  VReconciliation record = ReadRecord(ctx);
  const int32_t self = ctx.GetUser();
  // Only administrators set resolutions for others.
  if (!ctx.IsAdministrator()) record.UserKey.SetUser(self);
  VDocumentHandle document;
  int32_t user = 0;
  CheckRecord(ctx, record, document, user);
  const VCacheDocumentInfo current = LoadDocument(ctx, document, VSecRights::kModify);
  if (VDocumentSignatures::IsFrozen(current)) ctx.Refuse(ERR_DOCUMENT_FROZEN);

  VProtocolRow row;
  row.user = self;
  row.objectKey = "D" + std::to_string(document.GetValue());
  row.text = "Наложение на документ '" + current.DocumentName + "' резолюции '" + record.RecText + "'";
  row.operation = kOperationSet;
  ctx.Require(ctx.Reconciliations().Set(document, user, record.RecText, record.DT, row, ctx.Reporter()));
  ctx.ReplyOk();
}

void CSCReconciliation::GetReconciliation(VCommandContext& ctx) {
  const VReconciliation request = ReadRecord(ctx);
  VDocumentHandle document;
  int32_t user = 0;
  CheckRecord(ctx, request, document, user);
  LoadDocument(ctx, document, VSecRights::kView);
  VReconciliation record;
  bool found = false;
  ctx.Require(ctx.Reconciliations().Get(document, user, record, found));
  // None: the error reply without a code of its own.
  if (!found) throw VCommandError(ERR_INTERNAL);
  ctx.ReplyOk();
  record.Put(ctx.IO());
}

void CSCReconciliation::GetReconciliations(VCommandContext& ctx) {
  VURL key;
  key.Get(ctx.IO());
  if (!key.IsValid()) ctx.Refuse(ERR_BAD_OBJECT_KEY);
  VDocumentHandle document;
  if (!key.GetDocument(document) || document.GetValue() <= 0) ctx.Refuse(ERR_BAD_OBJECT_KEY, key.GetText());
  LoadDocument(ctx, document, VSecRights::kView);
  std::vector<VReconciliation> rows;
  ctx.Require(ctx.Reconciliations().List(document, rows));
  VSimpleArray<VReconciliation> list;
  for (const VReconciliation& row : rows) list.Add(row);
  ctx.ReplyOk();
  list.Put(ctx.IO());
}
