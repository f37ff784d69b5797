/*
 * Serves the folder commands that set or read a user's working directory for a folder, read its
 * synchronization time, list the changed documents under it, and report its statistics. Each
 * handler reads the folder handle first, makes a VFolderCaller for the session user and loads the
 * folder with the right it needs through LoadFolder, which throws the caller's code or 600. Only
 * then does it ask the folder store. GetChangedDocumentInfos walks the folder's subfolders and
 * exports each document the user may open. A database failure aborts it, any other refusal only
 * skips that item, and it records a new synchro time after the reply.
 */
#include "commands/CSCWorkingFolders.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sqltypes.h>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "cache/DocumentInFolderStruct.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VSimpleArray.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VDocumentRecords.h"
#include "store/VFolderCaller.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "wire/VDocumentInfo.h"
#include "wire/VSecRights.h"
#include "wire/VURL.h"
#include "wire/VWorkingDir.h"

namespace {

// The flags are tested bit by bit: flags 5 gives 5 & 4 = 4, so each document's WorkingDir is
// filled with its folder path below the requested folder.
constexpr int32_t kPathFlag = 4;  // 115: documents carry their folder path

VFolderHandle ReadFolder(VCommandContext& ctx) {
  int32_t handle = -1;
  ctx.IO().Get(handle);
  return VFolderHandle(handle);
}

// The error of the caller's last report (a refusal not reported: 600).
[[noreturn]] void FailAsCaller(const VFolderCaller& caller) {
  throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_ACCESS_DENIED);
}

// The code is cleared first so that a code left by an earlier step cannot become this load's
// error.
VCacheFolderInfo LoadFolder(VCommandContext& ctx, VFolderCaller& caller, const VFolderHandle& folder, int32_t rights) {
  VCacheFolderInfo record;
  caller.ClearCode();
  if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), rights, true, caller, record)) FailAsCaller(caller);
  return record;
}

// "\name\name" of the folders from the document's home folder up to (not
// including) `top`; the walk ends at the root, at a folder the user may
// not view and open, or after the deepest chain a tree may have.
std::string FolderPath(VCommandContext& ctx, VFolderCaller& caller, VFolderHandle folder, const VFolderHandle& top) {
  // The path is built by prepending, so a home folder B whose parent A sits directly under top
  // gives "\A\B".
  std::string path;
  for (int depth = 0; depth < VFolderRecords::kMaxDepth; ++depth) {
    if (folder.GetValue() == top.GetValue() || !folder.IsValid() || folder.IsRoot()) break;
    VCacheFolderInfo record;
    // If an ancestor cannot be loaded, the walk stops and only the part already gathered is
    // returned, not an error.
    if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), VSecRights::kOpen, false, caller, record)) break;
    path = "\\" + std::string(record.Name) + path;
    folder = record.hParentFolder;
  }
  return path;
}

}  // namespace

void CSCWorkingFolders::SetFolderWorkingDir(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  std::string text;
  ctx.IO().GetString(text);
  // The buffer is one byte longer than the text, and trimming never lengthens it. It is then cut
  // back to the length of the C string.
  std::string path(text.size() + 1, '\0');
  TrimSpaces(path.data(), text.c_str());
  path.resize(std::strlen(path.c_str()));
  // The limit applies to the trimmed path, so blanks at the ends do not count.
  if (path.size() > VWorkingDir::kMaxPathChars) ctx.Refuse(ERR_BAD_FILE_PATH);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  // The load only checks that the user may open the folder; its record is not used.
  LoadFolder(ctx, caller, folder, VSecRights::kOpen);
  ctx.Require(ctx.Folders().SetWorkingDir(folder, ctx.GetUser(), path));
  ctx.ReplyOk();
}

void CSCWorkingFolders::GetFolderWorkingDir(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheFolderInfo record = LoadFolder(ctx, caller, folder, VSecRights::kView);
  VWorkingDir dir;
  // Cleared again so that a failure to read the directory reports its own code and not the load's.
  caller.ClearCode();
  if (!ctx.FolderRecords().GetWorkingDir(record, ctx.GetUser(), dir, caller)) FailAsCaller(caller);
  ctx.ReplyOk();
  ctx.IO().PutString(dir.GetPath());
}

void CSCWorkingFolders::GetSynchroTime(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheFolderInfo record = LoadFolder(ctx, caller, folder, VSecRights::kView);
  TIMESTAMP_STRUCT time{};
  caller.ClearCode();
  if (!ctx.Folders().GetSynchroTime(ctx.GetUser(), record, time, caller)) FailAsCaller(caller);
  ctx.ReplyOk();
  ctx.IO().Put(time);
}

void CSCWorkingFolders::GetChangedDocumentHandles(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  int32_t flags = 0;
  ctx.IO().Get(flags);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheFolderInfo record = LoadFolder(ctx, caller, folder, VSecRights::kOpen);
  TIMESTAMP_STRUCT time{};
  caller.ClearCode();
  // Access and the synchro time are still checked, so a refused or failing folder answers its own
  // code; a folder that passes both checks answers the internal error.
  if (!ctx.Folders().GetSynchroTime(ctx.GetUser(), record, time, caller)) FailAsCaller(caller);
  // The store keeps no list of changed handles.
  throw VCommandError(ERR_INTERNAL);
}

void CSCWorkingFolders::GetChangedDocumentInfos(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  int32_t flags = 0;
  ctx.IO().Get(flags);
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  const VCacheFolderInfo top = LoadFolder(ctx, caller, folder, VSecRights::kOpen);
  TIMESTAMP_STRUCT since{};
  caller.ClearCode();
  if (!ctx.Folders().GetSynchroTime(user, top, since, caller)) FailAsCaller(caller);

  std::vector<std::int32_t> handles;
  // Only a database failure while collecting aborts the command; any other code left by the walk
  // is ignored.
  ctx.Folders().CollectSubfolderHandles(folder, handles, true, caller);
  if (caller.Code() == ERR_DATABASE) FailAsCaller(caller);
  VSimpleArray<VDocumentInfo> infos;
  for (std::int32_t handle : handles) {
    caller.ClearCode();
    VCacheFolderInfo record;
    if (!ctx.FolderRecords().Load(VFolderHandle(handle), user, 0, false, caller, record)) {
      if (caller.Code() == ERR_DATABASE) FailAsCaller(caller);
      continue;
    }
    VSimpleArray<DocumentInFolderStruct> list;
    // A folder with no documents is skipped without asking the store for its list.
    if (record.DocCount <= 0 || !ctx.Folders().GetDocumentsInFolder(record, list, user, false, caller)) {
      if (caller.Code() == ERR_DATABASE) FailAsCaller(caller);
      continue;
    }
    for (std::int32_t i = 0; i < list.GetSize(); ++i) {
      VURL key;
      key.SetDocument(list.GetAt(i)->hDocument, 0);
      VCacheDocumentInfo document;
      caller.ClearCode();
      // A document the user may not view and open is left out.
      if (!ctx.Documents().LoadByKey(key, user, VSecRights::kOpen, true, true, caller, document)) {
        if (caller.Code() == ERR_DATABASE) FailAsCaller(caller);
        continue;
      }
      VDocumentInfo info;
      // A document that loaded but cannot be exported fails the whole command instead of being
      // skipped.
      if (!ctx.Documents().ExportDocumentInfo(document, user, caller, info)) FailAsCaller(caller);
      if ((flags & kPathFlag) != 0) info.WorkingDir = FolderPath(ctx, caller, document.hParentFolder, folder);
      infos.Add(info);
    }
  }
  // The list is sent only once it is complete, so a failure partway through answers an error and
  // never a partial list.
  ctx.ReplyOk();
  infos.Put(ctx.IO());
  // Recorded once the list went out; a failure is in the log.
  caller.ClearCode();
  (void)ctx.Folders().SetSynchroTime(user, top, nullptr, caller);
}

void CSCWorkingFolders::GetFolderStatistics(VCommandContext& ctx) {
  const VFolderHandle folder = ReadFolder(ctx);
  std::string text;
  ctx.IO().GetString(text);
  // The folder is checked only after the text is read, so the request is read to its end before
  // any refusal.
  if (!folder.IsValid()) ctx.Refuse(ERR_BAD_FOLDER);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  LoadFolder(ctx, caller, folder, VSecRights::kView);
  std::string report;
  // Only an empty text asks for statistics; any other text is answered with an empty string.
  if (text.empty()) {
    VFolderDB::Statistics sums;
    caller.ClearCode();
    if (!ctx.Folders().GetFolderStatistics(folder, sums, caller)) FailAsCaller(caller);
    const double bytes = static_cast<double>(sums.bytes);
    float value = 0;
    const char* unit = "";
    // The largest unit whose quotient exceeds 1 is chosen: 3,145,728 bytes / 1,048,576 = 3.0,
    // which gives "3.0 Мб". At 1024 bytes or fewer the value stays 0 and no unit is shown.
    if (bytes / 1073741824.0 > 1) {
      value = static_cast<float>(bytes / 1073741824.0);
      unit = "Гб";
    } else if (bytes / 1048576.0 > 1) {
      value = static_cast<float>(bytes / 1048576.0);
      unit = "Мб";
    } else if (bytes / 1024.0 > 1) {
      value = static_cast<float>(bytes / 1024.0);
      unit = "Кб";
    }
    char line[256];
    std::snprintf(line, sizeof line, "Папок: %lld.\nДокументов: %lld.\nОбъем: %.1f %s\n",
                  static_cast<long long>(sums.folders), static_cast<long long>(sums.documents),
                  static_cast<double>(value), unit);
    report = line;
  }
  ctx.ReplyOk();
  ctx.IO().PutString(report);
}
