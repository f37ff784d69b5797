/*
 * Carries out folder-tree operations on the tables FolderInfo, FolderStruct, FolderWorkingDir and
 * FolderSynchroTime, and keeps the server's memory cache in step after each change. A change takes
 * key locks from m_locks on the folders it touches, runs its statements in one transaction
 * (RunChange) and then invalidates the cached records and lists that show them. Moves and links
 * also hold m_treeLock, so no two tree reshapes can check for cycles at the same time. Reads come
 * through VFolderRecords (cached records) or direct queries. Failures are reported as records to
 * the VFolderCaller and returned as caller.Failed(). Registration-number counters kept in
 * FolderInfo.RegNum are drawn and written here too.
 */
#include "store/VFolderDB.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <unordered_set>

#include "base/VEventHandler.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "base/ErrorText.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "store/VFolderRecords.h"
#include "store/VIntQuery.h"
#include "store/VSecurityChecks.h"
#include "store/VStoreResult.h"

namespace {

// Source name passed with every database failure reported here, together with the source line
// where it was caught.
constexpr char kSource[] = "Server\\dksrv\\DB\\VFoldersDB";
constexpr char kCycleText[] = "Обнаружено рекурсивное вложение папок";
constexpr char kTooDeepText[] = "Слишком большая глубина дерева папок";
// Right masks handed to the right checks: RIGHTS_VIEW when listing children or documents,
// RIGHTS_OPEN when loading a folder that is walked into.
constexpr std::int32_t RIGHTS_VIEW = 8;
constexpr std::int32_t RIGHTS_OPEN = 24;

// Detail text of a report, e.g. folder 42 gives "hFolder:42".
std::string FolderDetail(std::int32_t folder) {
  return "hFolder:" + std::to_string(folder);
}

// A statement ending in one number, e.g. Statement("DELETE FROM FolderInfo WHERE hFolder=", 7) is
// that head followed by 7.
VSQLString Statement(const char* head, long value) {
  VSQLString sql(head);
  sql.AppendLong(value);
  return sql;
}

}  // namespace

VFolderDB::VFolderDB(VDB& db, VServerMemoryCache& cache, VFolderRecords& records, VLockTables& locks,
                     VSecurityCache& securityCache, VSecurityChecks& checks)
    : m_db(db), m_cache(cache), m_records(records), m_locks(locks), m_securityCache(securityCache), m_checks(checks) {}

// A 15-bit random value (0 to 32767), from m_random when one is set, else from a per-thread
// generator seeded once from random_device, so sessions never share generator state.
int VFolderDB::Draw() {
  if (m_random) return m_random() & 0x7FFF;
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<int>(generator() & 0x7FFF);
}

// Runs every statement on one transaction's connection and commits only after all have run, so a
// failure in any of them leaves Commit unreached. Each statement's affected-row count is appended
// to `rowCounts` when one is given. A database exception is reported on `caller` with `line`, and
// false is returned.
bool VFolderDB::RunChange(const std::vector<VSQLString>& statements, VFolderCaller& caller, int line,
                          std::vector<long>* rowCounts) {
  try {
    VDBTransaction transaction(m_db);
    for (const VSQLString& sql : statements) {
      VDBStatement statement(transaction.Connection());
      statement.ExecDirect(sql);
      if (rowCounts != nullptr) rowCounts->push_back(statement.GetRowCount());
    }
    transaction.Commit();
    return true;
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, line);
    return false;
  }
}

// Drops every cached security class and right after a change in the tree or in a class, because a
// folder's or a document's effective class can come from the folders above it.
void VFolderDB::ObjectClassesChanged() {
  m_securityCache.ClearObjectClasses();
  m_cache.m_folderSecurityClassCache.Clear();
  m_cache.m_documentSecurityClassCache.Clear();
  m_cache.InvalidateSecurityRights();
}

// `exists` starts true, so an answer with no row leaves the folder counted as taken.
// NewFolderHandle then passes over that candidate rather than reuse it.
VStoreResult VFolderDB::FolderExists(const VFolderHandle& folder, bool& exists, VFolderCaller& caller) {
  exists = true;
  const VSQLString sql = Statement("SELECT COUNT(*) From FolderInfo WHERE hFolder=", folder.GetValue());
  try {
    std::int32_t count = 0;
    if (VIntQuery::ReadFirst(m_db, sql, count)) exists = count > 0;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return caller.Failed();
  }
}

// Draws a random 31-bit start: two draws, the first moved into the high 16 bits. For draws 3 and 5
// the first candidate is 3*65536+5 = 196613. After a taken candidate it tries high+1, high+2, and
// so on (196609, 196610, ...), for kMaxHandleDraws candidates in all. The value -1 is passed over.
VStoreResult VFolderDB::NewFolderHandle(VFolderHandle& out, VFolderCaller& caller) {
  std::int32_t high = Draw() << 16;
  std::int32_t candidate = high + Draw();
  for (int tries = 0; tries < kMaxHandleDraws; ++tries) {
    if (candidate != -1) {
      // A database that failed once fails the next candidate too: one
      // record of it, not one per candidate.
      bool exists = true;
      if (!FolderExists(VFolderHandle(candidate), exists, caller)) return caller.Failed();
      if (!exists) {
        out = VFolderHandle(candidate);
        return VStoreResult::Ok();
      }
    }
    candidate = ++high;
  }
  caller.Report(LOG_ERROR, "Не найден свободный номер папки", ERR_DATABASE);
  return caller.Failed();
}

// Creates a child folder of `parent` with its info row and its home FolderStruct row, and returns
// its handle in `out` (0 until it succeeds).
VStoreResult VFolderDB::CreateFolder(const VFolderHandle& parent, const std::string& name, VFolderHandle& out,
                                     std::int32_t type, VFolderCaller& caller) {
  out = VFolderHandle(0);
  // The parent stays locked for the whole creation, which FindOrCreate relies on when it looks for
  // a name first and creates it after.
  VKeyLock<VFolderHandle> parentLock(parent, 1, m_locks);
  VFolderHandle fresh;
  std::unique_ptr<VKeyLock<VFolderHandle>> freshLock;
  // The drawn handle is locked and then checked again. A handle that turned out free before the
  // lock can be taken by the time the lock is held, and such a handle is dropped and a new one
  // drawn.
  for (int tries = 0;; ++tries) {
    if (!NewFolderHandle(fresh, caller)) return caller.Failed();
    freshLock = std::make_unique<VKeyLock<VFolderHandle>>(fresh, 1, m_locks);
    // Another session may have drawn the same handle and written it meanwhile.
    bool taken = true;
    if (!FolderExists(fresh, taken, caller)) return caller.Failed();
    if (!taken) break;
    freshLock.reset();
    if (tries + 1 >= kMaxHandleDraws) {
      caller.Report(LOG_ERROR, "Не найден свободный номер папки", ERR_DATABASE);
      return caller.Failed();
    }
  }
  // The parent's record must load before anything is written, so a missing parent fails the
  // creation. Its hParentFolder is used below to invalidate the grandparent's lists.
  VCacheFolderInfo parentRecord;
  if (!m_records.Load(parent, 0, 0, false, caller, parentRecord)) return caller.Failed();

  // Both rows go in one transaction, so no info row can exist without its home place in
  // FolderStruct, and no place without its info row.
  std::vector<VSQLString> statements(2);
  VSQLString& row = statements[0];
  row.AppendText(
      "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment,Created) "
      "VALUES (");
  row.AppendLong(fresh.GetValue());
  row.AppendText(",");
  row.AppendValue(name);
  row.AppendText(",");
  row.AppendLong(type);
  row.AppendText(",");
  row.AppendLong(parent.GetValue());
  // Fixed starting values for the count limit and the security class, with the creating session's
  // user as author and an empty short comment.
  row.AppendText(",100001,0,");
  row.AppendLong(caller.User());
  row.AppendText(",'','");
  AppendSqlDateTime(row);
  row.AppendText("')");
  VSQLString& home = statements[1];
  home.AppendText("INSERT INTO FolderStruct (hFolder, hSubFolder) VALUES (");
  home.AppendLong(parent.GetValue());
  home.AppendText(",");
  home.AppendLong(fresh.GetValue());
  home.AppendText(")");
  if (!RunChange(statements, caller, __LINE__)) return caller.Failed();

  // The parent's list gains a child, the new handle may have a stale "not found" in the cache, and
  // the grandparent shows the parent's changed subfolder count.
  m_cache.InvalidateFolder(parent);
  m_cache.InvalidateFolder(fresh);
  m_cache.InvalidateFolder(parentRecord.hParentFolder);
  out = fresh;
  return VStoreResult::Ok();
}

// Deletes an empty folder and every row about it. The first Load fails for a missing folder before
// any lock is taken.
VStoreResult VFolderDB::DeleteFolder(const VFolderHandle& folder, VFolderCaller& caller) {
  VCacheFolderInfo record;
  if (!m_records.Load(folder, 0, 0, false, caller, record)) return caller.Failed();
  VKeyLock<VFolderHandle> lock(folder, 1, m_locks);
  // Under the lock, from the database: a cached record may be older.
  if (!m_records.LoadFromDB(folder, caller, record)) return caller.Failed();
  // A folder that still has children or documents is refused. The counts come from the database
  // read under the lock.
  if (record.SubFolderCount != 0 || record.DocCount != 0) {
    caller.Report(LOG_ERROR, "Нельзя удалить не пустую папку.", ERR_FOLDER_NOT_EMPTY,
                  FolderDetail(folder.GetValue()).c_str());
    return caller.Failed();
  }
  // The parents are read before the delete removes the FolderStruct rows that name them, so each
  // parent's cached info can be invalidated afterwards.
  std::vector<std::int32_t> shownIn;  // the home parent and every folder it is linked into
  if (!ShownIn(folder.GetValue(), shownIn, caller)) return caller.Failed();
  const long f = folder.GetValue();
  // The rows in FolderInfo, FolderStruct (home and links alike, as rows with the folder as child),
  // FolderWorkingDir and FolderSynchroTime go in one transaction.
  const std::vector<VSQLString> statements = {Statement("DELETE FROM FolderInfo WHERE hFolder=", f),
                                              Statement("DELETE FROM FolderStruct WHERE hSubFolder=", f),
                                              Statement("DELETE FROM FolderWorkingDir WHERE hFolder=", f),
                                              Statement("DELETE FROM FolderSynchroTime WHERE hFolder=", f)};
  if (!RunChange(statements, caller, __LINE__)) return caller.Failed();
  m_cache.InvalidateFolder(folder);
  m_cache.InvalidateFolder(record.hParentFolder);
  // Each folder that showed this one has a changed subfolder count.
  for (std::int32_t parent : shownIn) m_cache.InvalidateFolderInfo(VFolderHandle(parent));
  ObjectClassesChanged();
  return VStoreResult::Ok();
}

// Removes only a link row (AsLink=1) of `folder` under `parent`. The home row is never matched, so
// this cannot orphan a folder. When no link exists, nothing changes and success is returned.
VStoreResult VFolderDB::RemoveFolderLink(const VFolderHandle& parent, const VFolderHandle& folder,
                                         VFolderCaller& caller) {
  VSQLString sql = Statement("DELETE FROM FolderStruct WHERE hSubFolder=", folder.GetValue());
  sql.AppendText(" AND hFolder=");
  sql.AppendLong(parent.GetValue());
  sql.AppendText(" AND AsLink=1");
  VKeyLock<VFolderHandle> lock(folder, 1, m_locks);
  if (!RunChange({sql}, caller, __LINE__)) return caller.Failed();
  m_cache.InvalidateFolder(folder);
  m_cache.InvalidateFolder(parent);
  return VStoreResult::Ok();
}

// Sets name and short comment. The folder's info and its home parent's list of subfolders are
// invalidated, because that list shows the name.
VStoreResult VFolderDB::RenameFolder(const VCacheFolderInfo& folder, const std::string& name,
                                     const std::string& comment, VFolderCaller& caller) {
  VSQLString sql("UPDATE FolderInfo SET Name=");
  sql.AppendValue(name);
  sql.AppendText(", ShortComment=");
  sql.AppendValue(comment);
  sql.AppendText(" WHERE hFolder=");
  sql.AppendLong(folder.hFolder.GetValue());
  VKeyLock<VFolderHandle> lock(folder.hFolder, 1, m_locks);
  if (!RunChange({sql}, caller, __LINE__)) return caller.Failed();
  m_cache.InvalidateFolderInfo(folder.hFolder);
  m_cache.InvalidateSubFolders(&folder.hParentFolder);
  return VStoreResult::Ok();
}

// Renames with bound parameters and reports through its result rather than a caller. The cache is
// invalidated even when no row matched, and a zero row count then becomes "folder not found".
VStoreResult VFolderDB::SetFolderName(const VFolderHandle& folder, const std::string& name) {
  long changed = 0;
  try {
    VKeyLock<VFolderHandle> lock(folder, 1, m_locks);
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare("UPDATE FolderInfo SET Name=? WHERE hFolder=?");
    statement.BindText(1, name);
    statement.BindLong(2, folder.GetValue());
    statement.Execute();
    changed = statement.GetRowCount();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  // Its record and every list that shows it.
  m_cache.InvalidateFolder(folder);
  if (changed == 0) return VStoreResult(ERR_FOLDER_NOT_FOUND, std::string(), FolderDetail(folder.GetValue()));
  return VStoreResult::Ok();
}

// Reads the FolderStruct row that places `folder` under `parent`. No such row is reported as
// "folder not found" with the parent's detail, so callers also use it to confirm that the folder
// is under that parent.
VStoreResult VFolderDB::IsFolderLink(const VFolderHandle& parent, const VFolderHandle& folder, bool& isLink,
                                     VFolderCaller& caller) {
  VSQLString sql = Statement("SELECT AsLink FROM FolderStruct WHERE hFolder=", parent.GetValue());
  sql.AppendText(" AND hSubFolder=");
  sql.AppendLong(folder.GetValue());
  try {
    std::int32_t asLink = 0;
    SQLLEN indicator = 0;
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    statement.BindCol(1, SQL_C_SLONG, &asLink, 0, &indicator);
    statement.Execute();
    if (statement.Fetch() != 0) {
      const std::string text = GetErrorText(ERR_FOLDER_NOT_FOUND);
      caller.Report(LOG_ERROR, text.c_str(), ERR_FOLDER_NOT_FOUND, FolderDetail(parent.GetValue()).c_str());
      return caller.Failed();
    }
    // A NULL AsLink counts as a home place, not a link.
    isLink = indicator != SQL_NULL_DATA && asLink != 0;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return caller.Failed();
  }
}

// Appends every integer the query returns to `out`. A database failure is reported and gives
// false.
bool VFolderDB::ReadHandles(const VSQLString& sql, std::vector<std::int32_t>& out, VFolderCaller& caller) {
  try {
    VIntQuery::ReadAll(m_db, sql, out);
    return true;
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return false;
  }
}

// Every folder `folder` is placed under, its home parent and every parent that links it.
bool VFolderDB::ShownIn(std::int32_t folder, std::vector<std::int32_t>& parents, VFolderCaller& caller) {
  return ReadHandles(Statement("SELECT hFolder FROM FolderStruct WHERE hSubFolder=", folder), parents, caller);
}

// Refuses to put `folder` under `target` when `folder` is the target or lies anywhere above it.
// For example, moving A into B whose home parent is A fails in the first walk.
VStoreResult VFolderDB::CheckNoCycle(const VFolderHandle& target, const VFolderHandle& folder, VFolderCaller& caller) {
  if (target == folder) {
    caller.Report(LOG_ERROR, kCycleText, ERR_FOLDER_CYCLE, FolderDetail(target.GetValue()).c_str());
    return caller.Failed();
  }
  // The home parents above the target.
  VCacheFolderInfo record;
  if (!m_records.Load(target, 0, 0, false, caller, record)) return caller.Failed();
  // The first walk follows home parents from cached records, at most kMaxDepth steps. A chain that
  // long without reaching the root is reported as too deep.
  VFolderHandle current = record.hParentFolder;
  int depth = 0;
  while (current.IsValid() && !current.IsRoot() && depth < kMaxDepth) {
    ++depth;
    if (current == folder) {
      caller.Report(LOG_ERROR, kCycleText, ERR_FOLDER_CYCLE, FolderDetail(folder.GetValue()).c_str());
      return caller.Failed();
    }
    if (!m_records.Load(current, 0, 0, false, caller, record)) return caller.Failed();
    current = record.hParentFolder;
  }
  if (depth >= kMaxDepth) {
    caller.Report(LOG_ERROR, kTooDeepText, ERR_FOLDER_CYCLE, FolderDetail(folder.GetValue()).c_str());
    return caller.Failed();
  }
  // Every place above the target, links included, level by level.
  std::unordered_set<std::int32_t> met{target.GetValue()};
  std::vector<std::int32_t> level{target.GetValue()};
  for (int up = 0; !level.empty(); ++up) {
    if (up >= kMaxDepth) {
      caller.Report(LOG_ERROR, kTooDeepText, ERR_FOLDER_CYCLE, FolderDetail(folder.GetValue()).c_str());
      return caller.Failed();
    }
    std::vector<std::int32_t> next;
    for (std::int32_t place : level) {
      std::vector<std::int32_t> parents;
      if (!ShownIn(place, parents, caller)) return caller.Failed();
      for (std::int32_t parent : parents) {
        if (parent == folder.GetValue()) {
          caller.Report(LOG_ERROR, kCycleText, ERR_FOLDER_CYCLE, FolderDetail(folder.GetValue()).c_str());
          return caller.Failed();
        }
        if (parent != ROOT_FOLDER && met.insert(parent).second) next.push_back(parent);
      }
    }
    level.swap(next);
  }
  return VStoreResult::Ok();
}

// Moves `folder` from its place under `from` to under `to`, changing both the FolderStruct row and
// the home parent in FolderInfo in one transaction.
VStoreResult VFolderDB::MoveFolder(const VFolderHandle& folder, const VFolderHandle& from, const VFolderHandle& to,
                                   VFolderCaller& caller) {
  // The tree lock keeps a concurrent move or link from making a cycle that each cycle check alone
  // would not see.
  std::scoped_lock tree(m_treeLock);
  // The three folders are locked in ascending handle order, each once even when two of them are
  // the same folder. LinkFolder locks in the same order, so two such operations cannot each hold
  // one lock and wait for the other.
  std::vector<std::int32_t> order{folder.GetValue(), from.GetValue(), to.GetValue()};
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::vector<std::unique_ptr<VKeyLock<VFolderHandle>>> locks;
  for (std::int32_t handle : order)
    locks.push_back(std::make_unique<VKeyLock<VFolderHandle>>(VFolderHandle(handle), 1, m_locks));

  bool isLink = false;
  // Fails with "not found" when `folder` is not under `from`, before any cycle check.
  if (!IsFolderLink(from, folder, isLink, caller)) return caller.Failed();
  if (!CheckNoCycle(to, folder, caller)) return caller.Failed();
  VSQLString place = Statement("UPDATE FolderStruct SET hFolder=", to.GetValue());
  place.AppendText(" WHERE hFolder=");
  place.AppendLong(from.GetValue());
  place.AppendText(" AND hSubFolder=");
  place.AppendLong(folder.GetValue());
  VSQLString home = Statement("UPDATE FolderInfo SET hParentFolder=", to.GetValue());
  home.AppendText(" WHERE hFolder=");
  home.AppendLong(folder.GetValue());
  if (!RunChange({place, home}, caller, __LINE__)) return caller.Failed();
  m_cache.InvalidateFolderInfo(folder);
  m_cache.InvalidateFolder(from);
  m_cache.InvalidateFolder(to);
  ObjectClassesChanged();
  return VStoreResult::Ok();
}

// Adds a link row placing `folder` also under `parent`, after the same cycle check a move makes.
VStoreResult VFolderDB::LinkFolder(const VCacheFolderInfo& folder, const VCacheFolderInfo& parent,
                                   VFolderCaller& caller) {
  std::scoped_lock tree(m_treeLock);
  // The lower handle is locked first, in the order MoveFolder uses.
  const std::int32_t low = std::min(folder.hFolder.GetValue(), parent.hFolder.GetValue());
  const std::int32_t high = std::max(folder.hFolder.GetValue(), parent.hFolder.GetValue());
  VKeyLock<VFolderHandle> first(VFolderHandle(low), 1, m_locks);
  VKeyLock<VFolderHandle> second(VFolderHandle(high), 1, m_locks);
  if (!CheckNoCycle(parent.hFolder, folder.hFolder, caller)) return caller.Failed();
  VSQLString sql =
      Statement("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (", parent.hFolder.GetValue());
  sql.AppendText(",");
  sql.AppendLong(folder.hFolder.GetValue());
  sql.AppendText(",1)");
  if (!RunChange({sql}, caller, __LINE__)) return caller.Failed();
  m_cache.InvalidateFolder(folder.hFolder);
  m_cache.InvalidateFolder(parent.hFolder);
  return VStoreResult::Ok();
}

// Lists the children of `folder` that `user` may view, hidden ones left out. Only a list of a real
// user, checked for viewing and with links included, is cached per folder and user.
bool VFolderDB::GetSubfolders(const VCacheFolderInfo& folder, VSimpleArray<FolderStruct>& out, std::int32_t user,
                              bool checkView, bool excludeLinks, VFolderCaller& caller) {
  const bool cacheable = user != 0 && checkView && !excludeLinks;
  if (cacheable && m_cache.GetSubFolders(folder.hFolder, user, out)) return true;
  const FolderForUser key(folder.hFolder, user);
  VKeyLock<FolderForUser> listLock(key, 1, m_locks);
  // The cache is asked again under the folder-and-user key lock, so sessions that missed it
  // together build the list once.
  if (cacheable && m_cache.GetSubFolders(folder.hFolder, user, out)) return true;
  // A folder with no children is reported as empty and gives false. Callers test SubFolderCount
  // before calling.
  if (folder.SubFolderCount == 0) {
    caller.Report(LOG_ERROR, "Папка пуста", ERR_FOLDER_EMPTY, FolderDetail(folder.hFolder.GetValue()).c_str());
    return false;
  }
  // The generation is read before the rows and handed with the finished list to PutSubFolders.
  const std::uint64_t generation = m_cache.GetFolderGeneration();
  // The children's records come in one statement (VFolderRecords::LoadChildren).
  std::vector<VFolderRecords::Child> children;
  children.reserve(static_cast<std::size_t>(std::max(folder.SubFolderCount, 0)));
  if (!m_records.LoadChildren(folder.hFolder, user, excludeLinks, caller, children)) return false;
  // Into the caller's array, in one block for every child (an Add grows the
  // block by a few elements, and a list may hold thousands).
  VSimpleArray<FolderStruct>& list = out;
  // The array is sized for every child at once and cut back to the number listed afterwards.
  list.SetSize(static_cast<std::int32_t>(children.size()));
  std::int32_t listed = 0;
  // A child whose load or check failed for the database is no refusal: the
  // list fails (nothing cached) rather than go out without it.
  VFolderCaller noting(caller.User(), &caller);
  for (VFolderRecords::Child& child : children) {
    const VFolderHandle sub = child.record.hFolder;
    VCacheFolderInfo& record = child.record;
    {
      VKeyLock<VFolderHandle> lock(sub, 1, m_locks);
      // A child whose record came alone is loaded with the view right checked. The others came
      // with their rows and need only the right check, or no check at all when checkView is false.
      const bool shown = child.readAlone
                             ? static_cast<bool>(m_records.Load(sub, user, checkView ? RIGHTS_VIEW : 0, false, noting,
                                                                record))
                             : !checkView || m_records.CheckRight(record, user, RIGHTS_VIEW, false, noting);
      if (!shown) {
        if (noting.Code() == ERR_DATABASE) return false;
        continue;
      }
    }
    // A hidden folder is never listed, whatever the rights.
    if ((record.Type & VCacheFolderInfo::FOLDER_TYPE_HIDDEN) != 0) continue;
    // A working directory that cannot be read (reported) lists the folder
    // without one.
    bool hasDir = false;
    // The result is ignored: a failure has already been reported, and the folder is listed with
    // hasDir false.
    if (user != 0) static_cast<void>(m_records.HasWorkingDir(child, user, hasDir, caller));
    FolderStruct element;
    record.ExportFolderStruct(element, hasDir);
    *list.GetAt(listed++) = element;
  }
  list.SetSize(listed);
  if (cacheable) m_cache.PutSubFolders(folder.hFolder, user, list, generation);
  return true;
}

// Lists the handles of the documents placed in `folder`, by document name. A folder with DocCount
// 0 is reported as empty.
VStoreResult VFolderDB::GetDocumentsInFolder(const VCacheFolderInfo& folder, VSimpleArray<DocumentInFolderStruct>& out,
                                             std::int32_t user, bool checkRights, VFolderCaller& caller) {
  if (folder.DocCount == 0) {
    caller.Report(LOG_ERROR, nullptr, ERR_FOLDER_EMPTY);
    return caller.Failed();
  }
  // Every list but user 0's is checked for its user, so the key says what it holds.
  const bool check = user != 0 || checkRights;
  const bool cacheable = !(user == 0 && checkRights);
  if (cacheable && m_cache.GetFolderDocuments(folder.hFolder, user, out)) return VStoreResult::Ok();
  VKeyLock<VFolderHandle> lock(folder.hFolder, 1, m_locks);
  // Asked again under the folder lock, so concurrent misses read the rows once.
  if (cacheable && m_cache.GetFolderDocuments(folder.hFolder, user, out)) return VStoreResult::Ok();
  const std::uint64_t generation = m_cache.GetFolderGeneration();
  // Each document's own class and home folder come with its handle, so the
  // checks below read no row of their own (one statement for the folder
  // however many documents it shows; the document-class cache is filled
  // from them as a check that read the row would fill it).
  const std::uint64_t classGeneration = m_checks.ClassGeneration();
  VSQLString sql(
      "SELECT DocStruct.hDocument, DocumentInfo.hSecurity, DocumentInfo.hParentFolder FROM DocStruct,DocumentInfo "
      "WHERE DocStruct.hDocument=DocumentInfo.hDocument AND DocStruct.hFolder=");
  sql.AppendLong(folder.hFolder.GetValue());
  sql.AppendText(" ORDER BY DocumentInfo.DocumentName ASC");
  std::vector<VSecuredObjects::Document> rows;
  try {
    VDBStatement st(m_db.GetConnection());
    VSecuredObjects::Document row;
    st.BindCol(1, SQL_C_SLONG, &row.hDocument, 0);
    st.BindCol(2, SQL_C_SLONG, &row.hSecurity, 0);
    st.BindCol(3, SQL_C_SLONG, &row.hParentFolder, 0);
    st.ExecDirect(sql.c_str());
    for (;;) {
      // A NULL leaves its buffer as it was: every row starts afresh.
      row = VSecuredObjects::Document();
      if (st.Fetch() != 0) break;
      rows.push_back(row);
    }
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return caller.Failed();
  }
  VSimpleArray<DocumentInFolderStruct> list;
  // A check whose read failed for the database is no refusal: the list
  // fails (nothing cached) rather than go out without the document.
  VFolderCaller noting(caller.User(), &caller);
  for (const VSecuredObjects::Document& row : rows) {
    if (check) {
      // The class and home folder read with the row are handed to the checks under the class
      // generation taken before the query.
      m_checks.StoreDocumentSecurity(row, classGeneration);
      if (!m_checks.CheckReadDocumentRight(row, user, RIGHTS_VIEW, false, &noting)) {
        if (noting.Code() == ERR_DATABASE) return noting.Failed();
        continue;
      }
    }
    list.Add(DocumentInFolderStruct{VDocumentHandle(row.hDocument)});
  }
  // `out` is written only when the whole list succeeded.
  out = list;
  if (cacheable) m_cache.PutFolderDocuments(folder.hFolder, user, list, generation);
  return VStoreResult::Ok();
}

// Succeeds only when `user` holds `rights` on every document and every folder below `folder`, and,
// for ROND, no document's current version is checked out.
VStoreResult VFolderDB::CheckSubtreeRights(const VCacheFolderInfo& folder, std::int32_t user, std::int32_t rights,
                                           VFolderCaller& caller) {
  std::vector<std::int32_t> path;
  if (!SubtreeRights(folder, user, rights, caller, path, 0)) return caller.Failed();
  return VStoreResult::Ok();
}

// A depth-first walk. `path` holds the folders on the way down, and `depth` stops the walk at
// kMaxDepth with a too-deep report.
bool VFolderDB::SubtreeRights(const VCacheFolderInfo& folder, std::int32_t user, std::int32_t rights,
                              VFolderCaller& caller, std::vector<std::int32_t>& path, int depth) {
  if (depth >= kMaxDepth) {
    caller.Report(LOG_ERROR, kTooDeepText, ERR_FOLDER_CYCLE, FolderDetail(folder.hFolder.GetValue()).c_str());
    return false;
  }
  VSimpleArray<DocumentInFolderStruct> documents;
  // Documents are listed unchecked (user 0) because each one is checked for `user` itself below.
  if (folder.DocCount > 0 && GetDocumentsInFolder(folder, documents, 0, false, caller)) {
    for (std::int32_t i = 0; i < documents.GetSize(); ++i) {
      const std::int32_t document = documents.GetAt(i)->hDocument.GetValue();
      // A card without a version is a document too: its row is found, and
      // nobody keeps a version it does not have.
      VSQLString sql(
          "SELECT COALESCE(SubVersion.hKeeper,0) FROM DocumentInfo LEFT JOIN SubVersion ON "
          "SubVersion.hDocument=DocumentInfo.hDocument AND SubVersion.hSubVersion=DocumentInfo.hCurrentSubVersion "
          "WHERE DocumentInfo.hDocument=");
      sql.AppendLong(document);
      std::int32_t keeper = 0;
      try {
        if (!VIntQuery::ReadFirst(m_db, sql, keeper)) {
          caller.Report(LOG_ERROR, nullptr, ERR_DOCUMENT_ROW_MISSING, sql.c_str());
          return false;
        }
      } catch (const MyDBException& error) {
        VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
        return false;
      }
      // The check reports nothing itself, so the refusal is reported here quietly as access
      // denied.
      if (!m_checks.CheckDocumentRight(VDocumentHandle(document), user, rights, nullptr)) {
        caller.Report(LOG_QUIET, nullptr, ERR_ACCESS_DENIED);
        return false;
      }
      // With the ROND bit asked, a document whose current version has a keeper (not 0) stops the
      // walk as checked out. A document with no version has keeper 0 from the COALESCE.
      if ((rights & ROND) != 0 && keeper != 0) {
        caller.Report(LOG_ERROR, nullptr, ERR_CHECKED_OUT);
        return false;
      }
    }
  }
  VSimpleArray<FolderStruct> subfolders;
  // Children are listed unchecked with links included. Each child's record is then loaded with
  // `rights` checked for `user`.
  if (folder.SubFolderCount != 0 && GetSubfolders(folder, subfolders, 0, false, false, caller)) {
    path.push_back(folder.hFolder.GetValue());
    for (std::int32_t i = 0; i < subfolders.GetSize(); ++i) {
      const VFolderHandle sub = subfolders.GetAt(i)->hFolder;
      // A link back to a folder on the way down is being checked already.
      if (std::find(path.begin(), path.end(), sub.GetValue()) != path.end()) continue;
      VCacheFolderInfo record;
      if (!m_records.Load(sub, user, rights, false, caller, record)) {
        // A load refused without a reported number is given access denied, so Failed() carries a
        // reason.
        if (caller.Code() == 0) caller.Report(LOG_QUIET, nullptr, ERR_ACCESS_DENIED);
        return false;
      }
      if (!SubtreeRights(record, user, rights, caller, path, depth + 1)) return false;
    }
    // The folder leaves the path once all its children are checked, so a sibling branch may pass
    // through it again.
    path.pop_back();
  }
  return true;
}

// Sets the folder's own security class. Because classes reach below, every cached class and right
// is dropped afterwards.
VStoreResult VFolderDB::SetFolderSecurity(const VFolderHandle& folder, std::int32_t securityClass,
                                          VFolderCaller& caller) {
  VSQLString sql = Statement("UPDATE FolderInfo SET hSecurity=", securityClass);
  sql.AppendText(" WHERE hFolder=");
  sql.AppendLong(folder.GetValue());
  VKeyLock<VFolderHandle> lock(folder, 1, m_locks);
  if (!RunChange({sql}, caller, __LINE__)) return caller.Failed();
  m_cache.InvalidateFolder(folder);
  ObjectClassesChanged();
  return VStoreResult::Ok();
}

// Runs on the caller's transaction. Exceptions reach the caller, and no cache is invalidated here.
void VFolderDB::SetFolderSecurityOn(VDBTransaction& transaction, const VFolderHandle& folder,
                                    std::int32_t securityClass) {
  VDBStatement statement(transaction.Connection());
  statement.Prepare("UPDATE FolderInfo SET hSecurity=? WHERE hFolder=?");
  statement.BindLong(1, securityClass);
  statement.BindLong(2, folder.GetValue());
  statement.Execute();
}

// Sets hSecurity to 0 on every direct child of `folder`, home children and linked ones alike,
// except `keep`. It runs on the caller's transaction, like SetFolderSecurityOn.
void VFolderDB::ClearSubfolderSecurityOn(VDBTransaction& transaction, const VFolderHandle& folder,
                                         const VFolderHandle& keep) {
  // Plain columns in SET and a subquery over another table: a form that
  // SQLite and PostgreSQL both run.
  VDBStatement statement(transaction.Connection());
  statement.Prepare(
      "UPDATE FolderInfo SET hSecurity=0 WHERE hFolder IN "
      "(SELECT hSubFolder FROM FolderStruct WHERE hFolder=? AND hSubFolder<>?)");
  statement.BindLong(1, folder.GetValue());
  statement.BindLong(2, keep.GetValue());
  statement.Execute();
}

// Writes the folder type with the in-memory bits removed, e.g. a type carrying
// FOLDER_TYPE_WORKING_DIR is stored without it.
VStoreResult VFolderDB::SetFolderType(const VFolderHandle& folder, std::int32_t type, VFolderCaller& caller) {
  // The bits that exist only in memory or on the wire are never stored.
  type &= ~(VCacheFolderInfo::FOLDER_TYPE_OWN_SECURITY | VCacheFolderInfo::FOLDER_TYPE_WORKING_DIR);
  VSQLString sql = Statement("UPDATE FolderInfo SET Type=", type);
  sql.AppendText(" WHERE hFolder=");
  sql.AppendLong(folder.GetValue());
  VKeyLock<VFolderHandle> lock(folder, 1, m_locks);
  if (!RunChange({sql}, caller, __LINE__)) return caller.Failed();
  // The type shows in the lists of every folder that shows this one.
  m_cache.InvalidateFolder(folder);
  return VStoreResult::Ok();
}

// Replaces the user's working directory of the folder, delete then insert in one transaction, so
// at most one row per folder and user exists after it.
VStoreResult VFolderDB::SetWorkingDir(const VFolderHandle& folder, std::int32_t user, const std::string& path) {
  try {
    VDBTransaction tx(m_db);
    {
      VDBStatement remove(tx.Connection());
      remove.Prepare("DELETE FROM FolderWorkingDir WHERE hFolder=? AND hUser=?");
      remove.BindLong(1, folder.GetValue());
      remove.BindLong(2, user);
      remove.Execute();
    }
    {
      VSQLString insert("INSERT INTO FolderWorkingDir (hFolder,hUser,Type,path) VALUES (");
      insert.AppendLong(folder.GetValue());
      insert.AppendText(",");
      insert.AppendLong(user);
      insert.AppendText(",0,");
      insert.AppendValue(path);
      insert.AppendText(")");
      VDBStatement(tx.Connection()).ExecDirect(insert);
    }
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  // The folder, the cached working directories and then the whole cache are cleared, and only
  // after the commit.
  m_cache.InvalidateFolder(folder);
  m_cache.ClearWorkingDirs();
  m_cache.ClearAll();
  return VStoreResult::Ok();
}

// Reads the user's last synchronisation time. With no row or a NULL value, `out` stays all zero
// and the result is still success.
VStoreResult VFolderDB::GetSynchroTime(std::int32_t user, const VCacheFolderInfo& folder, TIMESTAMP_STRUCT& out,
                                       VFolderCaller& caller) {
  out = TIMESTAMP_STRUCT{};
  VSQLString sql = Statement("SELECT SynchroTime FROM FolderSynchroTime WHERE hFolder=", folder.hFolder.GetValue());
  sql.AppendText(" AND hUser=");
  sql.AppendLong(user);
  try {
    TIMESTAMP_STRUCT time{};
    SQLLEN indicator = 0;
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    statement.BindCol(1, SQL_C_TIMESTAMP, &time, 0, &indicator);
    statement.Execute();
    // Fetch returning 0 means a row was read.
    if (statement.Fetch() == 0 && indicator != SQL_NULL_DATA) out = time;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return caller.Failed();
  }
}

// Replaces the row in one transaction. A null `time` stores the current date and time.
VStoreResult VFolderDB::SetSynchroTime(std::int32_t user, const VCacheFolderInfo& folder, const TIMESTAMP_STRUCT* time,
                                       VFolderCaller& caller) {
  VSQLString remove = Statement("DELETE FROM FolderSynchroTime WHERE hFolder=", folder.hFolder.GetValue());
  remove.AppendText(" AND hUser=");
  remove.AppendLong(user);
  VSQLString insert("INSERT INTO FolderSynchroTime (SynchroTime,hFolder,hUser) VALUES('");
  if (time != nullptr) {
    AppendSqlTimestamp(insert, *time);
  } else {
    AppendSqlDateTime(insert);
  }
  insert.AppendText("',");
  insert.AppendLong(folder.hFolder.GetValue());
  insert.AppendText(",");
  insert.AppendLong(user);
  insert.AppendText(")");
  if (!RunChange({remove, insert}, caller, __LINE__)) return caller.Failed();
  return VStoreResult::Ok();
}

// Collects `folder` and every folder below it that the session's user may open, each handle once.
void VFolderDB::CollectSubfolderHandles(const VFolderHandle& folder, std::vector<std::int32_t>& out, bool checkView,
                                        VFolderCaller& caller) {
  Collect(folder, out, checkView, caller, 0);
}

// The handle is added before its record is loaded, so a folder that fails to load is still in
// `out`, only without its children. The view check applies to the first level only, since the
// recursion passes false.
void VFolderDB::Collect(const VFolderHandle& folder, std::vector<std::int32_t>& out, bool checkView,
                        VFolderCaller& caller, int depth) {
  out.push_back(folder.GetValue());
  if (depth >= kMaxDepth) return;
  VCacheFolderInfo record;
  if (!m_records.Load(folder, caller.User(), RIGHTS_OPEN, false, caller, record)) return;
  VSimpleArray<FolderStruct> list;
  if (record.SubFolderCount == 0 || !GetSubfolders(record, list, caller.User(), checkView, false, caller)) return;
  for (std::int32_t i = 0; i < list.GetSize(); ++i) {
    const VFolderHandle sub = list.GetAt(i)->hFolder;
    // A folder shown twice (a link) is collected once.
    if (std::find(out.begin(), out.end(), sub.GetValue()) != out.end()) continue;
    // Recursion depth is bounded by kMaxDepth. The search through `out` keeps a folder reached by
    // a link from being walked twice.
    Collect(sub, out, false, caller, depth + 1);
  }
}

// Adds up subfolders, documents and bytes of current versions for `folder` and every folder below
// it, each folder counted once.
VStoreResult VFolderDB::GetFolderStatistics(const VFolderHandle& folder, Statistics& sums, VFolderCaller& caller) {
  std::vector<std::int32_t> visited;
  if (!Statistic(folder, sums, caller, visited, 0)) return caller.Failed();
  return VStoreResult::Ok();
}

bool VFolderDB::Statistic(const VFolderHandle& folder, Statistics& sums, VFolderCaller& caller,
                          std::vector<std::int32_t>& visited, int depth) {
  // A folder already visited, or past kMaxDepth, adds nothing and does not fail the sums.
  if (depth >= kMaxDepth || std::find(visited.begin(), visited.end(), folder.GetValue()) != visited.end()) return true;
  visited.push_back(folder.GetValue());
  VCacheFolderInfo record;
  // A folder gone meanwhile adds nothing; a failed database fails the sums.
  const VStoreResult loaded = m_records.Load(folder, 0, 0, false, caller, record);
  // A Load that failed for any reason but the database gives true with nothing added. A database
  // failure gives false.
  if (!loaded) return !loaded.IsDatabaseFailure();
  VSimpleArray<FolderStruct> list;
  if (record.SubFolderCount != 0) {
    if (GetSubfolders(record, list, 0, false, false, caller)) {
      for (std::int32_t i = 0; i < list.GetSize(); ++i)
        if (!Statistic(list.GetAt(i)->hFolder, sums, caller, visited, depth + 1)) return false;
    } else if (caller.Code() == ERR_DATABASE) {
      return false;
    }
  }
  // The record's counts, which include links placed here.
  sums.folders += record.SubFolderCount;
  sums.documents += record.DocCount;
  // The bytes are the current version sizes of documents whose home folder is this one. A folder
  // without such documents gives a NULL sum and adds nothing.
  VSQLString sql(
      "SELECT SUM(SubVersion.SubVersionFileSize) FROM DocumentInfo, SubVersion WHERE DocumentInfo.hParentFolder=");
  sql.AppendLong(folder.GetValue());
  sql.AppendText(
      " AND DocumentInfo.hDocument=SubVersion.hDocument AND DocumentInfo.hCurrentSubVersion=SubVersion.hSubVersion");
  try {
    std::int64_t bytes = 0;
    SQLLEN indicator = 0;
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    statement.BindCol(1, SQL_C_SBIGINT, &bytes, 0, &indicator);
    statement.Execute();
    if (statement.Fetch() == 0 && indicator != SQL_NULL_DATA) sums.bytes += bytes;
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return false;
  }
  return true;
}

// Runs `action` under the tree lock when `folder` lies in the trash, found by walking home parents
// as stored. `ran` tells whether it ran.
VStoreResult VFolderDB::WhileInTrash(const VFolderHandle& folder, const std::function<void()>& action, bool& ran) {
  ran = false;
  std::scoped_lock tree(m_treeLock);
  std::int32_t current = folder.GetValue();
  try {
    // Home parents as the database has them: a cached record may be older.
    for (int depth = 0; depth <= kMaxDepth; ++depth) {
      if (current == TRASH_FOLDER) {
        action();
        ran = true;
        return VStoreResult::Ok();
      }
      if (current == ROOT_FOLDER || current == -1) break;
      std::int32_t parent = -1;
      if (!VIntQuery::ReadFirst(m_db, Statement("SELECT hParentFolder FROM FolderInfo WHERE hFolder=", current),
                                parent))
        break;
      current = parent;
    }
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

// Returns the child of `parent` named `name`, creating it when there is none. Handles created are
// appended to `created` when it is given.
bool VFolderDB::FindOrCreate(const VCacheFolderInfo& parent, const std::string& name, VFolderHandle& out,
                             VFolderCaller& caller, std::vector<VFolderHandle>* created) {
  // Held over the search and the creation: one folder of the name is made
  // however many sessions file into it at once.
  VKeyLock<VFolderHandle> lock(parent.hFolder, 1, m_locks);
  VFolderHandle found;
  bool any = false;
  // A search the database failed is no answer: it must not make a second
  // folder of the name.
  if (!m_records.FindSubFolderByName(parent, name, found, any, caller)) return false;
  // A search that found a name but no valid handle counts as not found.
  if (any && found.IsValid()) {
    out = found;
    return true;
  }
  if (!CreateFolder(parent.hFolder, name, out, 0, caller)) return false;
  if (created != nullptr) created->push_back(out);
  return true;
}

// Finds or creates the dated folders below `folder` for `date`: year, then month under it, then
// day under that, as far as the folder's type asks. `result` stays -1 for a folder that is not
// dated.
VStoreResult VFolderDB::GetDatedSubFolder(const VCacheFolderInfo& folder, const TIMESTAMP_STRUCT& date,
                                          VFolderHandle& result, VFolderCaller& caller,
                                          std::vector<VFolderHandle>* created) {
  result = VFolderHandle(-1);
  if (!folder.IsDated()) return VStoreResult::Ok();
  // The day type implies the month level: for a day-dated folder and 2024-01-31, three folders are
  // looked up or made, for 2024, January 2024 and 31 January 2024.
  const bool month =
      (folder.Type & (VCacheFolderInfo::FOLDER_TYPE_DATED_DAY | VCacheFolderInfo::FOLDER_TYPE_DATED_MONTH)) != 0;
  const bool day = (folder.Type & VCacheFolderInfo::FOLDER_TYPE_DATED_DAY) != 0;
  // The month names the folders: a month outside 1 to 12 names nothing.
  if (date.year < 1 || date.year > 9999 || (month && (date.month < 1 || date.month > 12)) ||
      (day && (date.day < 1 || date.day > 31))) {
    caller.Report(LOG_ERROR, nullptr, ERR_BAD_DATE);
    return caller.Failed();
  }
  // The month names come from GetMonthName and GetMonthNameGenitive, so the buffer is sized beyond
  // the digits alone.
  char name[96];
  std::snprintf(name, sizeof name, "%04d г.", static_cast<int>(date.year));
  VFolderHandle current;
  if (!FindOrCreate(folder, name, current, caller, created)) return caller.Failed();
  if (month) {
    VCacheFolderInfo year;
    if (!m_records.Load(current, caller.User(), RIGHTS_OPEN, true, caller, year)) return caller.Failed();
    std::snprintf(name, sizeof name, "%s %04d г.", GetMonthName(date.month), static_cast<int>(date.year));
    if (!FindOrCreate(year, name, current, caller, created)) return caller.Failed();
  }
  if (day) {
    VCacheFolderInfo monthFolder;
    if (!m_records.Load(current, caller.User(), RIGHTS_OPEN, true, caller, monthFolder)) return caller.Failed();
    std::snprintf(name, sizeof name, "%02d %s %04d г.", static_cast<int>(date.day), GetMonthNameGenitive(date.month),
                  static_cast<int>(date.year));
    if (!FindOrCreate(monthFolder, name, current, caller, created)) return caller.Failed();
  }
  result = current;
  return VStoreResult::Ok();
}

// Draws the next registration number from the counter folder FindRegNumRoot gives. With no counter
// folder, `text` stays empty and the result is success.
VStoreResult VFolderDB::GetRegNum(const VCacheFolderInfo& record, std::string& text, VFolderCaller& caller) {
  text.clear();
  VFolderHandle root;
  if (!m_records.FindRegNumRoot(record, root, caller)) return caller.Failed();
  if (!root.IsValid()) return VStoreResult::Ok();
  std::int64_t number = 0;
  const VStoreResult drawn = DrawRegNum(root, number);
  if (!drawn) {
    drawn.ReportTo(caller, kSource, __LINE__);
    return caller.Failed();
  }
  // DrawRegNum gives 0 when no counter row was read, and `text` then stays empty.
  if (number > 0) text = std::to_string(number);  // else the counter folder is gone
  return VStoreResult::Ok();
}

// The number a registration text stands for, or -1 when its digits exceed the int32 range.
std::int64_t VFolderDB::ParseRegNum(const std::string& text) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  auto digitsValue = [&](std::size_t from, std::size_t to) -> std::int64_t {
    std::int64_t value = 0;
    for (std::size_t i = from; i < to; ++i) {
      value = value * 10 + (text[i] - '0');
      if (value > kLimit) return -1;
    }
    return value;
  };
  // Leading blanks, an optional sign, digits.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // A leading sign counts only when it comes right before the leading digits.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t end = i;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  std::int64_t value = digitsValue(i, end);
  if (value < 0) return -1;
  if (negative) value = -value;
  // Leading digits win: "12abc" gives 12, and "-5" gives 0 since negatives clamp to 0. With no
  // nonzero leading value, the trailing digits are taken: "abc12" gives 12, and "" gives 0.
  if (value != 0) return value < 0 ? 0 : value;
  // Else the trailing run of digits.
  std::size_t start = text.size();
  while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
  return digitsValue(start, text.size());
}

// Writes a registration number to the counter only when it is above the stored one, so a number
// typed in never lowers the counter. Text over the int32 range is reported as a bad number.
VStoreResult VFolderDB::SetRegNum(const VCacheFolderInfo& record, const std::string& text, VFolderCaller& caller) {
  VFolderHandle root;
  if (!m_records.FindRegNumRoot(record, root, caller)) return caller.Failed();
  if (!root.IsValid()) return VStoreResult::Ok();
  const std::int64_t number = ParseRegNum(text);
  if (number < 0) {
    caller.Report(LOG_ERROR, nullptr, ERR_BAD_NUMBER, text.c_str());
    return caller.Failed();
  }
  const VStoreResult written = WriteRegNum(root, number, true);
  if (!written) {
    written.ReportTo(caller, kSource, __LINE__);
    return caller.Failed();
  }
  return VStoreResult::Ok();
}

// Raises the counter by one (NULL counts as 0) and reads it back in one transaction. For a stored
// 41, `number` becomes 42. A counter row that cannot be read back gives 0.
VStoreResult VFolderDB::DrawRegNum(const VFolderHandle& counter, std::int64_t& number) {
  number = 0;
  VSQLString raise("UPDATE FolderInfo SET RegNum=COALESCE(RegNum,0)+1 WHERE hFolder=");
  raise.AppendLong(counter.GetValue());
  VSQLString read("SELECT RegNum FROM FolderInfo WHERE hFolder=");
  read.AppendLong(counter.GetValue());
  try {
    // The key lock serialises the server's own sessions (which may share one
    // connection); the transaction holds the row against other connections.
    VKeyLock<VFolderHandle> lock(counter, 1, m_locks);
    VDBTransaction transaction(m_db);
    {
      VDBStatement statement(transaction.Connection());
      statement.ExecDirect(raise);
    }
    {
      VDBStatement statement(transaction.Connection());
      statement.Prepare(read);
      statement.BindCol(1, SQL_C_SBIGINT, &number, 0);
      statement.Execute();
      if (statement.Fetch() != 0) number = 0;
    }
    transaction.Commit();
  } catch (const MyDBException& error) {
    number = 0;
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

// Stores `number` in the counter. With raiseOnly, the row is changed only when its value is NULL
// or lower, e.g. 40 over a stored 42 changes nothing. No row count is checked, so nothing changed
// is still success.
VStoreResult VFolderDB::WriteRegNum(const VFolderHandle& counter, std::int64_t number, bool raiseOnly) {
  VSQLString sql("UPDATE FolderInfo SET RegNum=");
  sql.AppendLong(static_cast<long>(number));
  sql.AppendText(" WHERE hFolder=");
  sql.AppendLong(counter.GetValue());
  if (raiseOnly) {
    sql.AppendText(" AND (RegNum IS NULL OR RegNum<");
    sql.AppendLong(static_cast<long>(number));
    sql.AppendText(")");
  }
  try {
    VKeyLock<VFolderHandle> lock(counter, 1, m_locks);
    VDBStatement statement(m_db.GetConnection());
    statement.ExecDirect(sql);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}
