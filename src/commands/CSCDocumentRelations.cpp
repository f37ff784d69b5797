#include "commands/CSCDocumentRelations.h"

#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "commands/VDocumentRequest.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VDocumentLinks.h"
#include "store/VDocumentParts.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentSignatures.h"
#include "store/VFolderCaller.h"
#include "store/VServerMemoryCache.h"
#include "wire/VComplicateDocument.h"
#include "wire/VFixedText.h"
#include "wire/VLinkedDocument.h"
#include "wire/VSecRights.h"

namespace {

constexpr int32_t kListParts = 220;
using Seen = VDocumentRequest::Seen;
constexpr size_t kMaxName = 254;

std::string DocumentKey(const VDocumentHandle& document) {
  return "D" + std::to_string(document.GetValue());
}

// The links of `document` the caller may see, newest first: each becomes
// {far end, document} (`farFirst`) or {document, far end}.
void ReplyLinks(VCommandContext& ctx, const VDocumentHandle& document, bool farFirst) {
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VDocumentRequest::Load(ctx, caller, document, 0, VSecRights::kView);
  std::vector<VDocumentLinks::Link> links;
  ctx.Require(farFirst ? ctx.DocumentLinks().ListLinksFrom(document, links)
                       : ctx.DocumentLinks().ListLinksTo(document, links));
  std::vector<VLinkedDocument> shown;
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    VCacheDocumentInfo far;
    if (VDocumentRequest::See(ctx, caller, link->document, VSecRights::kView, far) != Seen::Shown) continue;
    VLinkedDocument record;
    record.hFirstDocument = farFirst ? link->document.GetValue() : document.GetValue();
    record.hSecondDocument = farFirst ? document.GetValue() : link->document.GetValue();
    VFixedText::Set(record.comment, link->text.c_str());
    record.types = link->types;
    shown.push_back(record);
  }
  ctx.ReplyOk();
  ctx.IO().Put(static_cast<int32_t>(shown.size()));
  for (const VLinkedDocument& record : shown) ctx.IO().Put(&record, sizeof record);
}

}  // namespace

void CSCDocumentRelations::GetSlaveDocuments(VCommandContext& ctx) {
  const VDocumentHandle master = VDocumentRequest::ReadDocument(ctx);
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  VDocumentRequest::Load(ctx, caller, master, 0, VSecRights::kOpen);
  std::vector<VDocumentParts::Part> parts;
  ctx.Require(ctx.DocumentParts().ListParts(master, parts));
  std::vector<VComplicateDocument> shown;
  for (const VDocumentParts::Part& part : parts) {
    if (part.document.GetValue() == 0) continue;
    VCacheDocumentInfo record;
    const char* hidden = nullptr;
    switch (VDocumentRequest::See(ctx, caller, part.document, VSecRights::kOpen, record)) {
      case Seen::Shown:
        break;
      case Seen::Missing:
        hidden = "Неверная ссылка на подчиненный документ.";
        break;
      case Seen::Refused:
        hidden = "Недостаточно прав доступа к подчиненному документу.";
        break;
    }
    if (hidden != nullptr) {
      ctx.AddProtocolEntry(user, DocumentKey(part.document).c_str(), hidden, kListParts);
      continue;
    }
    VComplicateDocument item;
    item.hMasterDocument = master.GetValue();
    item.hSlaveDocument = part.document.GetValue();
    std::string path = part.text;
    TrimString(path);
    VFixedText::Set(item.path, path.c_str());
    VFixedText::Set(item.name, (record.DocumentName + record.FileExtension()).c_str(), kMaxName);
    item.types = part.types;
    shown.push_back(item);
  }
  ctx.ReplyOk();
  ctx.IO().Put(static_cast<int32_t>(shown.size()));
  for (const VComplicateDocument& item : shown) ctx.IO().Put(&item, sizeof item);
}

void CSCDocumentRelations::AddSlaveDocument(VCommandContext& ctx) {
  VComplicateDocument request;
  ctx.IO().Get(&request, sizeof request);
  const VDocumentHandle master(request.hMasterDocument);
  const VDocumentHandle part(request.hSlaveDocument);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  // The part is read before the master's lock is taken: a load takes the
  // lock of the document it reads, and two sessions adding each document to
  // the other must not wait for each other.
  VDocumentRequest::Load(ctx, caller, part, 0, VSecRights::kView);
  VKeyLock<VDocumentHandle> lock(master, 1, ctx.Locks());
  const VCacheDocumentInfo record = VDocumentRequest::Load(ctx, caller, master, 0, VSecRights::kModify);
  if (VDocumentSignatures::IsFrozen(record)) ctx.Refuse(ERR_DOCUMENT_FROZEN);
  if (record.IsCheckedOut()) ctx.Refuse(ERR_CHECKED_OUT);
  ctx.Require(ctx.DocumentParts().AddPart(master, part, VFixedText::Get(request.path), request.types));
  ctx.ReplyOk();
}

void CSCDocumentRelations::RemoveSlaveDocument(VCommandContext& ctx) {
  const VDocumentHandle master = VDocumentRequest::ReadDocument(ctx);
  const VDocumentHandle part = VDocumentRequest::ReadDocument(ctx);
  if (master.GetValue() == 0 || part.GetValue() == 0) ctx.Refuse(ERR_BAD_DOCUMENT_URL);
  if (master.GetValue() == part.GetValue()) {
    ctx.ReplyOk();
    return;
  }
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  // A part whose document is gone shows nothing: its row may go, or it
  // would keep the composite a composite for ever.
  VCacheDocumentInfo record;
  if (VDocumentRequest::See(ctx, caller, part, VSecRights::kView, record) == Seen::Refused)
    VDocumentRequest::Fail(caller);
  VKeyLock<VDocumentHandle> lock(master, 1, ctx.Locks());
  VDocumentRequest::Load(ctx, caller, master, 0, VSecRights::kModify);
  ctx.Require(ctx.DocumentParts().RemovePart(master, part));
  ctx.ReplyOk();
}

void CSCDocumentRelations::GetLinkedDocuments(VCommandContext& ctx) {
  ReplyLinks(ctx, VDocumentRequest::ReadDocument(ctx), true);
}

void CSCDocumentRelations::GetLinkingDocuments(VCommandContext& ctx) {
  ReplyLinks(ctx, VDocumentRequest::ReadDocument(ctx), false);
}

void CSCDocumentRelations::AddLinkedDocument(VCommandContext& ctx) {
  VLinkedDocument request;
  ctx.IO().Get(&request, sizeof request);
  const VDocumentHandle main(request.hFirstDocument);
  const VDocumentHandle link(request.hSecondDocument);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VDocumentRequest::Load(ctx, caller, link, 0, VSecRights::kView);
  VDocumentRequest::Load(ctx, caller, main, 0, VSecRights::kModify);
  ctx.Require(ctx.DocumentLinks().AddLink(main, link, VFixedText::Get(request.comment), request.types));
  ctx.ReplyOk();
}
