/*
 * Loads folder records for the rest of the server, and answers questions that need the folder
 * tree. Load tries the server cache first. On a miss, ReadRecord fetches a folder's row and its
 * two counts in one statement, and PutRead caches the result under m_putLock, noting the folder
 * generation it was read at. DocumentsAdded later uses that generation to decide whether a cached
 * document count can be raised in place. ComposeWorkingDir, FindRegNumRoot and the name lookups
 * walk up the parent chain through Load, or query one folder's contents. Every database failure is
 * reported to the caller and turns into caller.Failed().
 */
#include "store/VFolderRecords.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "db/MyDBException.h"
#include "base/ErrorText.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "store/VSecurityChecks.h"
#include "store/VStoreResult.h"

namespace {

// Source name passed with every database failure this file reports.
constexpr char kSource[] = "Cache\\VCacheFolderInfo";

// Narrows a count to 32 bits by saturating instead of wrapping: 3000000000 gives 2147483647, and
// -3000000000 gives INT32_MIN.
std::int32_t Clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Strips only spaces at both ends: "  ab  " gives "ab", and a text of blanks only gives an empty
// string.
std::string Trimmed(const char* text) {
  std::string value(text);
  const auto first = value.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

}  // namespace

VFolderRecords::VFolderRecords(VDB& db, VServerMemoryCache& cache, VSecurityChecks& checks)
    : m_db(db), m_cache(cache), m_checks(checks) {}

// Guarded because ReadRecord reads the name on any thread, through ServerName.
void VFolderRecords::SetServerName(const std::string& name) {
  std::scoped_lock lock(m_nameLock);
  m_serverName = name;
}

std::string VFolderRecords::ServerName() {
  std::scoped_lock lock(m_nameLock);
  return m_serverName;
}

VStoreResult VFolderRecords::Load(const VFolderHandle& folder, std::int32_t user, std::int32_t rights, bool report,
                                  VFolderCaller& caller, VCacheFolderInfo& out) {
  // A cached record is returned without touching the database; only a miss reads and then caches.
  if (!m_cache.GetFolderInfo(folder, out)) {
    // The generation is taken before the read, so a folder change that begins during the read
    // counts as later than it in DocumentsAdded.
    const std::uint64_t generation = m_cache.GetFolderGeneration();
    // The database read is tried a second time before the load fails; each failed try has already
    // reported to the caller.
    if (!LoadFromDB(folder, caller, out) && !LoadFromDB(folder, caller, out)) return caller.Failed();
    // PutRead updates m_readAt, which DocumentsAdded reads under the same lock.
    std::scoped_lock lock(m_putLock);
    PutRead(out, generation);
  }
  // With rights 0 no check runs, so an unreadable record can only fail here through the database.
  if (rights != 0 && !CheckRight(out, user, rights, report, caller)) return caller.Failed();
  return VStoreResult::Ok();
}

VStoreResult VFolderRecords::LoadFromDB(const VFolderHandle& folder, VFolderCaller& caller, VCacheFolderInfo& out) {
  // An invalid handle is refused before any statement is built.
  if (!folder.IsValid()) {
    caller.Report(LOG_ERROR, "Неверно указана папка", ERR_BAD_FOLDER);
    return caller.Failed();
  }
  try {
    if (!ReadRecord(folder, caller, out)) return caller.Failed();
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return caller.Failed();
  }
  return VStoreResult::Ok();
}

namespace {

// The columns of a folder row after its two counts, as ReadRecord and
// LoadChildren read them.
constexpr char kRecordColumns[] =
    "FolderInfo.hFolder,FolderInfo.Name,FolderInfo.hSecurity,FolderInfo.Type,FolderInfo.hParentFolder,"
    "FolderInfo.DocCountLimit,FolderInfo.hAuthor,FolderInfo.ShortComment,FolderInfo.Created";

// The buffers of one fetched folder row: the subfolder and document counts
// at `first` and `first` + 1, then (unless the archive's root is read) the
// columns of kRecordColumns.
struct RecordRow {
  // Buffers bound by Bind. nulls[i] is the indicator for column first + i, so nulls[3] belongs to
  // name and nulls[10] to created.
  std::int64_t subfolders = 0, documents = 0;
  char name[255] = {}, comment[255] = {};
  std::int32_t handle = -1, security = 0, type = 0, parent = -1, limit = 0, author = 0;
  TIMESTAMP_STRUCT created{};
  SQLLEN nulls[11] = {};

  // The two counts are always bound; the record columns are bound only when `columns` is set,
  // because the archive root's statement selects the counts alone.
  void Bind(VDBStatement& statement, int first, bool columns) {
    statement.BindCol(first, SQL_C_SBIGINT, &subfolders, 0, &nulls[0]);
    statement.BindCol(first + 1, SQL_C_SBIGINT, &documents, 0, &nulls[1]);
    if (!columns) return;
    statement.BindCol(first + 2, SQL_C_SLONG, &handle, 0, &nulls[2]);
    statement.BindCol(first + 3, SQL_C_CHAR, name, sizeof name, &nulls[3]);
    statement.BindCol(first + 4, SQL_C_SLONG, &security, 0, &nulls[4]);
    statement.BindCol(first + 5, SQL_C_SLONG, &type, 0, &nulls[5]);
    statement.BindCol(first + 6, SQL_C_SLONG, &parent, 0, &nulls[6]);
    statement.BindCol(first + 7, SQL_C_SLONG, &limit, 0, &nulls[7]);
    statement.BindCol(first + 8, SQL_C_SLONG, &author, 0, &nulls[8]);
    statement.BindCol(first + 9, SQL_C_CHAR, comment, sizeof comment, &nulls[9]);
    statement.BindCol(first + 10, SQL_C_TIMESTAMP, &created, 0, &nulls[10]);
  }

  // The record of the row last fetched for `folder`; `serverName` set: the
  // archive's root, which has no row of its own.
  VCacheFolderInfo Record(const VFolderHandle& folder, const std::string& serverName) const {
    VCacheFolderInfo record;
    // A NULL count reads as 0, and a count above INT32_MAX is clamped rather than wrapped.
    record.SubFolderCount = Clamp32(nulls[0] == SQL_NULL_DATA ? 0 : subfolders);
    record.DocCount = Clamp32(nulls[1] == SQL_NULL_DATA ? 0 : documents);
    // A non-empty serverName marks the archive root: its handle is the requested one, its name
    // comes from the setting, and it has no parent.
    if (!serverName.empty()) {
      record.hFolder = folder;
      record.SetName(serverName.c_str());
      record.hParentFolder = VFolderHandle(-1);
    } else {
      record.hFolder = VFolderHandle(handle);
      // Trailing blanks of a fixed-width name column are removed by Trimmed; a NULL name becomes
      // empty.
      record.SetName(nulls[3] == SQL_NULL_DATA ? "" : Trimmed(name).c_str());
      record.hSecurity = nulls[4] == SQL_NULL_DATA ? 0 : security;
      record.Type = nulls[5] == SQL_NULL_DATA ? 0 : type;
      record.hParentFolder = VFolderHandle(nulls[6] == SQL_NULL_DATA ? -1 : parent);
      record.DocCountLimit = nulls[7] == SQL_NULL_DATA ? 0 : limit;
      record.hAuthor = nulls[8] == SQL_NULL_DATA ? 0 : author;
      record.SetShortComment(nulls[9] == SQL_NULL_DATA ? "" : comment);
      if (nulls[10] != SQL_NULL_DATA) record.Created = created;
      // The root read from its own row still gets no parent, whatever its parent column holds.
      if (folder.IsRoot()) record.hParentFolder = VFolderHandle(-1);
    }
    // Any record with a non-zero security handle is marked as having its own security.
    if (record.hSecurity != 0) record.Type |= VCacheFolderInfo::FOLDER_TYPE_OWN_SECURITY;
    return record;
  }

  // Empties the text buffers: a NULL leaves a buffer as the last row did.
  void Clear() {
    name[0] = '\0';
    comment[0] = '\0';
  }
};

}  // namespace

bool VFolderRecords::ReadRecord(const VFolderHandle& folder, VFolderCaller& caller, VCacheFolderInfo& out) {
  // One statement gives the row and both counts: a folder is read again
  // after every change to its contents, so each round trip counts.
  VSQLString sql("SELECT (SELECT COUNT(*) FROM FolderStruct WHERE hFolder=");
  sql.AppendLong(folder.GetValue());
  sql += "), (SELECT COUNT(*) FROM DocStruct WHERE hFolder=";
  sql.AppendLong(folder.GetValue());
  sql += ")";
  const std::string serverName = folder.IsRoot() ? ServerName() : std::string();
  // The root has no row of its own to read when it is the archive itself.
  const bool archive = folder.IsRoot() && !serverName.empty();
  if (!archive) {
    sql += ",";
    sql += kRecordColumns;
    sql += " FROM FolderInfo WHERE hFolder=";
    sql.AppendLong(folder.GetValue());
  }

  RecordRow row;
  VDBStatement statement(m_db.GetConnection());
  statement.Prepare(sql);
  row.Bind(statement, 1, !archive);
  statement.Execute();
  // Fetch returning non-zero means no row: the folder does not exist, and the SQL is passed along
  // with the report.
  if (statement.Fetch() != 0) {
    const std::string text = GetErrorText(ERR_FOLDER_NOT_FOUND);
    caller.Report(LOG_ERROR, text.c_str(), ERR_FOLDER_NOT_FOUND, sql.c_str());
    return false;
  }
  statement.Close();
  // An empty string makes Record take the folder's own columns; only the archive case passes the
  // server name.
  out = row.Record(folder, archive ? serverName : std::string());
  return true;
}

VStoreResult VFolderRecords::LoadChildren(const VFolderHandle& parent, std::int32_t user, bool excludeLinks,
                                          VFolderCaller& caller, std::vector<Child>& out) {
  // Emptied first, so an early failure never leaves partial results.
  out.clear();
  // Each child's row, its two counts and the user's own working-directory
  // row of it, in one statement: a cold listing of a large folder would
  // otherwise cost a few round trips per child.
  VSQLString sql(
      "SELECT (SELECT COUNT(*) FROM FolderStruct Sub WHERE Sub.hFolder=FolderInfo.hFolder),"
      "(SELECT COUNT(*) FROM DocStruct WHERE DocStruct.hFolder=FolderInfo.hFolder),");
  sql += kRecordColumns;
  sql +=
      ",(SELECT Dir1.path FROM FolderWorkingDir Dir1 WHERE Dir1.hFolder=FolderInfo.hFolder AND Dir1.hUser=";
  sql.AppendLong(user);
  sql += " LIMIT 1),(SELECT Dir2.Type FROM FolderWorkingDir Dir2 WHERE Dir2.hFolder=FolderInfo.hFolder AND Dir2.hUser=";
  sql.AppendLong(user);
  sql +=
      " LIMIT 1) FROM FolderStruct, FolderInfo WHERE FolderStruct.hSubFolder=FolderInfo.hFolder AND "
      "FolderStruct.hFolder=";
  sql.AppendLong(parent.GetValue());
  if (excludeLinks) sql.AppendText(" AND COALESCE(FolderStruct.AsLink,0)<>1");
  sql.AppendText(" ORDER BY FolderInfo.Name ASC, FolderStruct.hSubFolder ASC");
  // Taken before the query so that every child put below carries a generation no later than its
  // read, as in Load.
  const std::uint64_t generation = m_cache.GetFolderGeneration();
  try {
    RecordRow row;
    std::int32_t dirType = 0;
    char dirPath[255] = {};
    SQLLEN pathNull = 0, typeNull = 0;
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    row.Bind(statement, 1, true);
    // Columns 12 and 13 follow the two counts (1 and 2) and the nine record columns (3 to 11).
    statement.BindCol(12, SQL_C_CHAR, dirPath, sizeof dirPath, &pathNull);
    statement.BindCol(13, SQL_C_SLONG, &dirType, 0, &typeNull);
    statement.Execute();
    for (;;) {
      // Buffers are reset before each fetch: a NULL column leaves a buffer unchanged, so the last
      // row's text would otherwise remain.
      row.Clear();
      dirPath[0] = '\0';
      if (statement.Fetch() != 0) break;
      Child child;
      const VFolderHandle folder(row.handle);
      // The archive's root is named by the settings, not by its row.
      if (folder.IsRoot()) {
        child.record.hFolder = folder;
        // The root child keeps only its handle and is neither cached nor taken from the cache
        // below; HasWorkingDir reads it alone.
        child.readAlone = true;
      } else {
        child.record = row.Record(folder, std::string());
      }
      // No row reads as a row of NULLs: an empty path and type 0.
      if (pathNull != SQL_NULL_DATA) child.ownDir.SetPath(Trimmed(dirPath).c_str());
      child.ownDir.Type = typeNull == SQL_NULL_DATA ? 0 : dirType;
      out.push_back(std::move(child));
    }
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    out.clear();
    return caller.Failed();
  }
  // A record the cache holds wins, as Load would have taken it.
  std::scoped_lock lock(m_putLock);
  // The cache is checked again under m_putLock, so a record that another thread cached or
  // corrected meanwhile replaces this listing's read rather than being overwritten.
  for (Child& child : out) {
    if (child.readAlone) continue;
    VCacheFolderInfo cached;
    if (m_cache.GetFolderInfo(child.record.hFolder, cached))
      child.record = cached;
    else
      PutRead(child.record, generation);
  }
  return VStoreResult::Ok();
}

void VFolderRecords::PutRead(const VCacheFolderInfo& record, std::uint64_t generation) {
  // The read generation is recorded only when the cache accepted the put, so m_readAt never claims
  // a generation for a record it did not store.
  if (m_cache.PutFolderInfo(record, generation)) m_readAt[record.hFolder.GetValue()] = generation;
}

std::uint64_t VFolderRecords::BeginAddingDocuments() {
  return m_cache.BeginFolderChange();
}

void VFolderRecords::DocumentsAdded(const VFolderHandle& folder, std::int32_t count, std::uint64_t since) {
  // Folder lists are invalidated whether or not the record can be corrected.
  m_cache.InvalidateFolderLists(folder);
  std::scoped_lock lock(m_putLock);
  VCacheFolderInfo record;
  if (!m_cache.GetFolderInfo(folder, record)) return;
  const auto readAt = m_readAt.find(folder.GetValue());
  // Read before the change began: the count lacks exactly these documents
  // (each writer raises it once). Read since, or put without a generation:
  // unknown, so it goes.
  if (readAt == m_readAt.end() || readAt->second >= since) {
    // A missing read generation, or one at or after `since`, means the cached count may already
    // include the new documents, so the record is dropped and re-read on next Load.
    m_cache.m_folderInfoCache.Invalidate(folder);
    return;
  }
  // Read at generation 4 with since 5, a cached count of 10 plus 3 added documents becomes 13,
  // saturating at INT32_MAX.
  record.DocCount = Clamp32(static_cast<std::int64_t>(record.DocCount) + count);
  // A put never replaces a valid entry: the old one goes first. A reader
  // that misses it meanwhile waits for m_putLock and finds this one.
  m_cache.m_folderInfoCache.Invalidate(folder);
  m_cache.PutFolderInfo(record);
}

// Copies only the four fields the security check uses.
VSecuredObjects::Folder VFolderRecords::Secured(const VCacheFolderInfo& record) {
  VSecuredObjects::Folder folder;
  folder.hFolder = record.hFolder.GetValue();
  folder.hSecurity = record.hSecurity;
  folder.hParentFolder = record.hParentFolder.GetValue();
  folder.Type = record.Type;
  return folder;
}

bool VFolderRecords::CheckRight(const VCacheFolderInfo& record, std::int32_t user, std::int32_t rights, bool report,
                                VFolderCaller& caller) {
  return m_checks.CheckFolderRecordRight(Secured(record), user, rights, report, &caller);
}

bool VFolderRecords::ReadWorkingDirRow(const VCacheFolderInfo& record, std::int32_t user, VWorkingDir& out,
                                       VFolderCaller& caller) {
  // An empty `out` is left as it came when the user has no row for the folder; success does not
  // mean a row was found.
  VSQLString sql("SELECT path,Type FROM FolderWorkingDir WHERE hFolder=");
  sql.AppendLong(record.hFolder.GetValue());
  sql.AppendText(" AND hUser=");
  sql.AppendLong(user);
  try {
    // Held across prepare, execute and fetch, so only one working-directory row is read at a time.
    std::scoped_lock lock(m_workingDirRead);
    char path[255] = {};
    std::int32_t type = 0;
    SQLLEN nulls[2] = {};
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    statement.BindCol(1, SQL_C_CHAR, path, sizeof path, &nulls[0]);
    statement.BindCol(2, SQL_C_SLONG, &type, 0, &nulls[1]);
    statement.Execute();
    if (statement.Fetch() == 0) {
      out.SetPath(nulls[0] == SQL_NULL_DATA ? "" : Trimmed(path).c_str());
      out.Type = nulls[1] == SQL_NULL_DATA ? 0 : type;
    }
    return true;
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return false;
  }
}

VStoreResult VFolderRecords::GetWorkingDir(const VCacheFolderInfo& record, std::int32_t user, VWorkingDir& out,
                                           VFolderCaller& caller) {
  if (!ComposeWorkingDir(record, user, nullptr, out, caller)) return caller.Failed();
  return VStoreResult::Ok();
}

bool VFolderRecords::ComposeWorkingDir(const VCacheFolderInfo& record, std::int32_t user, const VWorkingDir* ownRow,
                                       VWorkingDir& out, VFolderCaller& caller) {
  // An invalid handle or the root answers success with `out` untouched.
  if (!record.hFolder.IsValid() || record.hFolder.IsRoot()) return true;
  // The chain from this folder up to the first one that answers (a cached
  // entry, a row of its own, or the root below it).
  std::vector<VCacheFolderInfo> chain{record};
  // Handles already on the chain; meeting one again means the parent links loop.
  std::unordered_set<std::int32_t> met{record.hFolder.GetValue()};
  VWorkingDir found;
  for (;;) {
    const VCacheFolderInfo& current = chain.back();
    const FolderForUser key(current.hFolder, user);
    // A cached answer for this folder and user, empty or not, ends the walk up.
    if (m_cache.m_folderWorkingDirCache.Lookup(key, found)) break;
    found = VWorkingDir();
    // The first folder's row, when LoadChildren already fetched it, replaces a fresh read.
    if (ownRow != nullptr && chain.size() == 1)
      found = *ownRow;
    else if (!ReadWorkingDirRow(current, user, found, caller))
      return false;
    // A non-empty row answers. An empty row also answers at a folder without a real parent (handle
    // 0 or below), and that empty result is cached too.
    if (!found.IsEmpty() || current.hParentFolder.GetValue() <= 0) {
      m_cache.m_folderWorkingDirCache.SetAt(key, found);
      break;
    }
    // Fails at kMaxDepth folders or at a parent already on the chain.
    if (chain.size() >= static_cast<std::size_t>(kMaxDepth) || !met.insert(current.hParentFolder.GetValue()).second)
      return false;  // a damaged tree: no directory can be composed
    VCacheFolderInfo parent;
    // The parent is loaded with view rights and no report, so a hidden or missing parent ends the
    // composition with a failure.
    if (!Load(current.hParentFolder, user, RIGHTS_VIEW, false, caller, parent)) return false;
    chain.push_back(parent);
  }
  // Down again: each folder below the one that answered appends its name.
  for (std::size_t i = chain.size() - 1; i-- > 0;) {
    if (!found.IsEmpty()) {
      std::string path = found.GetPath();
      if (path.back() != '\\') path += '\\';
      path += chain[i].Name;
      found.SetPath(path.c_str());
    }
    // Every folder below the one that answered gets its own cache entry for this user, so later
    // calls stop at the first lookup.
    m_cache.m_folderWorkingDirCache.SetAt(FolderForUser(chain[i].hFolder, user), found);
  }
  out = found;
  return true;
}

VStoreResult VFolderRecords::HasWorkingDir(const VCacheFolderInfo& record, std::int32_t user, bool& has,
                                           VFolderCaller& caller) {
  // Reset first so a failure reads false.
  has = false;
  VWorkingDir dir;
  if (!ComposeWorkingDir(record, user, nullptr, dir, caller)) return caller.Failed();
  has = !dir.IsEmpty();
  return VStoreResult::Ok();
}

VStoreResult VFolderRecords::HasWorkingDir(const Child& child, std::int32_t user, bool& has, VFolderCaller& caller) {
  // Without a known own row, for example at the root, the general path reads it.
  if (child.readAlone) return HasWorkingDir(child.record, user, has, caller);
  has = false;
  VWorkingDir dir;
  if (!ComposeWorkingDir(child.record, user, &child.ownDir, dir, caller)) return caller.Failed();
  has = !dir.IsEmpty();
  return VStoreResult::Ok();
}

VStoreResult VFolderRecords::FindSubFolderByName(const VCacheFolderInfo& record, const std::string& name,
                                                 VFolderHandle& out, bool& found, VFolderCaller& caller) {
  // False unless at least one row comes back.
  found = false;
  VSQLString sql(
      "SELECT FolderInfo.hFolder,FolderInfo.Name FROM FolderInfo,FolderStruct WHERE "
      "FolderInfo.hFolder=FolderStruct.hSubFolder AND FolderStruct.hFolder=");
  sql.AppendLong(record.hFolder.GetValue());
  sql.AppendText(" AND FolderInfo.Name=");
  sql.AppendValue(name);
  try {
    std::int32_t handle = -1;
    char fetched[255] = {};
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    statement.BindCol(1, SQL_C_SLONG, &handle, 0);
    statement.BindCol(2, SQL_C_CHAR, fetched, sizeof fetched);
    statement.Execute();
    // Every row is looked at: an exact name may follow one that the
    // database matched without regard to case.
    while (statement.Fetch() == 0) {
      // Any row, even one whose name differs in case or outer blanks, counts as found.
      found = true;
      if (Trimmed(fetched) == name) {
        out = VFolderHandle(handle);
        return VStoreResult::Ok();
      }
      // Clears the buffer before the next fetch so no text from this row carries over.
      std::memset(fetched, 0, sizeof fetched);
    }
    // Rows came back but none matched exactly: `out` is set to -1 to tell this apart from none at
    // all.
    if (found) out = VFolderHandle(-1);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    found = false;
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return caller.Failed();
  }
}

VStoreResult VFolderRecords::FindDocumentByName(const VCacheFolderInfo& record, const std::string& fileName,
                                                VDocumentHandle& out, const char* extensionSource,
                                                VFolderCaller& caller) {
  // 0 is the not-found answer; it is kept when no row matches.
  out = VDocumentHandle(0);
  // Splits off the directory, then cuts at the last dot. For "C:\docs\plan.v2.txt" this gives base
  // "plan.v2" and extension ".txt"; without a dot the extension is empty.
  auto split = [](const std::string& path, std::string& base, std::string& extension) {
    const auto slash = path.find_last_of("\\/");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = file.find_last_of('.');
    base = dot == std::string::npos ? file : file.substr(0, dot);
    extension = dot == std::string::npos ? std::string() : file.substr(dot);
  };
  std::string base, extension, unused;
  split(fileName, base, extension);
  // Only the extension is taken from extensionSource; the base always comes from fileName.
  if (extensionSource != nullptr) split(extensionSource, unused, extension);

  VSQLString sql("SELECT hDocument, OriginalFileName FROM DocumentInfo WHERE DocumentName=");
  sql.AppendValue(base);
  sql.AppendText(" AND hParentFolder=");
  sql.AppendLong(record.hFolder.GetValue());
  try {
    std::int32_t handle = 0;
    char original[255] = {};
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    statement.BindCol(1, SQL_C_SLONG, &handle, 0);
    statement.BindCol(2, SQL_C_CHAR, original, sizeof original);
    statement.Execute();
    while (statement.Fetch() == 0) {
      std::string stored, storedExtension;
      split(Trimmed(original), stored, storedExtension);
      // The stored original name's extension must match exactly, letter case included; the base
      // name was already matched by the query.
      if (storedExtension == extension) {
        out = VDocumentHandle(handle);
        return VStoreResult::Ok();
      }
      std::memset(original, 0, sizeof original);
    }
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return caller.Failed();
  }
}

VStoreResult VFolderRecords::FindRegNumRoot(const VCacheFolderInfo& record, VFolderHandle& out, VFolderCaller& caller) {
  // Stays -1 when the walk ends without a folder that keeps a counter.
  out = VFolderHandle(-1);
  VCacheFolderInfo current = record;
  std::unordered_set<std::int32_t> met{record.hFolder.GetValue()};
  // Checks at most kMaxDepth + 1 folders, the given one included.
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    if (current.KeepsRegNum()) {
      out = current.hFolder;
      return VStoreResult::Ok();
    }
    const VFolderHandle parent = current.hParentFolder;
    // No valid parent, or a parent already seen, ends the search with -1.
    if (!parent.IsValid() || !met.insert(parent.GetValue()).second) return VStoreResult::Ok();
    // A parent gone or hidden from the user ends the way up; a database
    // that failed under it is no answer.
    const VStoreResult loaded = Load(parent, caller.User(), RIGHTS_VIEW, false, caller, current);
    // Only ERR_DATABASE is passed on. A refusal or a missing folder is success, with `out` still
    // -1.
    if (!loaded) return loaded.Code() == ERR_DATABASE ? loaded : VStoreResult::Ok();
  }
  return VStoreResult::Ok();
}
