#include "commands/CSCAddDocument.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/ErrorCodes.h"
#include "base/VRegKey.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VCacheUserInfo.h"
#include "store/VDocumentCards.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentSignatures.h"
#include "store/VFolderCaller.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VServerMemoryCache.h"
#include "store/VUsersDB.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentInfo.h"
#include "wire/VURL.h"
#include "wire/VSecRights.h"

namespace {

constexpr int32_t kCreate = VSecRights::kCreateInside;
constexpr int32_t kModify = VSecRights::kModify;
constexpr int32_t kView = VSecRights::kView;
constexpr int32_t kVersions = VSecRights::kVersions;
constexpr int32_t TYPE_SINGLE_VERSION = 0x20000;
// The type bits a client sets on a card: the real-file-name bit, 0x8, 0x100,
// the resolutions bit and the single-version bit. The others are the
// server's: kept as stored (parts, open tasks) or derived when the record
// is read (signed, command lines, own class, indexed), never stored from
// what a client sends back.
constexpr int32_t kClientTypeBits = 0x4 | 0x8 | 0x100 | 0x4000 | TYPE_SINGLE_VERSION;
constexpr int32_t kDerivedTypeBits = VCacheDocumentInfo::TYPE_FROZEN | VCacheDocumentInfo::TYPE_READ_COMMAND |
                                     VCacheDocumentInfo::TYPE_EDIT_COMMAND | VCacheDocumentInfo::TYPE_OWN_SECURITY |
                                     VCacheDocumentInfo::TYPE_INDEXED;

// The type to store: the client's bits from the card, the server's from the
// stored record (`stored`, its derived bits set by the read; 0 for a new card).
int32_t TypeToStore(int32_t sent, int32_t stored) {
  return (stored & ~kDerivedTypeBits & ~kClientTypeBits) | (sent & kClientTypeBits);
}

[[noreturn]] void Fail(VFolderCaller& caller) {
  throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_ACCESS_DENIED);
}

VCacheFolderInfo LoadFolder(VCommandContext& ctx, VFolderCaller& caller, const VFolderHandle& folder) {
  VCacheFolderInfo record;
  caller.ClearCode();
  if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), kCreate, true, caller, record)) Fail(caller);
  return record;
}

}  // namespace

VDocumentInfo CSCAddDocument::ReadCard(VCommandContext& ctx) {
  VByteBuffer buffer;
  buffer.GetImage(ctx.IO());
  VDocumentInfo card;
  if (buffer.GetSize() > 0 && !card.ReadFrom(buffer)) ctx.Refuse(ERR_INTERNAL, "malformed document record");
  return card;
}

void CSCAddDocument::CheckDuplicate(VCommandContext& ctx, const VDocumentInfo& card) {
  bool allowed = true;
  VRegKey general(std::string(kServerRegistryRoot) + "General");
  general.GetBool("Enable Add Duplicate", allowed, true);
  if (allowed) return;
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VDocumentCards& cards = ctx.DocumentCards();
  long count = 0;
  if (!cards.CountNamed(card, count, caller)) Fail(caller);
  if (count > 0) ctx.Refuse(ERR_DUPLICATE_NAME);
}

void CSCAddDocument::AddDocument(VCommandContext& ctx) {
  VDocumentInfo card = ReadCard(ctx);
  VDocumentCards::TrimTexts(card);
  const int32_t user = ctx.GetUser();
  const bool isNew = card.hDocument.GetValue() == 0;
  VFolderCaller caller(user, &ctx.Reporter());
  VDocumentCards& cards = ctx.DocumentCards();
  ctx.Require(cards.CheckDocumentCard(card, user, caller));
  CheckDuplicate(ctx, card);

  const VFolderHandle requested = card.hParentFolder;
  if (requested.IsRoot()) ctx.Refuse(ERR_BAD_FOLDER);
  // The folder stays locked while the card is stored: a folder being
  // deleted or changed meanwhile waits, and waits for it. What can be read
  // first is read before, so that sessions filing into one folder hold its
  // lock for the writing alone; the reply is made after it.
  std::optional<VKeyLock<VFolderHandle>> folderLock;
  std::optional<VKeyLock<VDocumentHandle>> documentLock;
  if (!isNew) folderLock.emplace(requested, 1, ctx.Locks());
  const VCacheFolderInfo folder = LoadFolder(ctx, caller, requested);
  VCacheUserInfo userRecord;
  caller.ClearCode();
  bool userFound = false;
  ctx.Require(ctx.Users().LoadUser(user, userRecord, userFound));
  if (!userFound) Fail(caller);

  std::uint64_t addingSince = 0;  // a new card's folder record is corrected, not read again
  if (isNew) {
    card.Type = TypeToStore(card.Type, 0);
    if (folder.IsDated()) {
      VFolderHandle dated(-1);
      caller.ClearCode();
      if (!ctx.Folders().GetDatedSubFolder(folder, card.Created, dated, caller)) Fail(caller);
      if (dated.IsValid()) {
        LoadFolder(ctx, caller, dated);
        card.hParentFolder = dated;
      }
    }
    VDocumentPlacement::HandleClaim claim;
    caller.ClearCode();
    if (!ctx.DocumentPlacement().ClaimHandleToInsert(claim, caller)) Fail(caller);
    folderLock.emplace(requested, 1, ctx.Locks());
    // The protocol row commits with the card it records; a folder deleted
    // after it was read stores nothing.
    VDocumentPlacement::Filing filing;
    filing.protocol.user = user;
    filing.protocol.text = "Добавление документа: '" + card.DocumentName + "' в папке: '" + folder.Name + "'";
    filing.protocol.operation = 204;
    filing.protocolFolder = card.hParentFolder;
    VDocumentHandle created(0);
    addingSince = ctx.FolderRecords().BeginAddingDocuments();
    ctx.Require(ctx.DocumentPlacement().FileNewDocument(claim, card, user, filing, created, ctx.Reporter()));
    card.hDocument = created;
    // The counter follows the number; a counter that cannot be moved is
    // reported and leaves the stored card as it is.
    if (!card.RegNum.empty()) static_cast<void>(ctx.Folders().SetRegNum(folder, card.RegNum, caller));
  } else {
    // The tests below and the change are one step for every other writer
    // of the document (check-out, signing, version changes).
    documentLock.emplace(card.hDocument, 1, ctx.Locks());
    VURL key;
    key.SetDocument(card.hDocument, 0);
    VCacheDocumentInfo record;
    caller.ClearCode();
    if (!ctx.Documents().LoadByKey(key, user, kModify, true, true, caller, record)) Fail(caller);
    if (VDocumentSignatures::IsFrozen(record)) ctx.Refuse(ERR_DOCUMENT_FROZEN);
    if (record.IsCheckedOut()) ctx.Refuse(ERR_NOT_KEEPER);
    if (((card.Type ^ record.Type) & TYPE_SINGLE_VERSION) != 0 &&
        !ctx.Documents().CheckRights(record, user, kVersions, true, caller))
      Fail(caller);
    card.Type = TypeToStore(card.Type, record.Type);
    ctx.Require(cards.UpdateDocumentInfo(card, user));
    // The card's folder is its home, not the one the client named.
    card.hParentFolder = record.hParentFolder;
  }

  // A new card changes its folder's count and lists, not its working
  // directories; the cached record keeps the count right.
  if (isNew)
    ctx.FolderRecords().DocumentsAdded(card.hParentFolder, 1, addingSince);
  else
    ctx.MemoryCache().InvalidateFolder(card.hParentFolder);
  ctx.MemoryCache().InvalidateDocument(card.hDocument);
  documentLock.reset();
  folderLock.reset();

  VURL key;
  key.SetFolderDocument(card.hParentFolder, card.hDocument, 0);
  VCacheDocumentInfo stored;
  caller.ClearCode();
  // A new card is answered from the row just written; a changed one is
  // read, with what the change left of it.
  const VStoreResult loaded = isNew ? ctx.Documents().LoadInserted(card, user, kView, true, caller, stored)
                                    : ctx.Documents().LoadByKey(key, user, kView, true, true, caller, stored);
  if (!loaded) Fail(caller);
  // A new card has a working directory row only when the client gave one.
  VDocumentInfo reply;
  if (!ctx.Documents().ExportDocumentInfo(stored, user, caller, reply, isNew && card.WorkingDir.empty()))
    Fail(caller);
  ctx.ReplyOk();
  reply.Put(ctx.IO());

  if (!isNew) {
    const std::string text = "Изменение карточки документа: " + card.DocumentName + "' в папке: '" + folder.Name + "'";
    ctx.AddProtocolEntry(user, key.GetText(), text.c_str(), 204);
  }
}
