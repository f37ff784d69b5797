#include "commands/CSCDocuments.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/VEvent.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VKeyLock.h"
#include "commands/CSCSearch.h"
#include "commands/VDocumentRequest.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VCacheUserInfo.h"
#include "store/VDocumentCheckOut.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentSignatures.h"
#include "store/VDocumentVersions.h"
#include "store/VFolderCaller.h"
#include "store/VMessageManager.h"
#include "store/VServerMemoryCache.h"
#include "store/VUsersDB.h"
#include "text/VFullTextIndexClient.h"
#include "wire/VCheckOutRequest.h"
#include "wire/VOnlineMessage.h"
#include "wire/VPrincipals.h"
#include "wire/VSignatureInfo.h"
#include "wire/VSubVersionNode.h"
#include "wire/VURL.h"
#include "wire/VSecRights.h"

namespace {

constexpr int32_t kSign = VSecRights::kSign;
constexpr int32_t kView = VSecRights::kView;
constexpr size_t kMaxText = 254;
constexpr int32_t kNoticeFlags = 1;

VDocumentHandle DocumentOf(VCommandContext& ctx, const VURL& key) {
  VDocumentHandle document(0);
  if (!key.GetDocument(document) || document.GetValue() == 0) ctx.Refuse(ERR_BAD_DOCUMENT_URL);
  return document;
}

std::string ReadText(VCommandContext& ctx, size_t limit) {
  std::string text;
  ctx.IO().GetString(text);
  if (text.size() > limit) ctx.Refuse(ERR_NAME_TOO_LONG);
  return text;
}

// The lock of the document a key names (none for a key that names no
// document, which the load then refuses): taken before the document's record
// is read and tested, and held until its change is made and the cached
// record dropped, so that no other change comes between.
std::unique_ptr<VKeyLock<VDocumentHandle>> LockDocumentOf(VCommandContext& ctx, const VURL& key) {
  VDocumentHandle document(0);
  if (!key.GetDocument(document) || document.GetValue() == 0) return nullptr;
  return std::make_unique<VKeyLock<VDocumentHandle>>(document, 1, ctx.Locks());
}

VCacheUserInfo LoadCaller(VCommandContext& ctx, VFolderCaller& caller) {
  VCacheUserInfo record;
  caller.ClearCode();
  bool found = false;
  ctx.Require(ctx.Users().LoadUser(ctx.GetUser(), record, found));
  if (!found) VDocumentRequest::Fail(caller);
  return record;
}

// The caller's signing password, compared and forgotten; 208 when it does
// not match (the typed text appears in no record).
void CheckSignPassword(VCommandContext& ctx, std::string& typed) {
  VDocumentSignatures& signatures = ctx.DocumentSignatures();
  bool matches = false;
  const VStoreResult checked = signatures.CheckSignPassword(ctx.GetUser(), typed, matches);
  std::fill(typed.begin(), typed.end(), '\0');
  ctx.Require(checked);
  if (!matches) ctx.Refuse(ERR_WRONG_PASSWORD);
}

void InvalidateSigned(VCommandContext& ctx, const VCacheDocumentInfo& record) {
  ctx.MemoryCache().InvalidateDocument(record.hDocument);
  const int32_t user = ctx.GetUser();
  ctx.MemoryCache().InvalidateFolderDocuments(record.hParentFolder, &user);
}

}  // namespace

void CSCDocuments::CheckOutDocument(VCommandContext& ctx) {
  VCheckOutRequest request;
  ctx.IO().Get(&request, sizeof request);
  request.Key.RawBytes()[sizeof request.Key - 1] = '\0';
  const VDocumentHandle document = DocumentOf(ctx, request.Key);
  std::string comment(request.CheckOutComment, strnlen(request.CheckOutComment, sizeof request.CheckOutComment));
  if (comment.size() > VDocumentCheckOut::kMaxComment) comment.resize(VDocumentCheckOut::kMaxComment);

  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  VDocumentCheckOut& store = ctx.DocumentCheckOut();
  VDocumentCheckOut::Outcome outcome;
  // The request is packed: its dates are copied out before use.
  TIMESTAMP_STRUCT checkOutDate;
  TIMESTAMP_STRUCT returnDate;
  std::memcpy(&checkOutDate, &request.CheckOutDate, sizeof checkOutDate);
  std::memcpy(&returnDate, &request.ReturnDate, sizeof returnDate);
  ctx.Require(store.CheckOut(document, user, comment, checkOutDate, returnDate, caller, outcome));
  ctx.ReplyOk();
  if (!outcome.changed) return;
  ctx.MemoryCache().InvalidateDocument(document);
  ctx.MemoryCache().InvalidateFolderDocuments(outcome.parent, &user);
  const std::string key = "D" + std::to_string(document.GetValue());
  ctx.AddProtocolEntry(user, key.c_str(), ("Заем документа: '" + outcome.documentName + "'").c_str(), 210);
}

void CSCDocuments::ReleaseDocument(VCommandContext& ctx) {
  const VURL requestKey = VDocumentRequest::ReadKey(ctx);
  const VDocumentHandle document = DocumentOf(ctx, requestKey);
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  VCacheUserInfo userRecord;
  bool userFound = false;
  ctx.Require(ctx.Users().LoadUser(user, userRecord, userFound));
  if (!userFound) ctx.Refuse(ERR_NOT_CHECKED_OUT);
  const bool administrator = userRecord.IsAdministrator() || user == VPrincipals::ADMINISTRATOR_USER;

  VDocumentCheckOut& store = ctx.DocumentCheckOut();
  VDocumentCheckOut::Outcome outcome;
  ctx.Require(store.Release(document, user, administrator, caller, outcome));
  ctx.ReplyOk();
  ctx.MemoryCache().InvalidateDocument(document);
  // A version queued for recognition while checked out is taken now.
  ctx.Objects().GetRecognizerWakeEvent().Set();
  const std::string key = "D" + std::to_string(document.GetValue());
  ctx.AddProtocolEntry(user, key.c_str(), ("Освобождение занятого документа: '" + outcome.documentName + "'").c_str(),
                       209);
  if (outcome.keeper != user) {
    // Taken away by an administrator: the keeper is told.
    VOnlineMessage notice;
    notice.hAuthor = user;
    notice.hAddressee = outcome.keeper;
    notice.Vurl = key.c_str();
    notice.SetText(("Документ '" + outcome.documentName + "' отобран у Вас администратором.").c_str());
    notice.SetSendDateNow();
    (void)ctx.Messages().Send(notice, kNoticeFlags);  // the manager reports a notice that cannot go out
  }
}

void CSCDocuments::SignDocument(VCommandContext& ctx) {
  const VURL key = VDocumentRequest::ReadKey(ctx);
  std::string password = ReadText(ctx, kMaxText);
  const std::string resolution = ReadText(ctx, VDocumentSignatures::kMaxResolution);
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  const auto lock = LockDocumentOf(ctx, key);
  const VCacheDocumentInfo record = VDocumentRequest::LoadByKey(ctx, caller, key, kSign);
  if (record.IsCheckedOut()) ctx.Refuse(ERR_CHECKED_OUT);
  if (record.hSignUser == user) ctx.Refuse(ERR_DOCUMENT_FROZEN);
  if (VDocumentSignatures::IsFrozen(record)) ctx.Refuse(ERR_ALREADY_SIGNED);
  LoadCaller(ctx, caller);
  CheckSignPassword(ctx, password);
  VDocumentSignatures& signatures = ctx.DocumentSignatures();
  ctx.Require(signatures.Sign(record.hDocument, user, resolution));
  ctx.ReplyOk();
  InvalidateSigned(ctx, record);
}

void CSCDocuments::RemoveSignature(VCommandContext& ctx) {
  const VURL key = VDocumentRequest::ReadKey(ctx);
  std::string password = ReadText(ctx, kMaxText);
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  const auto lock = LockDocumentOf(ctx, key);
  const VCacheDocumentInfo record = VDocumentRequest::LoadByKey(ctx, caller, key, kSign);
  const bool administrator = ctx.IsAdministrator();
  if (!administrator && !VDocumentSignatures::IsFrozen(record)) ctx.Refuse(ERR_NOT_SIGNED);
  if (!administrator && user != record.hSignUser)
    ctx.Refuse(ERR_ALREADY_SIGNED);
  if (record.IsCheckedOut()) ctx.Refuse(ERR_CHECKED_OUT);
  LoadCaller(ctx, caller);
  CheckSignPassword(ctx, password);
  VDocumentSignatures& signatures = ctx.DocumentSignatures();
  ctx.Require(signatures.RemoveSignature(record.hDocument));
  ctx.ReplyOk();
  InvalidateSigned(ctx, record);
}

void CSCDocuments::GetSignature(VCommandContext& ctx) {
  const VURL key = VDocumentRequest::ReadKey(ctx);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheDocumentInfo record = VDocumentRequest::LoadByKey(ctx, caller, key, kView);
  if (!VDocumentSignatures::IsFrozen(record)) ctx.Refuse(ERR_NOT_SIGNED);
  LoadCaller(ctx, caller);
  VDocumentSignatures& signatures = ctx.DocumentSignatures();
  VSignatureInfo signature;
  bool found = false;
  ctx.Require(signatures.GetSignature(record.hDocument, signature, found));
  if (!found) ctx.Refuse(ERR_NOT_SIGNED);
  ctx.ReplyOk();
  signature.Put(ctx.IO());
}

void CSCDocuments::GetSubVersionTree(VCommandContext& ctx) {
  const VDocumentHandle document = VDocumentRequest::ReadDocument(ctx);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VDocumentRequest::Load(ctx, caller, document, 0, VSecRights::kOpen);

  std::vector<VSubVersionNode> nodes;
  ctx.Require(ctx.DocumentVersions().ListVersions(document, nodes));
  ctx.ReplyOk();
  ctx.IO().Put(static_cast<int32_t>(nodes.size()));
  for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) ctx.IO().Put(&*node, sizeof *node);
}

void CSCDocuments::SetCurrentSubVersion(VCommandContext& ctx) {
  const VDocumentHandle document = VDocumentRequest::ReadDocument(ctx);
  int32_t version = 0;
  ctx.IO().Get(version);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  // The tests and the change are one step under the document's lock, which
  // a check-out, a signature and a version's deletion take too: none of them
  // can come between (a version made current under a fresh check-out would
  // leave the check-out on a version that is no longer current).
  VKeyLock<VDocumentHandle> lock(document, 1, ctx.Locks());
  const VCacheDocumentInfo record = VDocumentRequest::Load(ctx, caller, document, 0, VSecRights::kMakeCurrent);
  if (version == 0) ctx.Refuse(ERR_NO_SUBVERSION_GIVEN);

  if (record.IsCheckedOut()) ctx.Refuse(ERR_CHECKED_OUT);
  if (VDocumentSignatures::IsFrozen(record)) ctx.Refuse(ERR_DOCUMENT_FROZEN);

  // A document pointed at a version it does not have could not be opened.
  ctx.Require(ctx.DocumentVersions().SetCurrentVersion(document, version));
  ctx.ReplyOk();
}

void CSCDocuments::DeleteSubVersion(VCommandContext& ctx) {
  const VDocumentHandle document = VDocumentRequest::ReadDocument(ctx);
  int32_t version = 0;
  ctx.IO().Get(version);
  // The rights first: a refusal of version 1 would otherwise tell anyone
  // that the document exists.
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheDocumentInfo record = VDocumentRequest::Load(ctx, caller, document, version, VSecRights::kDeleteVersion);
  if (version == 1) ctx.Refuse(ERR_FIRST_VERSION);
  {
    VKeyLock<VDocumentHandle> lock(document, 1, ctx.Locks());
    ctx.Require(ctx.DocumentVersions().DeleteVersion(record, ctx.Reporter()));
  }
  if (CSCSearch::FullTextEnabled()) {
    // The index forgets a version only once it is gone; its answer changes nothing.
    VURL key;
    key.SetDocument(document, version);
    std::string error;
    VFullTextIndexClient& index = ctx.Objects().GetFullTextIndex();
    if (index.RemoveID(key.GetText(), error)) index.Commit(error);
  }
  ctx.ReplyOk();
}
