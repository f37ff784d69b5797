#include "commands/CSCFolders.h"

#include <cstring>
#include <string>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "base/VLogRecord.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VCacheFolderInfo.h"
#include "commands/VCommandRequest.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VDocumentCards.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentSignatures.h"
#include "store/VFolderCaller.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VServerMemoryCache.h"
#include "store/VUsersDB.h"
#include "wire/FolderStruct.h"
#include "wire/VDocumentInfo.h"
#include "wire/VURL.h"
#include "wire/VSecRights.h"
#include "wire/VPrincipals.h"

namespace {

constexpr size_t kMaxText = 254;

// Rights masks of the loads.
constexpr int32_t kView = VSecRights::kView;
constexpr int32_t kCreate = VSecRights::kCreateInside;
constexpr int32_t kDelete = VSecRights::kDelete;
constexpr int32_t kModify = VSecRights::kModify;
constexpr int32_t kOpen = VSecRights::kOpen;
constexpr int32_t kMove = VSecRights::kMove;
constexpr int32_t kOlder = VSecRights::kVersions;  // versions other than the current one

constexpr int32_t kSystemFolders[] = {2, VFolderDB::TRASH_FOLDER, 55};

// Throws the error of the store's last report; a refusal that reported
// nothing (a right check without its report) is 600.
[[noreturn]] void Fail(VFolderCaller& caller, const std::string& prefix = std::string()) {
  throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_ACCESS_DENIED, prefix);
}

// A load that answered false: "not found" (`code`, logged), unless the
// database failed under it (already reported): then the reply says so.
[[noreturn]] void NotFound(VCommandContext& ctx, const VFolderCaller& caller, int32_t code,
                           const char* detail = nullptr) {
  if (caller.Code() == ERR_DATABASE) throw VCommandError(ERR_DATABASE);
  ctx.Refuse(code, detail);
}

VCacheFolderInfo Load(VCommandContext& ctx, VFolderCaller& caller, const VFolderHandle& folder, int32_t rights,
                      bool report) {
  VCacheFolderInfo record;
  caller.ClearCode();
  if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), rights, report, caller, record)) Fail(caller);
  return record;
}

VFolderHandle ReadFolder(VCommandContext& ctx) {
  int32_t handle = -1;
  ctx.IO().Get(handle);
  return VFolderHandle(handle);
}

std::string ReadText(VCommandContext& ctx) {
  std::string text;
  ctx.IO().GetString(text);
  return text;
}

// A folder that names a real folder below the root, else 307.
void RequireSubfolder(VCommandContext& ctx, const VFolderHandle& folder) {
  if (!folder.IsValid() || folder.IsRoot()) ctx.Refuse(ERR_BAD_FOLDER);
}

// Blanks off both ends, quotes made double; empty, too long, not a valid
// file name or holding a byte the database cannot keep: 308.
std::string CleanName(VCommandContext& ctx, std::string name) {
  std::string trimmed(name.size() + 1, '\0');
  TrimSpaces(trimmed.data(), name.c_str());
  trimmed.resize(std::strlen(trimmed.c_str()));
  // Validity before the quotes are replaced: a double quote is no part of a
  // valid name, yet an apostrophe is, and it is stored as one.
  if (trimmed.size() > kMaxText || !IsStorableName(trimmed)) ctx.Refuse(ERR_INVALID_FOLDER_NAME, trimmed.c_str());
  ReplaceQuotes(trimmed);
  return trimmed;
}

std::string Key(char first, int32_t a, char second, int32_t b) {
  return std::string(1, first) + std::to_string(a) + "-" + std::string(1, second) + std::to_string(b);
}

VDocumentHandle ReadDocument(VCommandContext& ctx) {
  int32_t handle = 0;
  ctx.IO().Get(handle);
  return VDocumentHandle(handle);
}

// A version of the document (0: the current one); false after the load
// reported why.
bool LoadVersion(VCommandContext& ctx, VFolderCaller& caller, const VDocumentHandle& document, int32_t version,
                 VCacheDocumentInfo& record) {
  caller.ClearCode();
  return ctx.Documents().Load(document, version, true, caller, record).IsOk();
}

void RequireRights(VCommandContext& ctx, VFolderCaller& caller, const VCacheDocumentInfo& record, int32_t rights) {
  caller.ClearCode();
  if (!ctx.Documents().CheckRights(record, ctx.GetUser(), rights, true, caller)) Fail(caller);
}

// What the folder holds of the document; a database failure is replied.
VDocumentPlacement::Place PlaceIn(VCommandContext& ctx, VFolderCaller& caller, const VFolderHandle& folder,
                                  const VDocumentHandle& document) {
  VDocumentPlacement::Place place = VDocumentPlacement::Place::None;
  caller.ClearCode();
  if (!ctx.DocumentPlacement().FindPlace(folder, document, place, caller)) Fail(caller);
  return place;
}

FolderStruct Export(VCommandContext& ctx, VFolderCaller& caller, const VCacheFolderInfo& record) {
  // A working directory that cannot be read (reported) shows as none.
  bool hasDir = false;
  static_cast<void>(ctx.FolderRecords().HasWorkingDir(record, ctx.GetUser(), hasDir, caller));
  FolderStruct element;
  record.ExportFolderStruct(element, hasDir);
  return element;
}

}  // namespace

void CSCFolders::DeleteFolder(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  VFolderHandle parent = ReadFolder(ctx);
  RequireSubfolder(ctx, folder);
  for (int32_t fixed : kSystemFolders)
    if (folder.GetValue() == fixed) ctx.Refuse(ERR_BAD_FOLDER, "нельзя удалять системные папки");
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VCacheFolderInfo record = Load(ctx, caller, folder, kView, false);
  if (!parent.IsValid()) parent = record.hParentFolder;

  bool isLink = false;
  caller.ClearCode();
  if (!ctx.Folders().IsFolderLink(parent, folder, isLink, caller)) Fail(caller);
  if (isLink) {
    Load(ctx, caller, parent, kDelete, true);
    if (!ctx.Folders().RemoveFolderLink(parent, folder, caller)) Fail(caller);
    ctx.ReplyOk();
    return;
  }
  record = Load(ctx, caller, folder, kDelete, true);
  if (!ctx.Folders().CheckSubtreeRights(record, ctx.GetUser(), kDelete, caller))
    Fail(caller, "Не могу удалить папку - в ней содержаться документы или подпапки, которые не могут быть удалены");
  if (!ctx.Folders().MoveFolder(folder, parent, VFolderHandle(VFolderDB::TRASH_FOLDER), caller)) Fail(caller);
  ctx.ReplyOk();
  const std::string text = std::string("Удаление папки: '") + record.Name + "'";
  ctx.AddProtocolEntry(ctx.GetUser(), Key('P', parent.GetValue(), 'F', folder.GetValue()).c_str(), text.c_str(), 102);
}

void CSCFolders::RenameFolder(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  std::string name = VCommandRequest::ReadText(ctx, ERR_INVALID_FOLDER_NAME);
  const std::string comment = ReadText(ctx);
  RequireSubfolder(ctx, folder);
  name = CleanName(ctx, name);
  if (comment.size() > kMaxText) ctx.Refuse(ERR_NAME_TOO_LONG);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheFolderInfo record = Load(ctx, caller, folder, kModify, true);
  if (!ctx.Folders().RenameFolder(record, name, comment, caller)) Fail(caller);
  ctx.ReplyOk();
  const std::string text = std::string("Переименование папки: '") + record.Name + "' в '" + name + "'";
  ctx.AddProtocolEntry(ctx.GetUser(), ("F" + std::to_string(folder.GetValue())).c_str(), text.c_str(), 103);
}

void CSCFolders::AddFolder(VCommandContext& ctx) {
  const VFolderHandle parent = ReadFolder(ctx);
  const std::string name = CleanName(ctx, ReadText(ctx));
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheFolderInfo parentRecord = Load(ctx, caller, parent, kCreate, true);
  // Folders that mirror a working directory need names unique among their
  // siblings. A database that fails either test makes no folder: it might
  // be a second one of the name.
  bool mirrored = false;
  caller.ClearCode();
  const VStoreResult dir = ctx.FolderRecords().HasWorkingDir(parentRecord, ctx.GetUser(), mirrored, caller);
  if (dir.IsDatabaseFailure()) Fail(caller);
  if (mirrored) {
    VFolderHandle same;
    bool any = false;
    if (!ctx.FolderRecords().FindSubFolderByName(parentRecord, name, same, any, caller)) Fail(caller);
    if (any && same.IsValid()) ctx.Refuse(ERR_FOLDER_EXISTS, name.c_str());
  }
  VFolderHandle created;
  caller.ClearCode();
  if (!ctx.Folders().CreateFolder(parent, name, created, 0, caller)) Fail(caller);
  const VCacheFolderInfo record = Load(ctx, caller, created, kView, true);
  const FolderStruct element = Export(ctx, caller, record);
  ctx.ReplyOk();
  ctx.IO().Put(element);
  const std::string text = "Добавление новой папки: '" + name + "'";
  ctx.AddProtocolEntry(ctx.GetUser(), Key('P', parent.GetValue(), 'F', created.GetValue()).c_str(), text.c_str(), 104);
}

void CSCFolders::MoveFolder(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  VFolderHandle source = ReadFolder(ctx);
  const VFolderHandle target = ReadFolder(ctx);
  RequireSubfolder(ctx, folder);
  if (!target.IsValid()) ctx.Refuse(ERR_BAD_FOLDER);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  if (!source.IsValid()) source = Load(ctx, caller, folder, kView, false).hParentFolder;
  const VCacheFolderInfo record = Load(ctx, caller, folder, kMove, true);
  const VCacheFolderInfo from = Load(ctx, caller, source, kView, true);
  const VCacheFolderInfo to = Load(ctx, caller, target, kCreate, true);
  caller.ClearCode();
  // The store checks for a cycle under its tree lock, together with the move.
  if (!ctx.Folders().MoveFolder(folder, source, target, caller)) Fail(caller);
  ctx.ReplyOk();
  const std::string text =
      std::string("Перемещение папки: '") + record.Name + "' из '" + from.Name + "' в '" + to.Name + "'";
  ctx.AddProtocolEntry(ctx.GetUser(), Key('P', source.GetValue(), 'F', folder.GetValue()).c_str(), text.c_str(), 105);
  ctx.AddProtocolEntry(ctx.GetUser(), Key('P', target.GetValue(), 'F', folder.GetValue()).c_str(), text.c_str(), 105);
}

void CSCFolders::LinkFolder(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  const VFolderHandle target = ReadFolder(ctx);
  RequireSubfolder(ctx, folder);
  if (!target.IsValid()) ctx.Refuse(ERR_BAD_FOLDER);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheFolderInfo record = Load(ctx, caller, folder, kView, true);
  const VCacheFolderInfo to = Load(ctx, caller, target, kCreate, true);
  caller.ClearCode();
  if (!ctx.Folders().LinkFolder(record, to, caller)) Fail(caller);
  ctx.ReplyOk();
}

void CSCFolders::SetFolderType(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  int32_t type = 0;
  ctx.IO().Get(type);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheFolderInfo record = Load(ctx, caller, folder, kModify, true);
  // The new type keeps the folder's protection.
  const int32_t old = record.Type;
  if ((old & VCacheFolderInfo::FOLDER_TYPE_SYSTEM) != 0) {
    type |= VCacheFolderInfo::FOLDER_TYPE_SYSTEM;
    type |= old & (VCacheFolderInfo::FOLDER_TYPE_NO_DELETE | VCacheFolderInfo::FOLDER_TYPE_NO_CREATE);
  }
  type |= old & VCacheFolderInfo::FOLDER_TYPE_PERSONAL;
  caller.ClearCode();
  if (!ctx.Folders().SetFolderType(folder, type, caller)) Fail(caller);
  ctx.ReplyOk();
}

void CSCFolders::GetSubfolders(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheFolderInfo record = Load(ctx, caller, folder, kOpen, true);
  VSimpleArray<FolderStruct> list;
  caller.ClearCode();
  if (!ctx.Folders().GetSubfolders(record, list, ctx.GetUser(), true, false, caller)) Fail(caller);
  ctx.ReplyOk();
  list.Put(ctx.IO());
}

void CSCFolders::GetFolderInfo(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheFolderInfo record = Load(ctx, caller, folder, kView, true);
  const FolderStruct element = Export(ctx, caller, record);
  ctx.ReplyOk();
  ctx.IO().Put(element);
}

void CSCFolders::GetDocumentInfoVector(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VSimpleArray<DocumentInFolderStruct> list;
  VCacheFolderInfo record;
  // No status: a folder that cannot be opened, or holds no document,
  // answers with an empty list. A database failure is no empty folder: it
  // fails the command (logged as such), which answers its empty list too.
  if (ctx.FolderRecords().Load(folder, ctx.GetUser(), kOpen, true, caller, record) && record.DocCount > 0 &&
      !ctx.Folders().GetDocumentsInFolder(record, list, ctx.GetUser(), true, caller)) {
    list.RemoveAll();
  }
  if (caller.Code() == ERR_DATABASE) throw VCommandError(ERR_DATABASE);
  list.Put(ctx.IO());
}

void CSCFolders::GetSubVersionInfo(VCommandContext& ctx) {
  int32_t handle = 0;
  int32_t subVersion = 0;
  ctx.IO().Get(handle);
  ctx.IO().Get(subVersion);
  if (handle == 0) ctx.Refuse(ERR_BAD_DOCUMENT_URL);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VDocumentRecords& documents = ctx.Documents();
  VCacheDocumentInfo record;
  if (!documents.Load(VDocumentHandle(handle), subVersion, true, caller, record)) Fail(caller);
  caller.ClearCode();
  if (!documents.CheckRights(record, ctx.GetUser(), kView, true, caller)) Fail(caller);
  // Earlier versions are shown only to those who may see a document's history.
  if (subVersion != 0 && subVersion != record.hCurrentSubVersion &&
      !documents.CheckRights(record, ctx.GetUser(), kOlder, true, caller))
    Fail(caller);
  VDocumentInfo info;
  if (!documents.ExportDocumentInfo(record, ctx.GetUser(), caller, info)) Fail(caller);
  ctx.ReplyOk();
  info.Put(ctx.IO());
}

void CSCFolders::GetFolderDocumentInfos(VCommandContext& ctx) {
  // The array goes out with no status in front: every failure below (a
  // folder not found included) is logged and answered with the empty array.
  const VFolderHandle folder = ReadFolder(ctx);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VCacheFolderInfo record;
  if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), kOpen, true, caller, record))
    NotFound(ctx, caller, ERR_FOLDER_NOT_FOUND);
  VSimpleArray<DocumentInFolderStruct> list;
  caller.ClearCode();
  // A folder without documents answers with an empty array; a listing the
  // database failed is an error, not an empty folder.
  if (record.DocCount > 0 && !ctx.Folders().GetDocumentsInFolder(record, list, ctx.GetUser(), false, caller))
    Fail(caller);
  std::vector<VURL> keys(static_cast<size_t>(list.GetSize()));
  for (int32_t i = 0; i < list.GetSize(); ++i) keys[static_cast<size_t>(i)].SetDocument(list.GetAt(i)->hDocument, 0);
  // The records are read together, not one by one. A document that cannot
  // be seen is left out; a listing the database failed is an error, not a
  // shorter list.
  std::vector<VDocumentRecords::Listed> listed;
  caller.ClearCode();
  const VStoreResult loaded = ctx.Documents().LoadListing(keys, ctx.GetUser(), kView, true, caller, listed);
  if (!loaded) throw VCommandError(loaded.Code());
  VSimpleArray<VDocumentInfo>::PutImages(ctx.IO(), static_cast<int32_t>(listed.size()),
                                         [&](int32_t i) -> const VDocumentInfo& { return listed[i].client; });
}

void CSCFolders::FindSubfolder(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  const std::string name = ReadText(ctx);
  if (name.size() > kMaxText) ctx.Refuse(ERR_FOLDER_NOT_FOUND, name.substr(0, kMaxText).c_str());
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VCacheFolderInfo record;
  if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), kView, true, caller, record))
    NotFound(ctx, caller, ERR_FOLDER_NOT_FOUND, name.c_str());
  VFolderHandle found;
  caller.ClearCode();
  bool any = false;
  if (!ctx.FolderRecords().FindSubFolderByName(record, name, found, any, caller)) Fail(caller);  // the database failed
  if (!any) ctx.Refuse(ERR_FOLDER_NOT_FOUND, name.c_str());
  // A name the database matched only by letter case or outer blanks answers
  // status 1 with handle -1: there is such a folder, but not by that name.
  ctx.ReplyOk();
  ctx.IO().Put(found.GetValue());
}

void CSCFolders::FindDocument(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  const std::string name = ReadText(ctx);
  if (name.size() > kMaxText) ctx.Refuse(ERR_DOCUMENT_NOT_FOUND, name.substr(0, kMaxText).c_str());
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheFolderInfo record = Load(ctx, caller, folder, kView, true);
  VDocumentHandle found;
  caller.ClearCode();
  if (!ctx.FolderRecords().FindDocumentByName(record, name, found, nullptr, caller)) Fail(caller);
  if (found.GetValue() == 0) ctx.Refuse(ERR_DOCUMENT_NOT_FOUND, name.c_str());
  ctx.ReplyOk();
  ctx.IO().Put(found.GetValue());
}

void CSCFolders::DeleteDocument(VCommandContext& ctx) {
  VFolderHandle folder = ReadFolder(ctx);
  const VDocumentHandle document = ReadDocument(ctx);
  if (document.GetValue() == 0) ctx.Refuse(ERR_DOCUMENT_NOT_FOUND);
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  VCacheDocumentInfo record;
  if (!folder.IsValid()) {
    if (!LoadVersion(ctx, caller, document, 0, record)) NotFound(ctx, caller, ERR_DOCUMENT_NOT_FOUND);
    folder = record.hParentFolder;
  }
  // A folder that does not show the document has nothing to delete: moving
  // "from" it would add a second home in the trash.
  const VDocumentPlacement::Place place = PlaceIn(ctx, caller, folder, document);
  if (place == VDocumentPlacement::Place::None)
    ctx.Refuse(ERR_DOCUMENT_NOT_FOUND, ("hFolder=" + std::to_string(folder.GetValue())).c_str());
  if (place == VDocumentPlacement::Place::Link) {
    Load(ctx, caller, folder, kDelete, true);
    caller.ClearCode();
    if (!ctx.DocumentPlacement().UnplaceDocument(&folder, document, caller)) Fail(caller);
    ctx.ReplyOk();
    return;
  }
  if (!LoadVersion(ctx, caller, document, 0, record)) Fail(caller);
  RequireRights(ctx, caller, record, kDelete);
  if (user != VPrincipals::ADMINISTRATOR_USER) {
    if (VDocumentSignatures::IsFrozen(record)) ctx.Refuse(ERR_DOCUMENT_FROZEN);
    if (record.IsCheckedOut()) ctx.Refuse(ERR_CHECKED_OUT);
  }
  caller.ClearCode();
  if (!ctx.DocumentPlacement().MoveDocument(document, folder, VFolderHandle(VFolderDB::TRASH_FOLDER), caller))
    Fail(caller);
  caller.ClearCode();
  if (!ctx.DocumentPlacement().DeleteDocumentDependents(document, caller)) Fail(caller);
  ctx.ReplyOk();
  const std::string text = "Удаление документа: '" + record.DocumentName + "'";
  ctx.AddProtocolEntry(user, Key('P', folder.GetValue(), 'D', document.GetValue()).c_str(), text.c_str(), 205);
}

void CSCFolders::RenameDocument(VCommandContext& ctx) {
  const VDocumentHandle document = ReadDocument(ctx);
  int32_t version = 0;
  ctx.IO().Get(version);
  std::string name = ReadText(ctx);
  if (document.GetValue() == 0) throw VCommandError(ERR_NO_CODE);
  std::string trimmed(name.size() + 1, '\0');
  TrimSpaces(trimmed.data(), name.c_str());
  name.assign(trimmed.c_str());
  // Validity before the quotes are replaced: an apostrophe belongs to a
  // valid name, the double quote it becomes does not.
  if (name.size() > kMaxText || !IsStorableName(name)) ctx.Refuse(ERR_INVALID_DOCUMENT_NAME, name.c_str());
  ReplaceQuotes(name);

  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  VCacheDocumentInfo record;
  if (!LoadVersion(ctx, caller, document, version, record)) Fail(caller);
  RequireRights(ctx, caller, record, kModify);
  // The check-out mark lives on the current version, whichever was named.
  VCacheDocumentInfo current = record;
  if (record.hSubVersion != record.hCurrentSubVersion && !LoadVersion(ctx, caller, document, 0, current)) Fail(caller);
  if (VDocumentSignatures::IsFrozen(current)) ctx.Refuse(ERR_DOCUMENT_FROZEN);
  if (current.IsCheckedOut()) ctx.Refuse(ERR_CHECKED_OUT);

  VDocumentCards& cards = ctx.DocumentCards();
  const VStoreResult renamed = cards.RenameDocument(document, name);
  ctx.MemoryCache().InvalidateFolderDocuments(record.hParentFolder);
  ctx.Require(renamed);
  ctx.ReplyOk();
  const std::string text = "Переименование документа: '" + record.DocumentName + "' в '" + name + "'";
  ctx.AddProtocolEntry(user, ("D" + std::to_string(document.GetValue())).c_str(), text.c_str(), 206);
}

void CSCFolders::MoveDocument(VCommandContext& ctx) {
  const VDocumentHandle document = ReadDocument(ctx);
  VFolderHandle source = ReadFolder(ctx);
  VFolderHandle target = ReadFolder(ctx);
  if (document.GetValue() == 0) ctx.Refuse(ERR_DOCUMENT_NOT_FOUND);
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  VURL key;
  key.SetDocument(document, 0);
  VCacheDocumentInfo record;
  caller.ClearCode();
  if (!ctx.Documents().LoadByKey(key, user, kMove, true, true, caller, record)) Fail(caller);
  if (!source.IsValid()) source = record.hParentFolder;
  const VCacheFolderInfo from = Load(ctx, caller, source, kOpen, true);
  VCacheFolderInfo to = Load(ctx, caller, target, kCreate, true);
  if (user != VPrincipals::ADMINISTRATOR_USER && record.IsCheckedOut()) ctx.Refuse(ERR_CHECKED_OUT);
  // Checked before a dated target's sub-folders are made for a move that
  // the store would refuse.
  if (PlaceIn(ctx, caller, source, document) == VDocumentPlacement::Place::None)
    ctx.Refuse(ERR_DOCUMENT_NOT_FOUND, ("hFolder=" + std::to_string(source.GetValue())).c_str());
  if (to.IsDated()) {
    VFolderHandle dated;
    caller.ClearCode();
    if (!ctx.Folders().GetDatedSubFolder(to, record.Modified, dated, caller) || !dated.IsValid()) Fail(caller);
    target = dated;
    to = Load(ctx, caller, target, kCreate, true);
  }
  caller.ClearCode();
  if (!ctx.DocumentPlacement().MoveDocument(document, source, target, caller)) Fail(caller);
  ctx.ReplyOk();
  const std::string text =
      "Перемещение документа: '" + record.DocumentName + "' из '" + from.Name + "' в '" + to.Name + "'";
  ctx.AddProtocolEntry(user, Key('P', target.GetValue(), 'D', document.GetValue()).c_str(), text.c_str(), 207);
  ctx.AddProtocolEntry(user, Key('P', source.GetValue(), 'D', document.GetValue()).c_str(), text.c_str(), 207);
  ctx.MemoryCache().InvalidateFolder(source);
  ctx.MemoryCache().InvalidateFolder(target);
  ctx.MemoryCache().InvalidateDocument(document);
}

void CSCFolders::LinkDocument(VCommandContext& ctx) {
  const VDocumentHandle document = ReadDocument(ctx);
  const VFolderHandle folder = ReadFolder(ctx);
  if (document.GetValue() == 0) ctx.Refuse(ERR_DOCUMENT_NOT_FOUND);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VCacheDocumentInfo record;
  if (!LoadVersion(ctx, caller, document, 0, record)) Fail(caller);
  RequireRights(ctx, caller, record, kView);
  const VCacheFolderInfo to = Load(ctx, caller, folder, kCreate, true);
  // Nothing is linked into a system folder, and a
  // folder shows a document once.
  if ((to.Type & VCacheFolderInfo::FOLDER_TYPE_SYSTEM) != 0) ctx.Refuse(ERR_ACCESS_DENIED);
  if (PlaceIn(ctx, caller, folder, document) != VDocumentPlacement::Place::None)
    ctx.Refuse(ERR_ALREADY_IN_FOLDER);
  caller.ClearCode();
  if (!ctx.DocumentPlacement().LinkDocument(folder, document, caller)) Fail(caller);
  ctx.MemoryCache().InvalidateFolder(folder);
  ctx.ReplyOk();
}
