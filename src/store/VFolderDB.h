#pragma once
// VFolderDB: the folder tree in the database: FolderInfo (one row per
// folder), FolderStruct (one row per place a folder is shown: its home row,
// AsLink 0, and its links, AsLink 1), FolderSynchroTime, FolderWorkingDir. It creates, renames,
// moves, links and deletes folders, lists subfolders and documents per user,
// checks a subtree's rights, refuses changes that would close a cycle, keeps
// synchronisation times, finds or creates dated subfolders and sums subtree
// statistics.
//
// Every change runs its statements in one transaction: it happens whole or
// not at all. After it commits, the change invalidates what the caches hold
// of it (the cache manager's folder cascade, and the security cache's
// effective classes when a folder's class or parent changed).
//
// Locks: a change takes the key locks of the folders it touches. Moves and
// links also hold the store's tree lock, so the cycle check and the change
// form one step (two moves at once cannot close a cycle between them), and
// take their key locks in handle order. The trash cleaner holds the same
// lock while it decides that a folder is in the trash and destroys what it
// holds (WhileInTrash), so a folder taken out of the trash meanwhile loses
// nothing. Finding or creating a dated
// subfolder holds the parent's key lock over both steps, so one folder of a
// name is made however many sessions ask at once.
//
// Walks over the tree (cycle checks, subtree rights, statistics, handle
// collection) follow links as well as home rows, visit each folder once and
// stop at kMaxDepth levels: links can make the shown tree cyclic.
//
// Lists are cached per folder and user in the cache manager only in the form
// the key promises: subfolders with the view check and links, documents
// with the right check for a user (unchecked for user 0). A list built with
// other flags is neither stored nor served from the cache.
//
// Every write of FolderInfo is here (the folder records' registration
// counters too, through the two statics below).
//
// Reports go to the caller (VFolderCaller): a refusal as a record whose
// number is its code, a database failure as type 5, number 1; such an
// operation then answers caller.Failed() (a result already reported). The
// operations that take no caller report nothing: their result says it all.
//
// Thread rules: any thread at any time; the objects given must outlive this one.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "cache/DocumentInFolderStruct.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VSimpleArray.h"
#include "store/VFolderCaller.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoreResult.h"
#include "wire/FolderStruct.h"
#include "wire/VFolderHandle.h"

class VDB;
class VDBTransaction;
class VLockTables;
class VSecurityCache;
class VSecurityChecks;
class VFolderRecords;
class VSQLString;

class VFolderDB {
 public:
  static constexpr int kMaxDepth = 1000;
  // Candidates NewFolderHandle tries before it gives up.
  static constexpr int kMaxHandleDraws = 1000;
  static constexpr std::int32_t ROOT_FOLDER = 0;
  static constexpr std::int32_t TRASH_FOLDER = 4;
  static constexpr std::int32_t RONCN = 1;
  static constexpr std::int32_t ROND = 2;

  struct Statistics {
    std::int64_t folders = 0;
    std::int64_t documents = 0;
    std::int64_t bytes = 0;
  };

  // One value 0..32767 of the calling thread's generator.
  using RandomSource = std::function<int()>;

  VFolderDB(VDB& db, VServerMemoryCache& cache, VFolderRecords& records, VLockTables& locks,
            VSecurityCache& securityCache, VSecurityChecks& checks);
  VFolderDB(const VFolderDB&) = delete;
  VFolderDB& operator=(const VFolderDB&) = delete;

  void SetRandomSource(RandomSource source) { m_random = std::move(source); }

  // A new folder named `name` (as given) in `parent`, authored by the
  // caller's user; `out` is the new handle (0 on failure).
  VStoreResult CreateFolder(const VFolderHandle& parent, const std::string& name, VFolderHandle& out, std::int32_t type,
                            VFolderCaller& caller);
  // An empty folder with every row that shows it, its working directories
  // and synchronisation times; 306 when it is not empty.
  VStoreResult DeleteFolder(const VFolderHandle& folder, VFolderCaller& caller);
  // The link row of `folder` in `parent` (a home row stays).
  VStoreResult RemoveFolderLink(const VFolderHandle& parent, const VFolderHandle& folder, VFolderCaller& caller);
  VStoreResult RenameFolder(const VCacheFolderInfo& folder, const std::string& name, const std::string& comment,
                            VFolderCaller& caller);
  // Gives the folder another name (its comment stays) and drops what the
  // caches hold of it; refused (305) when it has no row.
  VStoreResult SetFolderName(const VFolderHandle& folder, const std::string& name);
  // Moves the row of `folder` in `from` to `to` and makes `to` its home
  // parent; 305 when `from` does not show it, 313 when `to` lies inside it.
  VStoreResult MoveFolder(const VFolderHandle& folder, const VFolderHandle& from, const VFolderHandle& to,
                          VFolderCaller& caller);
  // Shows `folder` also in `parent`; 313 when `parent` lies inside it.
  VStoreResult LinkFolder(const VCacheFolderInfo& folder, const VCacheFolderInfo& parent, VFolderCaller& caller);
  // 305 when `parent` does not show `folder`.
  VStoreResult IsFolderLink(const VFolderHandle& parent, const VFolderHandle& folder, bool& isLink,
                            VFolderCaller& caller);
  // A handle no folder has; a database failure ends the search.
  VStoreResult NewFolderHandle(VFolderHandle& out, VFolderCaller& caller);
  // `exists` is true also when the test fails (a handle never drawn twice).
  VStoreResult FolderExists(const VFolderHandle& folder, bool& exists, VFolderCaller& caller);
  // Refuses (313) when `folder` is `target` or lies above it through home
  // rows or links, or when `target` is kMaxDepth levels deep.
  VStoreResult CheckNoCycle(const VFolderHandle& target, const VFolderHandle& folder, VFolderCaller& caller);

  // The subfolders the user may see, by name; 309 when there are none.
  bool GetSubfolders(const VCacheFolderInfo& folder, VSimpleArray<FolderStruct>& out, std::int32_t user, bool checkView,
                     bool excludeLinks, VFolderCaller& caller);
  // The documents shown in the folder (the user may view when checked), by
  // name; 309 when the folder has none.
  VStoreResult GetDocumentsInFolder(const VCacheFolderInfo& folder, VSimpleArray<DocumentInFolderStruct>& out,
                                    std::int32_t user, bool checkRights, VFolderCaller& caller);
  // Every document and folder below passes `rights` for the user; a document
  // checked out refuses a delete (403).
  VStoreResult CheckSubtreeRights(const VCacheFolderInfo& folder, std::int32_t user, std::int32_t rights,
                                  VFolderCaller& caller);
  VStoreResult SetFolderSecurity(const VFolderHandle& folder, std::int32_t securityClass, VFolderCaller& caller);
  // The same on the caller's transaction, and every folder shown in
  // `folder` (home rows and links, `keep` excepted) made to inherit its
  // class again. They throw MyDBException; after the commit the caller
  // clears the caches (the security operations clear them all).
  void SetFolderSecurityOn(VDBTransaction& transaction, const VFolderHandle& folder, std::int32_t securityClass);
  void ClearSubfolderSecurityOn(VDBTransaction& transaction, const VFolderHandle& folder, const VFolderHandle& keep);
  // Sets the folder's type; a type that starts keeping a counter keeps the
  // counter's value (numbers given before are not given again).
  VStoreResult SetFolderType(const VFolderHandle& folder, std::int32_t type, VFolderCaller& caller);

  // The user's own working directory of the folder becomes `path` (type 0),
  // replacing the one before in one transaction; then every cached working
  // directory and list goes, since subfolders and documents inherit it.
  VStoreResult SetWorkingDir(const VFolderHandle& folder, std::int32_t user, const std::string& path);

  // The user's synchronisation time of the folder (all zero when none).
  VStoreResult GetSynchroTime(std::int32_t user, const VCacheFolderInfo& folder, TIMESTAMP_STRUCT& out,
                              VFolderCaller& caller);
  // Null: now (UTC).
  VStoreResult SetSynchroTime(std::int32_t user, const VCacheFolderInfo& folder, const TIMESTAMP_STRUCT* time,
                              VFolderCaller& caller);
  // The folder, then its subtree the caller's user may view and open.
  void CollectSubfolderHandles(const VFolderHandle& folder, std::vector<std::int32_t>& out, bool checkView,
                               VFolderCaller& caller);
  // Adds the subtree's folders, documents (placements) and bytes (current
  // versions of the documents at home in it); 64-bit sums. A folder that
  // is gone or hidden adds nothing; a database failure fails the sums.
  VStoreResult GetFolderStatistics(const VFolderHandle& folder, Statistics& sums, VFolderCaller& caller);

  // For the trash cleaner: runs `action` when `folder` is the trash or lies
  // below it through home parents as the database has them now (`ran`
  // says whether it did), holding the tree lock meanwhile, so no move or
  // link changes the answer before `action` is done. `action` may call the
  // changes that take no tree lock (DeleteFolder, RemoveFolderLink) and the
  // document store; it must not block on anything a move holds.
  VStoreResult WhileInTrash(const VFolderHandle& folder, const std::function<void()>& action, bool& ran);

  // The folder a document of `date` is filed in below a dated folder (year,
  // month, day as its type says), found or made; -1 when the folder is not
  // dated. 423 for a date whose month or day is out of range. `created`,
  // when given, receives the folders this call made, outermost first (a
  // caller whose own change then fails deletes them again, innermost first).
  VStoreResult GetDatedSubFolder(const VCacheFolderInfo& folder, const TIMESTAMP_STRUCT& date, VFolderHandle& result,
                                 VFolderCaller& caller, std::vector<VFolderHandle>* created = nullptr);

  // Registration numbers are reserved, never proposed: GetRegNum raises the
  // counter that governs the folder (VFolderRecords::FindRegNumRoot) by one
  // and returns the new value in one step (under the counter folder's key
  // lock and in one transaction), so two clients never get the same number
  // and a number once given is not given again; `text` stays empty when no
  // folder above keeps a counter (or the counter folder is gone).
  VStoreResult GetRegNum(const VCacheFolderInfo& record, std::string& text, VFolderCaller& caller);
  // Raises the governing counter to the number `text` names (its decimal
  // value, else its trailing digits); a counter already at or above it stays
  // (a number used elsewhere is never handed out later). Nothing to do
  // when no folder above keeps a counter.
  VStoreResult SetRegNum(const VCacheFolderInfo& record, const std::string& text, VFolderCaller& caller);
  // The number a registration-number text names: its leading decimal value,
  // else (0) its trailing run of digits; -1 when that does not fit 31 bits.
  static std::int64_t ParseRegNum(const std::string& text);

 private:
  // The counters (FolderInfo.RegNum), each under the counter folder's key
  // lock. DrawRegNum raises the counter by one and reads it in one
  // transaction (`number` 0 when the folder has no row); WriteRegNum sets it
  // (`raiseOnly`: only where that raises it).
  VStoreResult DrawRegNum(const VFolderHandle& counter, std::int64_t& number);
  VStoreResult WriteRegNum(const VFolderHandle& counter, std::int64_t number, bool raiseOnly);
  // The statements of one change in one transaction; false after reporting.
  bool RunChange(const std::vector<VSQLString>& statements, VFolderCaller& caller, int line,
                 std::vector<long>* rowCounts = nullptr);
  bool FindOrCreate(const VCacheFolderInfo& parent, const std::string& name, VFolderHandle& out, VFolderCaller& caller,
                    std::vector<VFolderHandle>* created);
  // The first column of every row; false after reporting a failure.
  bool ReadHandles(const VSQLString& sql, std::vector<std::int32_t>& out, VFolderCaller& caller);
  // The parents of `folder` in every row that shows it.
  bool ShownIn(std::int32_t folder, std::vector<std::int32_t>& parents, VFolderCaller& caller);
  bool SubtreeRights(const VCacheFolderInfo& folder, std::int32_t user, std::int32_t rights, VFolderCaller& caller,
                     std::vector<std::int32_t>& path, int depth);
  // False after reporting a database failure.
  bool Statistic(const VFolderHandle& folder, Statistics& sums, VFolderCaller& caller,
                 std::vector<std::int32_t>& visited, int depth);
  void Collect(const VFolderHandle& folder, std::vector<std::int32_t>& out, bool checkView, VFolderCaller& caller,
               int depth);
  // After a folder's class or home parent changed.
  void ObjectClassesChanged();
  int Draw();

  VDB& m_db;
  VServerMemoryCache& m_cache;
  VFolderRecords& m_records;
  VLockTables& m_locks;
  VSecurityCache& m_securityCache;
  VSecurityChecks& m_checks;
  RandomSource m_random;
  std::mutex m_treeLock;  // held by moves and links over their cycle check and change, and by WhileInTrash
};
