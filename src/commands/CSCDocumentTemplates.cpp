#include "commands/CSCDocumentTemplates.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/VLogRecord.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "commands/CSCAddDocument.h"
#include "commands/CSCDocumentFiles.h"
#include "commands/VDocumentRequest.h"
#include "store/VPendingFile.h"
#include "net/VIO.h"
#include "platform/FileUtils.h"
#include "platform/VFileStream.h"
#include "session/VCommandContext.h"
#include "store/VCacheUserInfo.h"
#include "store/VDocumentCards.h"
#include "store/VDocumentFiles.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentVersions.h"
#include "store/VFileAllocator.h"
#include "store/VFolderCaller.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VServerMemoryCache.h"
#include "store/VUsersDB.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentInfo.h"
#include "wire/VSecRights.h"
#include "wire/VURL.h"

namespace {

constexpr int32_t kOperation = 231;
// Of a new card's type only the client's bits are stored (the real file
// name, 0x8, 0x100, the single-version bit), and a copy is neither signed,
// nor an open task, nor resolved.
constexpr int32_t kKeptTypeBits = 0x4 | 0x8 | 0x100 | 0x20000;
// A copy is stored read-only and ready for archiving.
constexpr int32_t kStoredAttributes = 0x21;

// The dated subfolders one command made: deleted again, innermost first,
// unless the command keeps them (a folder something else was filed into
// meanwhile is not empty and stays).
class DatedFolders {
 public:
  explicit DatedFolders(VCommandContext& ctx) : m_ctx(ctx) {}
  DatedFolders(const DatedFolders&) = delete;
  DatedFolders& operator=(const DatedFolders&) = delete;
  ~DatedFolders() {
    VFolderCaller caller(m_ctx.GetUser(), &m_ctx.Reporter());
    for (auto folder = created.rbegin(); folder != created.rend(); ++folder)
      if (!m_ctx.Folders().DeleteFolder(*folder, caller)) break;
  }
  void Keep() { created.clear(); }

  std::vector<VFolderHandle> created;

 private:
  VCommandContext& m_ctx;
};

VCacheFolderInfo LoadFolder(VCommandContext& ctx, VFolderCaller& caller, const VFolderHandle& folder) {
  VCacheFolderInfo record;
  caller.ClearCode();
  if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), VSecRights::kCreateInside, true, caller, record))
    VDocumentRequest::Fail(caller);
  return record;
}

// Logs the failed copy (the target path, then the system's error number)
// and refuses with 102.
[[noreturn]] void CopyFailed(VCommandContext& ctx, const std::string& target, int error, const std::string& why) {
  const std::string text = ctx.ErrorText(ERR_TEMPLATE_COPY);
  ctx.Log(VLogRecord(LOG_ERROR, text.c_str(), ERR_TEMPLATE_COPY, target.c_str()));
  const std::string number = "GetLastError = " + std::to_string(error) + (why.empty() ? "" : " (" + why + ")");
  ctx.Log(VLogRecord(LOG_ERROR, text.c_str(), ERR_TEMPLATE_COPY, number.c_str()));
  throw VCommandError(ERR_TEMPLATE_COPY);
}

// The template's file copied to a new stored file of `name`, version 1,
// flushed and moved to its name; `file` says where it went.
void CopyTemplate(VCommandContext& ctx, const VCacheDocumentInfo& templ, const std::string& name, VPendingFile& pending,
                  VDocumentVersions::StoredFile& file) {
  const std::string& from = templ.SubVersionFile;
  uint64_t size = 0;
  if (from.empty() || !GetFileSize(from.c_str(), size)) CopyFailed(ctx, from, errno, templ.FileRefusal);
  VFileAllocator::Placement placement;
  VFileStream out;
  const auto create = [&out](const std::string& path) { return out.CreateNew(path) ? 0 : out.Error(); };
  std::string why;
  if (!pending.Place(name, 1, size, create, placement, why)) CopyFailed(ctx, name, errno, why);
  ctx.Log(VLogRecord(LOG_ERROR, ctx.ErrorText(ERR_REGNUM_IN_USE).c_str(), ERR_REGNUM_IN_USE, from.c_str()));
  ctx.Log(
      VLogRecord(LOG_ERROR, ctx.ErrorText(ERR_BAD_RESOLUTION).c_str(), ERR_BAD_RESOLUTION, placement.fullPath.c_str()));

  uint32_t crc = 0;
  uint64_t length = 0;
  if (!VPendingFile::CopyInto(from, out, crc, length, why)) CopyFailed(ctx, placement.fullPath, errno, why);
  if (!out.Sync() || !out.Close())
    CopyFailed(ctx, placement.fullPath, out.Error(), VPendingFile::DescribeError(out.Error()));
  if (!pending.MoveIntoPlace(name, 1, length, placement, why)) {
    const int error = errno;
    ctx.Require(pending.NoteFailure());
    CopyFailed(ctx, placement.fullPath, error, why);
  }
  VFileStream::SetReadOnly(placement.fullPath, true);
  file.storedPath = placement.storedPath;
  file.volumePath = placement.volumePath;
  file.size = length;
  file.crc = crc;
  file.realName = placement.storedPath;
  file.attributes = kStoredAttributes;
  file.user = ctx.GetUser();
}

}  // namespace

void CSCDocumentTemplates::CreateFromTemplate(VCommandContext& ctx) {
  const VURL key = VDocumentRequest::ReadKey(ctx);
  VDocumentInfo card = CSCAddDocument::ReadCard(ctx);
  VDocumentCards::TrimTexts(card);
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  ctx.Require(ctx.DocumentCards().CheckDocumentCard(card, user, caller));
  CSCAddDocument::CheckDuplicate(ctx, card);
  if (!key.IsValid()) ctx.Refuse(ERR_BAD_OBJECT_KEY);
  const VFolderHandle target = card.hParentFolder;
  if (target.IsRoot()) ctx.Refuse(ERR_BAD_FOLDER);

  const VCacheFolderInfo folder = LoadFolder(ctx, caller, target);
  VCacheDocumentInfo templ = VDocumentRequest::LoadByKey(ctx, caller, key, VSecRights::kView);
  VCacheUserInfo userRecord;
  caller.ClearCode();
  bool found = false;
  ctx.Require(ctx.Users().LoadUser(user, userRecord, found));
  if (!found) VDocumentRequest::Fail(caller);

  card.FileExtension = templ.FileExtension();
  card.Type &= kKeptTypeBits;

  // The copy is whole on the disk before a row names it.
  const bool withFile = templ.hSubVersion != 0;
  VPendingFile pending(ctx.FileAllocator());
  VDocumentVersions::StoredFile file;
  if (withFile) {
    // A file not found again fails the copy below, which replies.
    (void)ctx.DocumentFiles().RestoreLostFile(templ, ctx.Reporter());
    CopyTemplate(ctx, templ, card.DocumentName + card.FileExtension, pending, file);
    file.modified = card.Created;
  }

  // The card, its place, version 1 and the protocol row commit together.
  VDocumentPlacement::HandleClaim claim;
  caller.ClearCode();
  if (!ctx.DocumentPlacement().ClaimFreeHandle(claim, caller)) VDocumentRequest::Fail(caller);

  // The dated subfolders come last, just before the rows, and go again when
  // the command fails after making them.
  DatedFolders made(ctx);
  if (folder.IsDated()) {
    VFolderHandle dated(-1);
    caller.ClearCode();
    if (!ctx.Folders().GetDatedSubFolder(folder, card.Created, dated, caller, &made.created))
      VDocumentRequest::Fail(caller);
    if (dated.IsValid()) {
      LoadFolder(ctx, caller, dated);
      card.hParentFolder = dated;
    }
  }
  VDocumentPlacement::Filing filing;
  if (withFile) filing.firstVersion = &file;
  filing.protocol.user = user;
  filing.protocol.text = "Создание документа из шаблона: '" + templ.DocumentName + "'";
  filing.protocol.operation = kOperation;
  filing.protocolFolder = target;
  VDocumentHandle created(0);
  {
    // The folder stays locked while the rows are written: a folder being
    // deleted or changed meanwhile waits, and waits for it. One deleted
    // after it was read stores nothing.
    VKeyLock<VFolderHandle> folderLock(target, 1, ctx.Locks());
    const std::uint64_t addingSince = ctx.FolderRecords().BeginAddingDocuments();
    ctx.Require(ctx.DocumentPlacement().FileNewDocument(claim, card, user, filing, created, ctx.Reporter()));
    card.hDocument = created;
    made.Keep();
    pending.Keep();
    ctx.FolderRecords().DocumentsAdded(card.hParentFolder, 1, addingSince);
    ctx.MemoryCache().InvalidateDocument(created);
  }

  VURL newKey;
  newKey.SetDocument(created, 0);
  const VCacheDocumentInfo record = VDocumentRequest::LoadByKey(ctx, caller, newKey, VSecRights::kView);
  VDocumentInfo reply;
  if (!ctx.Documents().ExportDocumentInfo(record, user, caller, reply)) VDocumentRequest::Fail(caller);
  ctx.ReplyOk();
  reply.Put(ctx.IO());
  if (withFile) ctx.Objects().GetIndexingQueue().Wake();
}
