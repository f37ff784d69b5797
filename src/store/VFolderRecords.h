#pragma once
// VFolderRecords: folder records as the rest of the server loads them: from
// the cache manager's folder cache, else from the database (then cached),
// with the folder right check; and what a record answers by looking up the
// tree or into a folder: a user's working directory (own or inherited), a
// subfolder or a document by name, and the folder whose registration-number
// counter governs the folder (the counters themselves are the folder
// store's, VFolderDB::GetRegNum and SetRegNum).
//
// Walks up the tree follow home parents and stop after kMaxDepth folders or
// at a folder met before, so a damaged tree cannot make them endless.
//
// Reports go to the caller (VFolderCaller); a database failure is reported
// as type 5, number 1, and the operation fails.
//
// Thread rules: every operation may run on any thread at once; the objects
// given must outlive this one.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ErrorCodes.h"
#include "cache/VCacheFolderInfo.h"
#include "store/VFolderCaller.h"
#include "store/VSecuredObjects.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"
#include "wire/VWorkingDir.h"

class VDB;
class VSecurityChecks;
class VSQLString;

class VFolderRecords {
 public:
  static constexpr int kMaxDepth = 1000;
  // Rights masks the loads pass.
  static constexpr std::int32_t RIGHTS_VIEW = 8;
  static constexpr std::int32_t RIGHTS_OPEN = 24;

  VFolderRecords(VDB& db, VServerMemoryCache& cache, VSecurityChecks& checks);
  VFolderRecords(const VFolderRecords&) = delete;
  VFolderRecords& operator=(const VFolderRecords&) = delete;

  // The root folder's name: the server's "Server name" setting (set at
  // start-up; while empty, the root's row names it).
  void SetServerName(const std::string& name);

  // The folder's record from the cache or the database (read twice before
  // giving up), then, with `rights` not 0, the right check for `user`
  // (refusals reported only with `report`). A failure answers
  // caller.Failed(): reported already (a refusal not reported reads 600).
  VStoreResult Load(const VFolderHandle& folder, std::int32_t user, std::int32_t rights, bool report,
                    VFolderCaller& caller, VCacheFolderInfo& out);
  // The record from the database alone (one statement), not cached.
  VStoreResult LoadFromDB(const VFolderHandle& folder, VFolderCaller& caller, VCacheFolderInfo& out);

  // A subfolder or folder link as a listing reads it: its record and the
  // listing user's own working-directory row of it (empty when it has none).
  struct Child {
    VCacheFolderInfo record;
    VWorkingDir ownDir;
    // Only the handle is known (the root, which the settings name): Load it.
    bool readAlone = false;
  };
  // Every subfolder and folder link of `parent` (links left out with
  // `excludeLinks`) ordered by name, in one statement. Records the cache
  // holds are taken from it, the others go into it, as Load does; no right
  // is checked.
  VStoreResult LoadChildren(const VFolderHandle& parent, std::int32_t user, bool excludeLinks, VFolderCaller& caller,
                            std::vector<Child>& out);
  // Documents added to a folder keep its cached record, with the count
  // raised, instead of a recount of a folder that may hold many thousands:
  // BeginAddingDocuments before the transaction that places them, and
  // DocumentsAdded with its result once it committed. A record read after
  // the change began (which may count them already) goes instead.
  std::uint64_t BeginAddingDocuments();
  void DocumentsAdded(const VFolderHandle& folder, std::int32_t count, std::uint64_t since);
  // The folder right check on a loaded record: mask 0 and the Administrator
  // pass; the type refusals; the folder's effective class.
  bool CheckRight(const VCacheFolderInfo& record, std::int32_t user, std::int32_t rights, bool report,
                  VFolderCaller& caller);
  static VSecuredObjects::Folder Secured(const VCacheFolderInfo& record);

  // The user's working directory of the folder: its own, else the nearest
  // parent's with the folder names on the way down appended after "\".
  // Results (empty ones included) are cached per folder and user. `out`
  // comes in as constructed. The root has none (success, `out` unchanged).
  // A tree too deep or looping up answers caller.Failed() too.
  VStoreResult GetWorkingDir(const VCacheFolderInfo& record, std::int32_t user, VWorkingDir& out,
                             VFolderCaller& caller);
  // `has`: the working directory GetWorkingDir gives is not empty (false
  // on failure).
  VStoreResult HasWorkingDir(const VCacheFolderInfo& record, std::int32_t user, bool& has, VFolderCaller& caller);
  // The same for a child that LoadChildren read, whose own row is known.
  VStoreResult HasWorkingDir(const Child& child, std::int32_t user, bool& has, VFolderCaller& caller);

  // A subfolder (or folder link) of the folder whose name is `name`:
  // `found` false when the database finds none (`out` unchanged); else
  // `out` is -1 when it finds only names that differ (letter case, outer
  // blanks), the handle on an exact one.
  VStoreResult FindSubFolderByName(const VCacheFolderInfo& record, const std::string& name, VFolderHandle& out,
                                   bool& found, VFolderCaller& caller);
  // A document whose home folder this is, by base name and extension (the
  // extension of `extensionSource` when given): 0 when none.
  VStoreResult FindDocumentByName(const VCacheFolderInfo& record, const std::string& fileName, VDocumentHandle& out,
                                  const char* extensionSource, VFolderCaller& caller);

  // The nearest folder at or above this one that keeps a counter; -1 when
  // none, or when a folder on the way up is gone or may not be viewed. A
  // database failure on the way fails (caller.Failed()).
  VStoreResult FindRegNumRoot(const VCacheFolderInfo& record, VFolderHandle& out, VFolderCaller& caller);

 private:
  bool ReadRecord(const VFolderHandle& folder, VFolderCaller& caller, VCacheFolderInfo& out);
  bool ReadWorkingDirRow(const VCacheFolderInfo& record, std::int32_t user, VWorkingDir& out, VFolderCaller& caller);
  // GetWorkingDir, with the record's own row given (`ownRow`) instead of read.
  bool ComposeWorkingDir(const VCacheFolderInfo& record, std::int32_t user, const VWorkingDir* ownRow,
                         VWorkingDir& out, VFolderCaller& caller);
  std::string ServerName();

  VDB& m_db;
  VServerMemoryCache& m_cache;
  VSecurityChecks& m_checks;
  std::mutex m_nameLock;        // guards m_serverName
  std::string m_serverName;     // guarded by m_nameLock
  std::mutex m_workingDirRead;  // held while a working-directory row is read
  // Held while a record read from the database is put into the cache and
  // while DocumentsAdded corrects one, with the folder generation each
  // cached record was read at.
  std::mutex m_putLock;
  std::unordered_map<std::int32_t, std::uint64_t> m_readAt;  // guarded by m_putLock
  // Puts a record read at `generation`; m_putLock held.
  void PutRead(const VCacheFolderInfo& record, std::uint64_t generation);
};
