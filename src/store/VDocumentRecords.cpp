#include "store/VDocumentRecords.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "cache/VKeyLock.h"
#include "cache/VLockOwner.h"
#include "cache/VLockTables.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "store/VDocumentCache.h"
#include "store/VFolderCaller.h"
#include "store/VSecuredObjects.h"
#include "store/VSecurityChecks.h"
#include "store/VStoragePaths.h"
#include "store/VStoreResult.h"
#include "text/VFullTextIndexClient.h"
#include "wire/VDocumentInfo.h"
#include "wire/VURL.h"

namespace {

constexpr char kSource[] = "Cache\\VCacheDocumentInfo";
constexpr SQLLEN kTextSize = 255;
constexpr SQLLEN kMemoSize = 32768;

constexpr char kDocumentColumns[] =
    "hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, TypeEx, hAuthor, Created, hParentFolder, "
    "Cost, hSecurity, DocDescr, hSignUser, SignDate, CmdLineForRead, CmdLineForEdit, ShortComment, Category, "
    "DocumentType, Sender, SenderDate, SenderRegNum, PageCount, CopyCount, MasterDocRegNum, Residence, "
    "ReplyDocRegNum, ReplyDocReceiveDate, OnApproval, DocumentCodePage, RegNum, Verdict";
constexpr int kDocumentColumnCount = 32;
constexpr char kVersionColumns[] =
    "SubVersionFile, SubVersionFileSize, hCreator, Created, hKeeper, Modified, AutoComment, AutoKeyWord, "
    "UserComment, Edition, FileCRC, RealFileName, RealFileAttr, CheckOutComment, CheckOutDate, ReturnDate, "
    "FileVolumePath, Indexing";
constexpr int kVersionColumnCount = 18;

// A column list with each name prefixed by `alias` and a dot.
std::string Qualified(const char* columns, const char* alias) {
  std::string out = std::string(alias) + ".";
  for (const char* c = columns; *c != '\0'; ++c) {
    out += *c;
    if (*c == ' ' && c > columns && c[-1] == ',') out += std::string(alias) + ".";
  }
  return out;
}

const std::string kDocumentSql = std::string("SELECT ") + kDocumentColumns + " FROM DocumentInfo WHERE hDocument=?";
const std::string kVersionSql =
    std::string("SELECT ") + kVersionColumns + " FROM SubVersion WHERE hDocument=? AND hSubVersion=?";

// Text columns bound into one buffer of the thread (the memo columns are
// large), copied into their members of a record after the fetch and
// trimmed.
class TextColumns {
 public:
  using Member = std::string VCacheDocumentInfo::*;
  void Add(int column, Member target, SQLLEN size, bool trim = true) {
    m_columns.push_back({column, target, size, m_total, trim});
    m_total += static_cast<size_t>(size);
  }
  void Bind(VDBStatement& st) {
    thread_local std::vector<char> buffer;
    if (buffer.size() < m_total) buffer.resize(m_total);
    m_buffer = buffer.data();
    for (const Column& c : m_columns) {
      m_buffer[c.offset] = '\0';  // a NULL column leaves the buffer as it is
      st.BindCol(c.column, SQL_C_CHAR, m_buffer + c.offset, c.size);
    }
  }
  // Before each fetch of a statement of several rows: a NULL column must
  // not keep the row before's text.
  void Clear() {
    for (const Column& c : m_columns) m_buffer[c.offset] = '\0';
  }
  void Take(VCacheDocumentInfo& into) {
    for (const Column& c : m_columns) {
      std::string& target = into.*c.target;
      target.assign(m_buffer + c.offset);
      if (c.trim) TrimString(target);
    }
  }

 private:
  struct Column {
    int column;
    Member target;
    SQLLEN size;
    size_t offset;
    bool trim;
  };
  std::vector<Column> m_columns;
  size_t m_total = 0;
  char* m_buffer = nullptr;
};

// The document row's columns (kDocumentColumns) from column `first` on;
// the handle and the home folder go to `handle` and `parent`.
void BindDocumentColumns(VDBStatement& st, int first, TextColumns& texts, VCacheDocumentInfo& out, int32_t& handle,
                         int32_t& parent) {
  const int c = first - 1;
  st.BindCol(c + 1, SQL_C_SLONG, &handle, 0);
  st.BindCol(c + 2, SQL_C_SLONG, &out.hCurrentSubVersion, 0);
  texts.Add(c + 3, &VCacheDocumentInfo::DocumentName, kTextSize);
  texts.Add(c + 4, &VCacheDocumentInfo::OriginalFileName, kTextSize);
  st.BindCol(c + 5, SQL_C_SLONG, &out.Type, 0);
  st.BindCol(c + 6, SQL_C_SLONG, &out.TypeEx, 0);
  st.BindCol(c + 7, SQL_C_SLONG, &out.hAuthor, 0);
  st.BindCol(c + 8, SQL_C_TIMESTAMP, &out.Created, 0);
  st.BindCol(c + 9, SQL_C_SLONG, &parent, 0);
  st.BindCol(c + 10, SQL_C_SLONG, &out.Cost, 0);
  st.BindCol(c + 11, SQL_C_SLONG, &out.hSecurity, 0);
  texts.Add(c + 12, &VCacheDocumentInfo::DocDescr, kMemoSize);
  st.BindCol(c + 13, SQL_C_SLONG, &out.hSignUser, 0);
  st.BindCol(c + 14, SQL_C_TIMESTAMP, &out.SignDate, 0);
  texts.Add(c + 15, &VCacheDocumentInfo::CmdLineForRead, kTextSize);
  texts.Add(c + 16, &VCacheDocumentInfo::CmdLineForEdit, kTextSize);
  texts.Add(c + 17, &VCacheDocumentInfo::ShortComment, kTextSize);
  st.BindCol(c + 18, SQL_C_SLONG, &out.Category, 0);
  texts.Add(c + 19, &VCacheDocumentInfo::DocumentType, kTextSize);
  texts.Add(c + 20, &VCacheDocumentInfo::Sender, kTextSize);
  st.BindCol(c + 21, SQL_C_TIMESTAMP, &out.SenderDate, 0);
  texts.Add(c + 22, &VCacheDocumentInfo::SenderRegNum, kTextSize);
  st.BindCol(c + 23, SQL_C_SLONG, &out.PageCount, 0);
  st.BindCol(c + 24, SQL_C_SLONG, &out.CopyCount, 0);
  texts.Add(c + 25, &VCacheDocumentInfo::MasterDocRegNum, kTextSize);
  texts.Add(c + 26, &VCacheDocumentInfo::Residence, kTextSize);
  texts.Add(c + 27, &VCacheDocumentInfo::ReplyDocRegNum, kTextSize);
  st.BindCol(c + 28, SQL_C_TIMESTAMP, &out.ReplyDocReceiveDate, 0);
  texts.Add(c + 29, &VCacheDocumentInfo::OnApproval, kTextSize);
  texts.Add(c + 30, &VCacheDocumentInfo::DocumentCodePage, kTextSize);
  texts.Add(c + 31, &VCacheDocumentInfo::RegNum, kTextSize);
  texts.Add(c + 32, &VCacheDocumentInfo::Verdict, kMemoSize);
}

// The version row's columns (kVersionColumns) from column `first` on; the
// CRC goes to `crc` (TakeVersion finishes the record).
void BindVersionColumns(VDBStatement& st, int first, TextColumns& texts, VCacheDocumentInfo& out, int32_t& crc) {
  const int c = first - 1;
  texts.Add(c + 1, &VCacheDocumentInfo::StoredFile, kTextSize);
  st.BindCol(c + 2, SQL_C_SLONG, &out.SubVersionFileSize, 0);
  st.BindCol(c + 3, SQL_C_SLONG, &out.hCreator, 0);
  st.BindCol(c + 4, SQL_C_TIMESTAMP, &out.VersionCreated, 0);
  st.BindCol(c + 5, SQL_C_SLONG, &out.hKeeper, 0);
  st.BindCol(c + 6, SQL_C_TIMESTAMP, &out.Modified, 0);
  texts.Add(c + 7, &VCacheDocumentInfo::AutoComment, kMemoSize);
  texts.Add(c + 8, &VCacheDocumentInfo::AutoKeyWord, kMemoSize);
  texts.Add(c + 9, &VCacheDocumentInfo::UserComment, kMemoSize);
  st.BindCol(c + 10, SQL_C_SLONG, &out.Edition, 0);
  st.BindCol(c + 11, SQL_C_SLONG, &crc, 0);
  texts.Add(c + 12, &VCacheDocumentInfo::RealFileName, kTextSize);
  st.BindCol(c + 13, SQL_C_SLONG, &out.RealFileAttr, 0);
  texts.Add(c + 14, &VCacheDocumentInfo::CheckOutComment, kTextSize, false);
  st.BindCol(c + 15, SQL_C_TIMESTAMP, &out.CheckOutDate, 0);
  st.BindCol(c + 16, SQL_C_TIMESTAMP, &out.ReturnDate, 0);
  texts.Add(c + 17, &VCacheDocumentInfo::FileVolumePath, kTextSize);
  st.BindCol(c + 18, SQL_C_SLONG, &out.Indexing, 0);
}

void TakeVersion(int32_t crc, VCacheDocumentInfo& out) {
  out.FileCRC = static_cast<uint32_t>(crc);
  if (out.Indexing == 2) out.Type |= VCacheDocumentInfo::TYPE_INDEXED;
}

// The version's numbers of a record read without a version row, as a new
// record has them: a driver may write a NULL column's buffer (SQLite's
// writes 0), where a load of the document's row alone leaves it alone.
void NoVersion(const VCacheDocumentInfo& blank, VCacheDocumentInfo& out, int32_t& crc) {
  out.SubVersionFileSize = blank.SubVersionFileSize;
  out.hCreator = blank.hCreator;
  out.VersionCreated = blank.VersionCreated;
  out.hKeeper = blank.hKeeper;
  out.Modified = blank.Modified;
  out.Edition = blank.Edition;
  out.RealFileAttr = blank.RealFileAttr;
  out.CheckOutDate = blank.CheckOutDate;
  out.ReturnDate = blank.ReturnDate;
  out.Indexing = blank.Indexing;
  crc = 0;
}

// The values a record derives from its rows, once they are read.
void Finish(VEventHandler& reporter, VCacheDocumentInfo& out) {
  if (out.Derive()) {
    reporter.HandleEvent(
        VLogRecord(LOG_ERROR, "Cлишком длинное имя файла", ERR_BAD_FILE_PATH, out.DocumentName.c_str()));
  }
  out.CompactStrings();
}

// The document and version (0: the current one) a key names, as Load is
// asked for them; false when it names no document.
bool DocumentOf(const VURL& key, VDocumentHandle& document, int32_t& version) {
  if (!key.GetDocument(document)) return false;
  version = 0;
  key.GetVersion(version);
  return true;
}

// Passes every record on to the next handler and notes whether one was a
// database failure.
class FailureNoting : public VEventHandler {
 public:
  explicit FailureNoting(VEventHandler& next) : m_next(next) {}
  void HandleEvent(const VLogRecord& record) override {
    if (record.GetNumber() == ERR_DATABASE) m_failed = true;
    m_next.HandleEvent(record);
  }
  bool Failed() const { return m_failed; }

 private:
  VEventHandler& m_next;
  bool m_failed = false;
};

// " IN (1,2,...)": the handles as numbers in the text, so a long list costs
// neither driver nor server a parameter each (PostgreSQL's driver handles
// every bound parameter on its own).
std::string InList(const std::vector<int32_t>& handles) {
  std::string sql = " IN (";
  for (size_t i = 0; i < handles.size(); ++i) {
    if (i != 0) sql += ',';
    sql += std::to_string(handles[i]);
  }
  return sql + ")";
}

std::vector<int32_t> Values(const std::vector<VDocumentHandle>& documents) {
  std::vector<int32_t> handles;
  handles.reserve(documents.size());
  for (const VDocumentHandle& d : documents) handles.push_back(d.GetValue());
  return handles;
}

// The join of a document's row with its current version's row, which
// LoadFromDB(document, 0) needs found.
constexpr char kCurrentFrom[] =
    " FROM DocumentInfo d JOIN SubVersion s ON s.hDocument=d.hDocument AND s.hSubVersion=d.hCurrentSubVersion";
constexpr char kCurrentWhere[] = " WHERE d.hCurrentSubVersion<>0 AND d.hDocument";
// The same for whole records: a document without a current version (a card
// without a file) loads from its own row alone, as LoadFromDB loads it, so
// its version's columns come as NULL and leave the record as a new one has
// them; a current version named but without its row is still left out.
constexpr char kRecordFrom[] =
    " FROM DocumentInfo d LEFT JOIN SubVersion s ON s.hDocument=d.hDocument AND s.hSubVersion=d.hCurrentSubVersion";
constexpr char kRecordWhere[] = " WHERE (d.hCurrentSubVersion=0 OR s.hDocument IS NOT NULL) AND d.hDocument";

// The documents one joint read asks for: a slice of a listing, so that the
// records in hand and the key locks held stay this many whatever the
// listing's length.
constexpr size_t kJointReadSlice = 1000;

// How many of `count` new entries a listing puts into a cache
// (VDocumentRecords::Room).
size_t RoomFor(const VDocumentCache::Bound& bound, size_t count) {
  if (static_cast<std::int64_t>(count) <= bound.maximum) return count;
  return static_cast<size_t>(std::max<std::int64_t>(0, bound.maximum - bound.entries));
}

// Key locks of one table taken without waiting, released when this object
// ends: a key another thread holds is left to its own load.
template <class Key>
class HeldKeys {
 public:
  explicit HeldKeys(VLockTable<Key>& table) : m_table(table), m_owner(VLockOwner::Current()) {}
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  ~HeldKeys() {
    for (const Key& key : m_taken) m_table.Release(key, m_owner);
  }
  // Whether the calling thread holds the key now.
  bool TryTake(const Key& key) {
    switch (m_table.TryAcquire(key, m_owner)) {
      case VLockTable<Key>::Attempt::Taken:
        m_taken.push_back(key);
        return true;
      case VLockTable<Key>::Attempt::HeldByCaller:
        return true;
      case VLockTable<Key>::Attempt::HeldByOther:
        break;
    }
    return false;
  }

 private:
  VLockTable<Key>& m_table;
  const long m_owner;
  std::vector<Key> m_taken;
};

// A stamp every database stores and reads back as it stands: a day of
// its month in years 1 to 9999, a time before midnight.
bool IsCalendarTimestamp(const TIMESTAMP_STRUCT& ts) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (ts.year < 1 || ts.year > 9999 || ts.month < 1 || ts.month > 12) return false;
  const bool leap = (ts.year % 4 == 0 && ts.year % 100 != 0) || ts.year % 400 == 0;
  const int days = ts.month == 2 && !leap ? 28 : kDays[ts.month - 1];
  return ts.day >= 1 && ts.day <= days && ts.hour < 24 && ts.minute < 60 && ts.second < 60;
}

// A folder's working directory for one user, as the folder records give
// it to a document without a row of its own, worked out once per folder for
// a run over many documents (a failure is not kept: the next document of
// the folder asks again).
class FolderDirs {
 public:
  FolderDirs(const VDocumentRecords::FolderWorkingDir& compose, int32_t user) : m_compose(compose), m_user(user) {}
  // `dir` is the document's own (empty); it becomes its folder's. False
  // after a failure.
  bool Compose(const VFolderHandle& folder, VWorkingDir& dir, VEventHandler& reporter) {
    const int32_t handle = folder.GetValue();
    if (handle == -1 || handle == 0 || !m_compose) return true;
    // What the folder records give may keep the type of the row it starts
    // from: an answer is reused for the same start only.
    for (const Known& known : m_known) {
      if (known.folder == handle && std::memcmp(&known.from, &dir, sizeof dir) == 0) {
        dir = known.dir;
        return true;
      }
    }
    const VWorkingDir from = dir;
    if (!m_compose(folder, m_user, dir, reporter)) return false;
    m_known.push_back(Known{handle, from, dir});
    return true;
  }

 private:
  struct Known {
    int32_t folder;
    VWorkingDir from;
    VWorkingDir dir;
  };
  const VDocumentRecords::FolderWorkingDir& m_compose;
  const int32_t m_user;
  std::vector<Known> m_known;
};

}  // namespace

VDocumentRecords::VDocumentRecords(VDB& db, VDocumentCache& cache, VSecurityChecks& checks, VLockTables& locks,
                                   const VStoragePaths& paths, VFullTextIndexClient& index)
    : m_db(db), m_cache(cache), m_checks(checks), m_locks(locks), m_paths(paths), m_index(index) {}

VStoreResult VDocumentRecords::Load(const VDocumentHandle& document, int32_t subVersion, bool putInCache,
                                    VEventHandler& reporter, VCacheDocumentInfo& out) {
  if (m_cache.Get(document, subVersion, out)) return VStoreResult::Ok();
  VKeyLock<VDocumentHandle> lock(document, 1, m_locks);
  if (m_cache.Get(document, subVersion, out)) return VStoreResult::Ok();
  out = VCacheDocumentInfo();
  VStoreResult result = LoadFromDB(document, subVersion, reporter, out);
  if (result.IsOk()) {
    if (putInCache) m_cache.Put(out, subVersion);
  } else if (!result.IsDatabaseFailure()) {
    // Nothing can be found through this key any more.
    VURL key;
    key.SetDocument(document, subVersion);
    std::string error;
    m_index.RemoveID(key.GetText(), error);
  }
  return result;
}

VDocumentRecords::ReadResult VDocumentRecords::LoadRecord(const VDocumentHandle& document, int32_t subVersion,
                                                          bool putInCache, VEventHandler& reporter,
                                                          VCacheDocumentInfo& out) {
  const VStoreResult result = Load(document, subVersion, putInCache, reporter, out);
  if (result.IsOk()) return ReadResult::Loaded;
  return result.IsDatabaseFailure() ? ReadResult::Failed : ReadResult::Missing;
}

VStoreResult VDocumentRecords::LoadByKey(const VURL& key, int32_t user, int32_t rights, bool putInCache, bool report,
                                         VEventHandler& reporter, VCacheDocumentInfo& out) {
  VDocumentHandle document;
  if (!key.GetDocument(document)) return VStoreResult::Reported(ERR_ACCESS_DENIED);
  int32_t version = 0;
  key.GetVersion(version);
  if (VStoreResult loaded = Load(document, version, putInCache, reporter, out); !loaded) return loaded;
  return Checked(out, user, rights, report, reporter);
}

VStoreResult VDocumentRecords::LoadInserted(const VDocumentInfo& card, int32_t user, int32_t rights, bool report,
                                            VEventHandler& reporter, VCacheDocumentInfo& out) {
  if (InsertedRow(card, out)) {
    Finish(reporter, out);
  } else if (VStoreResult read = LoadFromDB(card.hDocument, 0, reporter, out); !read) {
    return read;
  }
  return Checked(out, user, rights, report, reporter);
}

VStoreResult VDocumentRecords::Checked(const VCacheDocumentInfo& record, int32_t user, int32_t rights, bool report,
                                       VEventHandler& reporter) {
  // Keeps the number the check reports (a database failure stays the number).
  VFolderCaller noting(0, &reporter);
  if (CheckRights(record, user, rights, report, noting)) return VStoreResult::Ok();
  return noting.Failed();
}

bool VDocumentRecords::CheckRights(const VCacheDocumentInfo& record, int32_t user, int32_t rights, bool report,
                                   VEventHandler& reporter) {
  if (rights == 0) return true;
  return m_checks.CheckDocumentRecordRight(Secured(record.hDocument, record.hSecurity, record.hParentFolder), user,
                                           rights, report, &reporter);
}

VSecuredObjects::Document VDocumentRecords::Secured(const VDocumentHandle& document, int32_t securityClass,
                                                    const VFolderHandle& parent) {
  VSecuredObjects::Document secured;
  secured.hDocument = document.GetValue();
  secured.hSecurity = securityClass;
  secured.hParentFolder = parent.GetValue();
  return secured;
}

VStoreResult VDocumentRecords::LoadFromDB(const VDocumentHandle& document, int32_t subVersion,
                                          VEventHandler& reporter, VCacheDocumentInfo& out) {
  try {
    out.FileCRC = 0;
    {
      VDBStatement st(m_db.GetConnection());
      st.Prepare(kDocumentSql.c_str());
      int32_t handle = document.GetValue();
      int32_t parent = -1;
      st.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &handle, 0, nullptr);
      TextColumns texts;
      int32_t documentHandle = 0;
      BindDocumentColumns(st, 1, texts, out, documentHandle, parent);
      texts.Bind(st);
      st.Execute();
      if (st.Fetch() != 0) {
        reporter.HandleEvent(VLogRecord(LOG_ERROR, "Документ не найден в SQL базе данных", ERR_DOCUMENT_ROW_MISSING,
                                        ("hDoc:" + std::to_string(document.GetValue())).c_str()));
        return VStoreResult::Reported(ERR_DOCUMENT_ROW_MISSING);
      }
      texts.Take(out);
      out.hDocument = document;
      out.hParentFolder = VFolderHandle(parent);
    }

    out.hSubVersion = out.hCurrentSubVersion;
    if (out.hSubVersion != 0) {
      if (subVersion != 0 && subVersion != out.hCurrentSubVersion) out.hSubVersion = subVersion;
      if (!ReadVersion(document, reporter, out)) {
        reporter.HandleEvent(VLogRecord(
            LOG_ERROR, "Подверсия документа не найдена в SQL базе данных", ERR_SUBVERSION_NOT_FOUND,
            ("hDoc:" + std::to_string(document.GetValue()) + ", SubVer:" + std::to_string(subVersion)).c_str()));
        return VStoreResult::Reported(ERR_SUBVERSION_NOT_FOUND);
      }
      ResolvePath(reporter, out);
    }
    Finish(reporter, out);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(reporter, error, kSource, __LINE__);
    return VStoreResult::Reported(ERR_DATABASE);
  }
}

bool VDocumentRecords::ReadVersion(const VDocumentHandle& document, VEventHandler& reporter, VCacheDocumentInfo& out) {
  (void)reporter;
  VDBStatement st(m_db.GetConnection());
  st.Prepare(kVersionSql.c_str());
  int32_t handle = document.GetValue();
  int32_t version = out.hSubVersion;
  int32_t crc = 0;
  st.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &handle, 0, nullptr);
  st.BindParameter(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &version, 0, nullptr);
  TextColumns texts;
  out.Indexing = 0;
  BindVersionColumns(st, 1, texts, out, crc);
  texts.Bind(st);
  st.Execute();
  if (st.Fetch() != 0) return false;
  texts.Take(out);
  TakeVersion(crc, out);
  return true;
}

void VDocumentRecords::ResolvePath(VEventHandler& reporter, VCacheDocumentInfo& out) {
  out.SubVersionFile.clear();
  out.FileRoot.clear();
  out.FileRefusal.clear();
  if (out.StoredFile.empty()) return;
  if (!m_paths.Resolve(out.FileVolumePath, out.StoredFile, out.FileRoot, out.SubVersionFile, out.FileRefusal)) {
    out.SubVersionFile.clear();
    reporter.HandleEvent(VLogRecord(
        LOG_ERROR, out.FileRefusal.c_str(), ERR_BAD_FILE_PATH,
        ("hDoc:" + std::to_string(out.hDocument.GetValue()) + ", SubVer:" + std::to_string(out.hSubVersion)).c_str()));
  }
}

VStoreResult VDocumentRecords::LoadCurrentFromDB(const std::vector<VDocumentHandle>& documents,
                                                 VEventHandler& reporter, std::vector<VCacheDocumentInfo>& out) {
  return LoadCurrentFromDB(documents, reporter, out, nullptr);
}

VStoreResult VDocumentRecords::LoadCurrentFromDB(const std::vector<VDocumentHandle>& documents,
                                                 VEventHandler& reporter, std::vector<VCacheDocumentInfo>& out,
                                                 DirRead* dirs) {
  out.clear();
  if (dirs != nullptr) dirs->rows.clear();
  if (documents.empty()) return VStoreResult::Ok();
  const std::vector<int32_t> handles = Values(documents);
  out.reserve(documents.size());
  std::string sql = "SELECT " + Qualified(kDocumentColumns, "d") + ", " + Qualified(kVersionColumns, "s");
  if (dirs != nullptr) {
    // The user's rows of the documents, joined so that a document without
    // one still comes; a document with several comes once, with the first.
    sql += ", w.hDocument, w.Type, w.path" + std::string(kRecordFrom) +
           " LEFT JOIN DocWorkingDir w ON w.hDocument=d.hDocument AND w.hUser=" + std::to_string(dirs->user) +
           kRecordWhere + InList(handles);
  } else {
    sql += std::string(kRecordFrom) + kRecordWhere + InList(handles);
  }
  try {
    VDBStatement st(m_db.GetConnection());
    // The numbers are bound here and the texts taken straight into the
    // record each row adds: `row`'s texts stay empty, so moving it into
    // `out` and resetting it cost no text.
    const VCacheDocumentInfo blank;
    VCacheDocumentInfo row;
    int32_t documentHandle = 0;
    int32_t parent = -1;
    int32_t crc = 0;
    TextColumns texts;
    BindDocumentColumns(st, 1, texts, row, documentHandle, parent);
    BindVersionColumns(st, kDocumentColumnCount + 1, texts, row, crc);
    int32_t dirDocument = 0;
    int32_t dirType = 0;
    char dirPath[256] = "";
    if (dirs != nullptr) {
      const int first = kDocumentColumnCount + kVersionColumnCount + 1;
      st.BindCol(first, SQL_C_SLONG, &dirDocument, 0);
      st.BindCol(first + 1, SQL_C_SLONG, &dirType, 0);
      st.BindCol(first + 2, SQL_C_CHAR, dirPath, sizeof dirPath);
    }
    texts.Bind(st);
    st.ExecDirect(sql.c_str());
    std::unordered_set<int32_t> seen;
    const std::unordered_set<int32_t> dirDocuments =
        dirs != nullptr ? std::unordered_set<int32_t>(dirs->documents.begin(), dirs->documents.end())
                        : std::unordered_set<int32_t>();
    for (;;) {
      // Every row starts as a load of one document does.
      row = blank;
      documentHandle = 0;
      parent = -1;
      crc = 0;
      texts.Clear();
      dirDocument = 0;
      dirType = VWorkingDir().Type;
      dirPath[0] = '\0';
      if (st.Fetch() != 0) break;
      if (dirs != nullptr) {
        if (!seen.insert(documentHandle).second) continue;
        if (dirDocuments.count(documentHandle) != 0) {
          DirRow dir;
          dir.hDocument = documentHandle;
          if (dirDocument != 0 && dirDocument == documentHandle) {
            dir.dir.Type = dirType;
            TrimSpaces(dirPath, nullptr);
            dir.dir.SetPath(dirPath);
          }
          dirs->rows.push_back(std::move(dir));
        }
      }
      row.hDocument = VDocumentHandle(documentHandle);
      row.hParentFolder = VFolderHandle(parent);
      row.hSubVersion = row.hCurrentSubVersion;
      if (row.hCurrentSubVersion == 0) NoVersion(blank, row, crc);
      TakeVersion(crc, row);
      texts.Take(out.emplace_back(std::move(row)));
    }
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(reporter, error, kSource, __LINE__);
    out.clear();
    if (dirs != nullptr) dirs->rows.clear();
    return VStoreResult::Reported(ERR_DATABASE);
  }
  for (VCacheDocumentInfo& record : out) {
    ResolvePath(reporter, record);
    Finish(reporter, record);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentRecords::LoadCurrentBriefsFromDB(const std::vector<VDocumentHandle>& documents,
                                                       VEventHandler& reporter, std::vector<Brief>& out) {
  out.clear();
  if (documents.empty()) return VStoreResult::Ok();
  const std::vector<int32_t> handles = Values(documents);
  out.reserve(documents.size());
  const std::string sql = std::string("SELECT d.hDocument, d.hCurrentSubVersion, d.hSecurity, d.hParentFolder") +
                          kCurrentFrom + kCurrentWhere + InList(handles);
  try {
    VDBStatement st(m_db.GetConnection());
    int32_t document = 0;
    Brief row;
    int32_t parent = -1;
    st.BindCol(1, SQL_C_SLONG, &document, 0);
    st.BindCol(2, SQL_C_SLONG, &row.hCurrentSubVersion, 0);
    st.BindCol(3, SQL_C_SLONG, &row.hSecurity, 0);
    st.BindCol(4, SQL_C_SLONG, &parent, 0);
    st.ExecDirect(sql.c_str());
    for (;;) {
      // A NULL leaves its buffer as it was: every row starts as a record does.
      document = 0;
      row = Brief();
      parent = -1;
      if (st.Fetch() != 0) break;
      row.hDocument = VDocumentHandle(document);
      row.hParentFolder = VFolderHandle(parent);
      out.push_back(row);
    }
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(reporter, error, kSource, __LINE__);
    out.clear();
    return VStoreResult::Reported(ERR_DATABASE);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentRecords::LoadAhead(const std::vector<VURL>& keys, VEventHandler& reporter) {
  FailureNoting noting(reporter);
  LoadAheadFor(keys, nullptr, noting);
  return noting.Failed() ? VStoreResult::Reported(ERR_DATABASE) : VStoreResult::Ok();
}

VStoreResult VDocumentRecords::LoadAhead(const std::vector<VURL>& keys, int32_t user, VEventHandler& reporter) {
  FailureNoting noting(reporter);
  LoadAheadFor(keys, &user, noting);
  return noting.Failed() ? VStoreResult::Reported(ERR_DATABASE) : VStoreResult::Ok();
}

struct VDocumentRecords::JointRead {
  // The versions each document was asked for, each once.
  std::unordered_map<int32_t, std::vector<int32_t>> versions;
  // What the caches still take of a listing.
  Room room;
};

void VDocumentRecords::LoadAheadFor(const std::vector<VURL>& keys, const int32_t* dirUser, VEventHandler& reporter,
                                    Sink* sink, Room* room) {
  // Taken before the cache is asked: a class worked out of a cached record
  // that a change makes stale is not kept (the change takes the record out
  // of the cache before it moves the class generation).
  const std::uint64_t generation = m_checks.ClassGeneration();
  // The keys still to load: their documents and versions as Load asks the cache.
  std::vector<std::pair<VDocumentHandle, int32_t>> wanted;
  std::vector<VSecuredObjects::Document> classless;
  VCacheDocumentInfo cached;
  for (size_t i = 0; i < keys.size(); ++i) {
    VDocumentHandle document;
    int32_t version = 0;
    if (!DocumentOf(keys[i], document, version)) continue;
    if (!m_cache.Get(document, version, cached)) {
      wanted.emplace_back(document, version);
      continue;
    }
    if (!m_checks.IsDocumentSecurityCached(document)) {
      // The class has left the class cache (which every row an attribute
      // search reads passes through): the cached record holds what it is
      // worked out of, so the check after reads no statement of its own.
      classless.push_back(Secured(cached.hDocument, cached.hSecurity, cached.hParentFolder));
    }
    // A listing keeps what the cache gave.
    if (sink != nullptr) sink->Cached(i, cached);
  }
  // Once no key is held: a class may need folders read.
  for (const VSecuredObjects::Document& document : classless) m_checks.StoreDocumentSecurity(document, generation);
  if (wanted.empty()) return;
  std::vector<VDocumentHandle> documents;
  documents.reserve(wanted.size());
  for (const auto& w : wanted) documents.push_back(w.first);
  std::sort(documents.begin(), documents.end(),
            [](const VDocumentHandle& a, const VDocumentHandle& b) { return a.GetValue() < b.GetValue(); });
  documents.erase(
      std::unique(documents.begin(), documents.end(),
                  [](const VDocumentHandle& a, const VDocumentHandle& b) { return a.GetValue() == b.GetValue(); }),
      documents.end());

  JointRead joint;
  joint.versions.reserve(documents.size());
  for (const auto& [document, version] : wanted) {
    std::vector<int32_t>& asked = joint.versions[document.GetValue()];
    if (std::find(asked.begin(), asked.end(), version) == asked.end()) asked.push_back(version);
  }
  if (room != nullptr) joint.room = *room;
  FolderDirs folderDirs(m_folderWorkingDir, dirUser != nullptr ? *dirUser : 0);
  for (size_t first = 0; first < documents.size(); first += kJointReadSlice) {
    const std::vector<VDocumentHandle> slice(
        documents.begin() + static_cast<std::ptrdiff_t>(first),
        documents.begin() + static_cast<std::ptrdiff_t>(std::min(first + kJointReadSlice, documents.size())));
    std::vector<VCacheDocumentInfo> loaded;
    std::vector<bool> cached;
    {
      // The working directories not cached yet, under the keys GetWorkingDir
      // holds around its read and its Put, taken first and kept to the Puts.
      HeldKeys<DocumentForUser> dirKeys(m_locks.For<DocumentForUser>());
      DirRead dirs;
      std::unordered_set<int32_t> dirsToCache;
      if (dirUser != nullptr) {
        dirs.user = *dirUser;
        VWorkingDir cachedDir;
        // A listing keeps what the cache gives: a small cache may have let it
        // go again by the time the listing is built.
        auto cachedKept = [&](const VDocumentHandle& d) {
          if (!m_cache.GetWorkingDir(d, dirs.user, cachedDir)) return false;
          if (sink != nullptr) sink->Dir(d, cachedDir);
          return true;
        };
        for (const VDocumentHandle& d : slice) {
          if (cachedKept(d)) continue;
          if (joint.room.dirs == 0) {
            // Past the cache's room (a listing's alone): read for the
            // listing, not cached, so no key is needed.
            dirs.documents.push_back(d.GetValue());
            continue;
          }
          if (!dirKeys.TryTake(DocumentForUser(d, dirs.user))) continue;
          // Another load may have cached it before this one took the key.
          if (cachedKept(d)) continue;
          --joint.room.dirs;
          dirs.documents.push_back(d.GetValue());
          dirsToCache.insert(d.GetValue());
        }
      }
      CacheUnderLocks(slice, joint, reporter, loaded, cached, dirs.documents.empty() ? nullptr : &dirs, sink);
      std::unordered_map<int32_t, const VCacheDocumentInfo*> byDocument;
      byDocument.reserve(loaded.size());
      for (const VCacheDocumentInfo& record : loaded) byDocument.emplace(record.hDocument.GetValue(), &record);
      // The working directories as LoadWorkingDirsAhead caches them: the
      // document's own row, else its home folder's (the records' handles are
      // all this reads of them: their texts have moved on).
      for (DirRow& row : dirs.rows) {
        const auto found = byDocument.find(row.hDocument);
        if (found == byDocument.end()) continue;
        const VCacheDocumentInfo& record = *found->second;
        if (row.dir.IsEmpty() && !folderDirs.Compose(record.hParentFolder, row.dir, reporter)) continue;
        if (dirsToCache.count(row.hDocument) != 0) m_cache.PutWorkingDir(record.hDocument, dirs.user, row.dir);
        if (sink != nullptr) sink->Dir(record.hDocument, row.dir);
      }
    }
    // The classes of the records cached, once the keys are let go: a class
    // may need folders read.
    for (size_t i = 0; i < loaded.size(); ++i) {
      const VCacheDocumentInfo& record = loaded[i];
      if (cached[i])
        m_checks.StoreDocumentSecurity(Secured(record.hDocument, record.hSecurity, record.hParentFolder), generation);
    }
  }
  if (room != nullptr) *room = joint.room;
}

// A listing's keys, each with the document and version it names and, once
// they are known, its record's class and home, its client record (or whole
// record) and its working directory. A key found cached or read together
// is filled as LoadAheadFor goes; the rest are loaded alone after it.
class VDocumentRecords::ListingSlots : public VDocumentRecords::Sink {
 public:
  enum class State : char { NoDocument, Pending, Filled, Refused };
  struct Slot {
    VDocumentHandle document;
    int32_t version = 0;
    State state = State::NoDocument;
    bool hasDir = false;
    VSecuredObjects::Document secured;
    std::string dir;
  };

  ListingSlots(const std::vector<VURL>& keys, bool wholeRecords, std::vector<VDocumentRecords::Listed>& listed)
      : m_whole(wholeRecords), m_listed(listed) {
    m_slots.resize(keys.size());
    m_listed.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      Slot& slot = m_slots[i];
      if (!DocumentOf(keys[i], slot.document, slot.version)) continue;
      slot.state = State::Pending;
      m_byDocument.emplace_back(slot.document.GetValue(), i);
    }
    std::sort(m_byDocument.begin(), m_byDocument.end());
  }

  std::vector<Slot>& Slots() { return m_slots; }

  // The slot's record taken from `record`, which is left moved from.
  void Take(size_t i, VCacheDocumentInfo& record) {
    VDocumentRecords::Listed& listed = Filled(i, record);
    if (m_whole) {
      listed.record = std::make_unique<VCacheDocumentInfo>(std::move(record));
      listed.client = std::move(listed.record->ClientRecord);
    } else {
      listed.client = std::move(record.ClientRecord);
    }
  }
  // The slot's record copied from `record`.
  void Copy(size_t i, const VCacheDocumentInfo& record) {
    VDocumentRecords::Listed& listed = Filled(i, record);
    if (m_whole) {
      listed.record = std::make_unique<VCacheDocumentInfo>(record);
      listed.client = std::move(listed.record->ClientRecord);
    } else {
      listed.client = record.ClientRecord;
    }
  }

  void Cached(size_t key, VCacheDocumentInfo& record) override { Take(key, record); }
  void Read(VCacheDocumentInfo& record, bool keep) override {
    // Every key still waiting for this record: of the document's current
    // version, or of its number. The last takes the record when it is the
    // listing's to keep.
    auto waiting = [&](size_t i) {
      const Slot& slot = m_slots[i];
      return slot.state == State::Pending && (slot.version == 0 || slot.version == record.hCurrentSubVersion);
    };
    size_t last = m_slots.size();
    ForEachOf(record.hDocument, [&](size_t i) {
      if (waiting(i)) last = i;
    });
    if (last == m_slots.size()) return;
    ForEachOf(record.hDocument, [&](size_t i) {
      if (i != last && waiting(i)) Copy(i, record);
    });
    if (keep) {
      Take(last, record);
    } else {
      Copy(last, record);
    }
  }
  void Dir(const VDocumentHandle& document, const VWorkingDir& dir) override {
    std::string path = dir.GetPath();
    ForEachOf(document, [&](size_t i) {
      m_slots[i].dir = path;
      m_slots[i].hasDir = true;
    });
  }

 private:
  VDocumentRecords::Listed& Filled(size_t i, const VCacheDocumentInfo& record) {
    Slot& slot = m_slots[i];
    slot.secured = VDocumentRecords::Secured(record.hDocument, record.hSecurity, record.hParentFolder);
    slot.state = State::Filled;
    return m_listed[i];
  }
  template <class Visit>
  void ForEachOf(const VDocumentHandle& document, Visit&& visit) {
    const std::pair<int32_t, size_t> first(document.GetValue(), 0);
    for (auto at = std::lower_bound(m_byDocument.begin(), m_byDocument.end(), first);
         at != m_byDocument.end() && at->first == document.GetValue(); ++at)
      visit(at->second);
  }

  const bool m_whole;
  std::vector<VDocumentRecords::Listed>& m_listed;
  std::vector<Slot> m_slots;
  std::vector<std::pair<int32_t, size_t>> m_byDocument;  // (document, slot), by document
};

namespace {

// Right checks of many documents' records for one user: a pair of own
// class and home folder granted once is granted for the rest of the run,
// since the check of a record reads nothing else of it. A refusal is
// checked again for each record, so each reports as it always has.
class GrantedOnce {
 public:
  GrantedOnce(VSecurityChecks& checks, int32_t user, int32_t rights, bool report, VEventHandler& reporter)
      : m_checks(checks), m_user(user), m_rights(rights), m_report(report), m_reporter(reporter) {}
  bool Check(const VSecuredObjects::Document& document) {
    if (m_rights == 0) return true;
    // A class of its own decides alone; without one, the home folder's does.
    const uint32_t second = static_cast<uint32_t>(document.hSecurity != 0 ? 0 : document.hParentFolder);
    const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(document.hSecurity)) << 32 | second;
    if (m_granted.count(key) != 0) return true;
    if (!m_checks.CheckReadDocumentRight(document, m_user, m_rights, m_report, &m_reporter)) return false;
    m_granted.insert(key);
    return true;
  }

 private:
  VSecurityChecks& m_checks;
  const int32_t m_user;
  const int32_t m_rights;
  const bool m_report;
  VEventHandler& m_reporter;
  std::unordered_set<uint64_t> m_granted;  // own class in the high half, home folder (or 0) in the low
};

}  // namespace

VDocumentRecords::Room VDocumentRecords::RoomOf(ListingSlots& listing) {
  // A listing's entries: a record in the document cache for each document
  // asked for its current version, one in the version cache for each
  // version asked by number, a working directory for each document.
  std::vector<std::pair<int32_t, int32_t>> asked;
  asked.reserve(listing.Slots().size());
  for (const ListingSlots::Slot& slot : listing.Slots())
    if (slot.state != ListingSlots::State::NoDocument) asked.emplace_back(slot.document.GetValue(), slot.version);
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  size_t current = 0;
  size_t documents = 0;
  for (size_t i = 0; i < asked.size(); ++i) {
    if (asked[i].second == 0) ++current;
    if (i == 0 || asked[i].first != asked[i - 1].first) ++documents;
  }
  Room room;
  room.records = RoomFor(m_cache.BoundOf(VDocumentCache::Filled::Records), current);
  room.versions = RoomFor(m_cache.BoundOf(VDocumentCache::Filled::Versions), asked.size() - current);
  room.dirs = RoomFor(m_cache.BoundOf(VDocumentCache::Filled::WorkingDirs), documents);
  return room;
}

VStoreResult VDocumentRecords::LoadListing(const std::vector<VURL>& keys, int32_t user, int32_t rights, bool report,
                                           VEventHandler& reporter, std::vector<Listed>& out, bool wholeRecords) {
  out.clear();
  ListingSlots slots(keys, wholeRecords, out);
  Room room = RoomOf(slots);
  LoadAheadFor(keys, &user, reporter, &slots, &room);
  FailureNoting noting(reporter);
  GrantedOnce granted(m_checks, user, rights, report, noting);
  auto failure = [&out](const VDocumentHandle& document) {
    out.clear();
    return VStoreResult(ERR_DATABASE, std::string(), "hDoc:" + std::to_string(document.GetValue()));
  };
  std::vector<ListingSlots::Slot>& all = slots.Slots();
  for (size_t i = 0; i < all.size(); ++i) {
    ListingSlots::Slot& slot = all[i];
    if (slot.state == ListingSlots::State::NoDocument) continue;
    if (slot.state == ListingSlots::State::Pending) {
      // Left out of the joint read: loaded alone, as Load loads it.
      VCacheDocumentInfo record;
      size_t& left = slot.version == 0 ? room.records : room.versions;
      const bool put = left > 0;
      if (put) --left;
      switch (LoadRecord(slot.document, slot.version, put, noting, record)) {
        case ReadResult::Loaded:
          slots.Take(i, record);
          break;
        case ReadResult::Missing:
          slot.state = ListingSlots::State::NoDocument;
          continue;
        case ReadResult::Failed:
          return failure(slot.document);
      }
    }
    if (!granted.Check(slot.secured)) {
      if (noting.Failed()) return failure(slot.document);
      slot.state = ListingSlots::State::Refused;
    }
  }
  // The working directories the joint read did not bring (of records found
  // cached, or loaded alone): cached ones, then the rest read together, then
  // each as ExportDocumentInfo finds it.
  std::vector<Home> dirless;
  VWorkingDir dir;
  for (ListingSlots::Slot& slot : all) {
    if (slot.state != ListingSlots::State::Filled || slot.hasDir) continue;
    if (m_cache.GetWorkingDir(slot.document, user, dir)) {
      slot.dir = dir.GetPath();
      slot.hasDir = true;
    } else {
      dirless.push_back(Home{slot.document, VFolderHandle(slot.secured.hParentFolder)});
    }
  }
  std::unordered_map<int32_t, VWorkingDir> found;
  if (!dirless.empty()) ReadWorkingDirs(dirless, user, reporter, &found, &room.dirs);
  size_t kept = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    ListingSlots::Slot& slot = all[i];
    if (slot.state != ListingSlots::State::Filled) continue;
    Listed& listed = out[kept];
    if (kept != i) listed = std::move(out[i]);
    listed.key = i;
    if (slot.hasDir) {
      listed.client.WorkingDir = std::move(slot.dir);
    } else {
      const auto known = found.find(slot.document.GetValue());
      dir = VWorkingDir();
      if (known != found.end()) {
        dir = known->second;
      } else if (VStoreResult worked = GetWorkingDir(Home{slot.document, VFolderHandle(slot.secured.hParentFolder)},
                                                     user, dir, reporter, false);
                 !worked) {
        out.clear();
        return worked;
      }
      listed.client.WorkingDir = dir.GetPath();
    }
    ++kept;
  }
  out.resize(kept);
  return VStoreResult::Ok();
}

void VDocumentRecords::CacheUnderLocks(const std::vector<VDocumentHandle>& documents, JointRead& joint,
                                       VEventHandler& reporter, std::vector<VCacheDocumentInfo>& loaded,
                                       std::vector<bool>& cached, DirRead* dirs, Sink* sink) {
  // The key locks, as Load holds one around its read and its Put; a key
  // another thread holds is not waited for (its document loads alone). A
  // record past the caches' room is read for the listing alone: it is not
  // cached, so it needs no key.
  HeldKeys<VDocumentHandle> held(m_locks.For<VDocumentHandle>());
  std::vector<VDocumentHandle> reading;
  reading.reserve(documents.size());
  // The documents whose records are put: bit 1 into the document cache,
  // bit 2 into the version cache.
  std::unordered_map<int32_t, char> puts;
  puts.reserve(documents.size());
  for (const VDocumentHandle& d : documents) {
    const auto asked = joint.versions.find(d.GetValue());
    if (asked == joint.versions.end()) continue;
    const bool zero = std::find(asked->second.begin(), asked->second.end(), 0) != asked->second.end();
    const bool numbered = asked->second.size() > (zero ? 1u : 0u);
    const char into = static_cast<char>((zero && joint.room.records > 0 ? 1 : 0) |
                                        (numbered && joint.room.versions > 0 ? 2 : 0));
    if (into == 0) {
      reading.push_back(d);
      continue;
    }
    if (!held.TryTake(d)) continue;
    if ((into & 1) != 0) --joint.room.records;
    if ((into & 2) != 0) --joint.room.versions;
    puts.emplace(d.GetValue(), into);
    reading.push_back(d);
  }
  cached.clear();
  if (!LoadCurrentFromDB(reading, reporter, loaded, dirs)) return;
  cached.assign(loaded.size(), false);
  std::vector<int32_t> versions;
  for (size_t r = 0; r < loaded.size(); ++r) {
    VCacheDocumentInfo& record = loaded[r];
    const auto asked = joint.versions.find(record.hDocument.GetValue());
    if (asked == joint.versions.end()) continue;
    const auto into = puts.find(record.hDocument.GetValue());
    versions.clear();
    if (into != puts.end()) {
      for (const int32_t version : asked->second) {
        if (version != 0 && version != record.hCurrentSubVersion) continue;
        if ((into->second & (version == 0 ? 1 : 2)) == 0) continue;
        // Another load may have cached it before this one took the lock.
        if (!m_cache.Contains(record.hDocument, version)) versions.push_back(version);
      }
    }
    if (versions.empty()) {
      if (sink != nullptr) sink->Read(record, true);
      continue;
    }
    cached[r] = true;
    if (sink != nullptr) sink->Read(record, false);
    // The last Put takes the record itself.
    for (size_t i = 0; i < versions.size(); ++i) {
      if (i + 1 < versions.size()) {
        m_cache.Put(record, versions[i]);
      } else {
        m_cache.Put(std::move(record), versions[i]);
      }
    }
  }
}

VStoreResult VDocumentRecords::GetDocumentFileInfo(VCacheDocumentInfo& record, VEventHandler& reporter,
                                                  VDocumentFileInfo& out) {
  if (record.FileStatisticsLoaded || record.hSubVersion == 0) {
    record.FileStatisticsLoaded = true;
    out = record.FileStatistics;
    return VStoreResult::Ok();
  }
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare(
        "SELECT DFIPages, DFIParagraphs, DFIChars, DFIWords, DFILines, DFISlides, DFINotes, DFIHiddenSlides, "
        "DFIMultimediaClips, DFIPresentationFormat, DFIColorNum, DFIWidth, DFIHeight, DFIDPI, DFIBytes FROM SubVersion "
        "WHERE hDocument=? AND hSubVersion=?");
    st.BindLong(1, record.hDocument.GetValue());
    st.BindLong(2, record.hSubVersion);
    VDocumentFileInfo row = record.FileStatistics;
    int32_t* numbers[] = {&row.DFIPages, &row.DFIParagraphs,   &row.DFIChars,
                          &row.DFIWords, &row.DFILines,        &row.DFISlides,
                          &row.DFINotes, &row.DFIHiddenSlides, &row.DFIMultimediaClips};
    int column = 1;
    for (int32_t* n : numbers) st.BindCol(column++, SQL_C_SLONG, n, 0);
    st.BindCol(column++, SQL_C_CHAR, row.DFIPresentationFormat, sizeof row.DFIPresentationFormat);
    for (int32_t* n : {&row.DFIColorNum, &row.DFIWidth, &row.DFIHeight, &row.DFIDPI, &row.DFIBytes})
      st.BindCol(column++, SQL_C_SLONG, n, 0);
    st.Execute();
    if (st.Fetch() != 0) {
      reporter.HandleEvent(VLogRecord(
          LOG_ERROR, "Подверсия документа не найдена в SQL базе данных", ERR_SUBVERSION_NOT_FOUND,
          ("hDoc:" + std::to_string(record.hDocument.GetValue()) + ", SubVer:" + std::to_string(record.hSubVersion))
              .c_str()));
      return VStoreResult::Reported(ERR_SUBVERSION_NOT_FOUND);
    }
    TrimSpaces(row.DFIPresentationFormat, nullptr);
    // Kept only once read: a failed read is tried again on the next call.
    record.FileStatistics = row;
    record.FileStatisticsLoaded = true;
    out = row;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(reporter, error, kSource, __LINE__);
    return VStoreResult::Reported(ERR_DATABASE);
  }
}

VStoreResult VDocumentRecords::GetWorkingDir(const VCacheDocumentInfo& record, int32_t user, VWorkingDir& out,
                                             VEventHandler& reporter, bool noRow) {
  return GetWorkingDir(Home{record.hDocument, record.hParentFolder}, user, out, reporter, noRow);
}

VStoreResult VDocumentRecords::GetWorkingDir(const Home& home, int32_t user, VWorkingDir& out,
                                             VEventHandler& reporter, bool noRow) {
  if (m_cache.GetWorkingDir(home.document, user, out)) return VStoreResult::Ok();
  VKeyLock<DocumentForUser> lock(DocumentForUser(home.document, user), 1, m_locks);
  if (m_cache.GetWorkingDir(home.document, user, out)) return VStoreResult::Ok();
  if (!noRow) {
    try {
      VDBStatement st(m_db.GetConnection());
      st.Prepare("SELECT Type, path FROM DocWorkingDir WHERE hDocument=? AND hUser=?");
      st.BindLong(1, home.document.GetValue());
      st.BindLong(2, user);
      int32_t type = out.Type;
      char path[256] = "";
      st.BindCol(1, SQL_C_SLONG, &type, 0);
      st.BindCol(2, SQL_C_CHAR, path, sizeof path);
      st.Execute();
      if (st.Fetch() == 0) {
        out.Type = type;
        TrimSpaces(path, nullptr);
        out.SetPath(path);
      }
    } catch (const MyDBException& error) {
      VStoreResult::ReportDatabase(reporter, error, kSource, __LINE__);
      return VStoreResult::Reported(ERR_DATABASE);
    }
  }
  const int32_t folder = home.folder.GetValue();
  if (out.IsEmpty() && folder != -1 && folder != 0 && m_folderWorkingDir) {
    VFolderCaller noting(user, &reporter);
    if (!m_folderWorkingDir(home.folder, user, out, noting)) return noting.Failed();
  }
  m_cache.PutWorkingDir(home.document, user, out);
  return VStoreResult::Ok();
}

VStoreResult VDocumentRecords::LoadWorkingDirsAhead(const std::vector<VCacheDocumentInfo>& records, int32_t user,
                                                    VEventHandler& reporter) {
  std::vector<Home> homes;
  homes.reserve(records.size());
  for (const VCacheDocumentInfo& record : records) homes.push_back(Home{record.hDocument, record.hParentFolder});
  FailureNoting noting(reporter);
  ReadWorkingDirs(homes, user, noting, nullptr);
  return noting.Failed() ? VStoreResult::Reported(ERR_DATABASE) : VStoreResult::Ok();
}

void VDocumentRecords::ReadWorkingDirs(const std::vector<Home>& homes, int32_t user, VEventHandler& reporter,
                                       std::unordered_map<int32_t, VWorkingDir>* out, size_t* room) {
  // Under the keys GetWorkingDir holds around its read and its Put, taken
  // without waiting; a record already cached or held by another thread is
  // left to GetWorkingDir.
  HeldKeys<DocumentForUser> held(m_locks.For<DocumentForUser>());
  std::vector<const Home*> wanted;
  std::vector<VDocumentHandle> documents;
  std::vector<bool> toCache;                      // of `documents`
  std::unordered_map<int32_t, size_t> positions;  // in `documents`
  // Past the room a directory is read for the caller alone: it is not
  // cached, so no key is needed.
  size_t unbounded = std::numeric_limits<size_t>::max();
  size_t& left = room != nullptr ? *room : unbounded;
  VWorkingDir cached;
  // What the cache gives is kept for the caller too: a small cache may have
  // let it go again by the time the caller asks.
  auto cachedKept = [&](const Home& home) {
    if (!m_cache.GetWorkingDir(home.document, user, cached)) return false;
    if (out != nullptr) out->emplace(home.document.GetValue(), cached);
    return true;
  };
  for (const Home& home : homes) {
    if (positions.count(home.document.GetValue()) != 0) continue;
    if (cachedKept(home)) continue;
    const bool put = left > 0;
    if (put) {
      if (!held.TryTake(DocumentForUser(home.document, user))) continue;
      // Another load may have cached it before this one took the key.
      if (cachedKept(home)) continue;
      --left;
    }
    positions.emplace(home.document.GetValue(), documents.size());
    wanted.push_back(&home);
    documents.push_back(home.document);
    toCache.push_back(put);
  }
  if (documents.empty()) return;
  // The documents' own rows, the first of each as GetWorkingDir reads it.
  std::vector<VWorkingDir> dirs(documents.size());
  std::vector<bool> found(documents.size(), false);
  const std::vector<int32_t> handles = Values(documents);
  try {
    const std::string sql = "SELECT hDocument, Type, path FROM DocWorkingDir WHERE hUser=" + std::to_string(user) +
                            " AND hDocument" + InList(handles);
    VDBStatement st(m_db.GetConnection());
    int32_t document = 0;
    int32_t type = 0;
    char path[256] = "";
    st.BindCol(1, SQL_C_SLONG, &document, 0);
    st.BindCol(2, SQL_C_SLONG, &type, 0);
    st.BindCol(3, SQL_C_CHAR, path, sizeof path);
    st.ExecDirect(sql.c_str());
    for (;;) {
      document = 0;
      type = VWorkingDir().Type;
      path[0] = '\0';
      if (st.Fetch() != 0) break;
      const auto position = positions.find(document);
      if (position == positions.end() || found[position->second]) continue;
      const size_t at = position->second;
      found[at] = true;
      dirs[at].Type = type;
      TrimSpaces(path, nullptr);
      dirs[at].SetPath(path);
    }
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(reporter, error, kSource, __LINE__);
    return;
  }
  FolderDirs folderDirs(m_folderWorkingDir, user);
  for (size_t i = 0; i < wanted.size(); ++i) {
    const Home& home = *wanted[i];
    if (dirs[i].IsEmpty() && !folderDirs.Compose(home.folder, dirs[i], reporter)) continue;
    if (toCache[i]) m_cache.PutWorkingDir(home.document, user, dirs[i]);
    if (out != nullptr) out->emplace(home.document.GetValue(), dirs[i]);
  }
}

VStoreResult VDocumentRecords::ExportDocumentInfo(const VCacheDocumentInfo& record, int32_t user,
                                                  VEventHandler& reporter, VDocumentInfo& out, bool noRow) {
  VWorkingDir dir;
  if (VStoreResult found = GetWorkingDir(record, user, dir, reporter, noRow); !found) return found;
  out = record.ClientRecord;
  out.WorkingDir = dir.GetPath();
  return VStoreResult::Ok();
}

bool VDocumentRecords::InsertedRow(const VDocumentInfo& card, VCacheDocumentInfo& out) {
  out = VCacheDocumentInfo();
  // Texts: a record reads at most kMaxText bytes of a column, up to a NUL,
  // trimmed.
  std::string* const texts[] = {&out.DocumentName, &out.ShortComment,   &out.RegNum,          &out.DocumentType,
                                &out.Sender,       &out.SenderRegNum,   &out.Residence,       &out.MasterDocRegNum,
                                &out.OnApproval,   &out.ReplyDocRegNum, &out.DocumentCodePage};
  const std::string* const written[] = {&card.DocumentName,   &card.ShortComment,    &card.RegNum,
                                        &card.DocumentType,   &card.Sender,          &card.SenderRegNum,
                                        &card.Residence,      &card.MasterDocRegNum, &card.OnApproval,
                                        &card.ReplyDocRegNum, &card.DocumentCodePage};
  for (size_t i = 0; i < std::size(texts); ++i) {
    if (written[i]->size() > VCacheDocumentInfo::kMaxText || written[i]->find('\0') != std::string::npos) return false;
    *texts[i] = *written[i];
    TrimString(*texts[i]);
  }
  // Dates: written to the second, NULL when not valid (a NULL reads as no
  // date).
  TIMESTAMP_STRUCT* const dates[] = {&out.Created, &out.SenderDate, &out.ReplyDocReceiveDate};
  const TIMESTAMP_STRUCT* const sent[] = {&card.Created, &card.SenderDate, &card.ReplyDocReceiveDate};
  for (size_t i = 0; i < std::size(dates); ++i) {
    if (!IsValidTimestamp(*sent[i])) continue;
    if (!IsCalendarTimestamp(*sent[i])) return false;
    *dates[i] = *sent[i];
    dates[i]->fraction = 0;
  }
  out.hDocument = card.hDocument;
  out.hParentFolder = card.hParentFolder;
  out.Cost = card.Cost;
  out.Type = card.Type;
  out.hAuthor = card.hAuthor;
  out.Category = card.Category;
  out.PageCount = card.PageCount;
  out.CopyCount = card.CopyCount;
  return true;
}
