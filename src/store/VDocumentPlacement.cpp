/*
 * Owns documents' DocumentInfo and DocStruct rows. It draws new handles and files new documents.
 * It moves, links and unplaces documents, writes single card fields and type bits, and destroys
 * documents in stages. Claimed handles live in a process-wide set guarded by m_handleLock, and a
 * HandleClaim releases its handle when it is dropped. Destruction runs DestroyRows, which writes
 * the rows and PendingFileRemoval notes in one transaction, then RemoveFiles, which retires the
 * files. RemoveLeftoverFiles finishes notes that a failed pass left behind. Reported results mean
 * the caller's reporter already has the failure.
 */
#include "store/VDocumentPlacement.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "db/VSearchFold.h"
#include "platform/FileUtils.h"
#include "platform/VClock.h"
#include "platform/VConsole.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentLinks.h"
#include "store/VDocumentRecords.h"
#include "store/VRetiredFiles.h"
#include "store/VFolderCaller.h"
#include "store/VStoragePaths.h"
#include "store/VStoreResult.h"
#include "text/VFullTextIndexClient.h"
#include "wire/VDocumentInfo.h"
#include "wire/VURL.h"

namespace {

// This is the source name given with every report that ReportedTo and DatabaseReported send.
constexpr char kSource[] = "Server\\dksrv\\DB\\VFoldersDB";

// Runs a statement with '?' markers bound to `values`, on `connection`.
void Exec(VDBConnection* connection, const char* sql, std::initializer_list<long> values) {
  VDBStatement st(connection);
  st.Prepare(sql);
  int number = 1;
  // Markers are numbered from 1 in list order; for example, {folder, document} binds folder to the
  // first '?' and document to the second.
  for (long value : values) st.BindLong(number++, value);
  st.Execute();
}

long Count(VDB& db, const char* sql, std::initializer_list<long> values,
           std::initializer_list<std::string> texts = {}) {
  VDBStatement st(db.GetConnection());
  st.Prepare(sql);
  int number = 1;
  for (long value : values) st.BindLong(number++, value);
  // Texts are bound after all the numbers, so their markers must come last in the SQL.
  for (const std::string& text : texts) st.BindText(number++, text);
  long count = 0;
  st.BindCol(1, &count);
  st.Execute();
  // A statement that yields no row counts as 0.
  return st.Fetch() == 0 ? count : 0;
}

// Runs a statement built with bound values; the rows it changed.
long Run(VDBConnection* connection, const VSQLString& sql) {
  VDBStatement st(connection);
  st.ExecDirect(sql);
  // It answers the driver's count of changed rows; InsertCard tests this for exactly 1.
  return st.GetRowCount();
}

// The card columns that both writers set: a text, a number or a date
// (NULL when not a valid stamp).
struct CardColumn {
  // AppendColumnValue picks the kind by the first non-null pointer, text before date; with both
  // null it writes the number, so a number column leaves both pointers null.
  const char* name;
  const std::string* text = nullptr;
  int32_t number = 0;
  const TIMESTAMP_STRUCT* date = nullptr;
};

std::vector<CardColumn> CardColumns(const VDocumentInfo& c) {
  // The same list, in the same order, feeds InsertCard and WriteCard, so a column added here is
  // both inserted and updated. The pointers point into `c`, which must outlive the result.
  return {{"DocumentName", &c.DocumentName},
          {"Type", nullptr, c.Type},
          {"hAuthor", nullptr, c.hAuthor},
          {"Created", nullptr, 0, &c.Created},
          {"ShortComment", &c.ShortComment},
          {"RegNum", &c.RegNum},
          {"Category", nullptr, c.Category},
          {"DocumentType", &c.DocumentType},
          {"Sender", &c.Sender},
          {"SenderDate", nullptr, 0, &c.SenderDate},
          {"SenderRegNum", &c.SenderRegNum},
          {"PageCount", nullptr, c.PageCount},
          {"CopyCount", nullptr, c.CopyCount},
          {"MasterDocRegNum", &c.MasterDocRegNum},
          {"Residence", &c.Residence},
          {"ReplyDocRegNum", &c.ReplyDocRegNum},
          {"ReplyDocReceiveDate", nullptr, 0, &c.ReplyDocReceiveDate},
          {"OnApproval", &c.OnApproval},
          {"DocumentCodePage", &c.DocumentCodePage}};
}

// The folded copies of the card's texts that the searches match
// (VSearchFold), written by the same statements as the texts.
std::vector<std::pair<const char*, std::string>> FoldedCopies(const std::vector<CardColumn>& columns) {
  std::vector<std::pair<const char*, std::string>> copies;
  for (const CardColumn& column : columns) {
    // Only text columns for which VSearchFold names a folded column get a copy; other texts and
    // all number and date columns get none.
    const char* folded = column.text != nullptr ? VSearchFold::FoldedColumnOf(column.name) : nullptr;
    if (folded != nullptr) copies.emplace_back(folded, VSearchFold::Fold(*column.text));
  }
  return copies;
}

void AppendColumnValue(VSQLString& sql, const CardColumn& column) {
  if (column.text != nullptr) {
    sql.AppendValue(*column.text);
  } else if (column.date != nullptr) {
    AppendSqlTimestampOrNull(sql, *column.date);
  } else {
    sql.AppendLong(column.number);
  }
}

// A failure given to `reporter` as its record, answered as already
// reported; success as it is.
VStoreResult ReportedTo(VEventHandler& reporter, const VStoreResult& result, int line) {
  // A result that was already reported is passed on untouched, so nested calls do not give the
  // same failure to the reporter twice.
  if (result.IsOk() || result.IsReported()) return result;
  result.ReportTo(reporter, kSource, line);
  return VStoreResult::Reported(result.Code());
}

// A database failure given to `reporter` (type 5, number 1), answered as
// already reported.
VStoreResult DatabaseReported(VEventHandler& reporter, const MyDBException& error, int line) {
  VStoreResult::ReportDatabase(reporter, error, kSource, line);
  // Only the code is kept; the message has already gone to the reporter.
  return VStoreResult::Reported(ERR_DATABASE);
}

struct StoredVersion {
  int32_t version = 0;
  std::string storedPath;
  std::string volumePath;
};

}  // namespace

// m_random is seeded once per instance from std::random_device, and it draws handles only when
// m_handleDraw is not set.
VDocumentPlacement::VDocumentPlacement(VDB& db, VDocumentCache& cache, VDocumentRecords& records, VLockTables& locks,
                                       VSecurityCache& security, VFullTextIndexClient& index,
                                       const Dependents& dependents)
    : m_db(db),
      m_cache(cache),
      m_records(records),
      m_locks(locks),
      m_security(security),
      m_index(index),
      m_dependents(dependents),
      m_random(std::random_device{}()) {}

bool VDocumentPlacement::Exists(const VDocumentHandle& document) {
  VCacheDocumentInfo cached;
  // A cached record proves the document exists without a query; on a cache miss the code asks
  // DocumentInfo, so a row that is not yet cached is still found.
  if (m_cache.Get(document, 0, cached)) return true;
  return Count(m_db, "SELECT COUNT(*) FROM DocumentInfo WHERE hDocument=?", {document.GetValue()}) > 0;
}

int32_t VDocumentPlacement::ClaimHandle(int32_t& base, bool first) {
  // m_handleLock guards m_claimed and m_random, so two sessions of this process cannot claim the
  // same handle.
  std::scoped_lock lock(m_handleLock);
  int32_t next = 0;
  if (first) {
    // The first draw without m_handleDraw takes a random high half (0..32767 shifted left by 16)
    // and a random low half. For example, 3 and 5 give base 196608 and handle 196613. Both halves
    // are non-negative, so the handle stays positive.
    std::uniform_int_distribution<int32_t> fifteenBits(0, 32767);
    if (m_handleDraw) {
      next = m_handleDraw();
      // With m_handleDraw set, base is the drawn value with its low 16 bits cleared; for example,
      // 0x12345 gives base 0x10000.
      base = next & ~0xFFFF;
    } else {
      base = fifteenBits(m_random) << 16;
      next = base + fifteenBits(m_random);
    }
  } else {
    // A later call steps base by 1 and returns it, so after a first handle of 196613 the next
    // tries are 196609, 196610 and so on. At INT32_MAX base wraps to 0, and the loop below moves
    // on to 1.
    base = base == INT32_MAX ? 0 : base + 1;
    next = base;
  }
  // 0 is no document, and a handle another session of this process holds
  // is taken: after either come base + 1, base + 2, ...
  while (next == 0 || m_claimed.count(next) != 0) {
    base = base == INT32_MAX ? 0 : base + 1;
    next = base;
  }
  // The handle stays in m_claimed until ReleaseHandle, so no two sessions hold it at once, even
  // before either has written a row.
  m_claimed.insert(next);
  return next;
}

void VDocumentPlacement::ReleaseHandle(int32_t handle) {
  std::scoped_lock lock(m_handleLock);
  m_claimed.erase(handle);
}

VDocumentPlacement::HandleClaim::~HandleClaim() {
  Drop();
}

void VDocumentPlacement::HandleClaim::Drop() {
  // A claim with no owner or a zero handle releases nothing; zeroing the handle makes a second
  // Drop, such as the one in the destructor, do nothing.
  if (m_owner != nullptr && m_handle != 0) m_owner->ReleaseHandle(m_handle);
  m_handle = 0;
}

void VDocumentPlacement::HandleClaim::Take(VDocumentPlacement& owner, int32_t handle) {
  // The old handle is released only here. The caller has already drawn the new one while the old
  // handle was still claimed, so a stepped draw cannot return the handle being replaced.
  Drop();
  m_owner = &owner;
  m_handle = handle;
}

VStoreResult VDocumentPlacement::ClaimFreeHandle(HandleClaim& claim, VEventHandler& reporter) {
  return ReportedTo(reporter, ClaimFree(claim), __LINE__);
}

VStoreResult VDocumentPlacement::ClaimFree(HandleClaim& claim) {
  try {
    int32_t base = 0;
    claim.Take(*this, ClaimHandle(base, true));
    // Each handle already in the cache or in DocumentInfo is replaced by base + 1, base + 2 and so
    // on until one is free. On a database failure the claim is dropped, so no handle stays
    // reserved.
    while (Exists(claim.Handle())) {
      VConsole::WriteLine("Found duplicate handle " + std::to_string(claim.Handle().GetValue()) + " ...");
      claim.Take(*this, ClaimHandle(base, false));
    }
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    claim.Drop();
    return VStoreResult::Database(error);
  }
}

VStoreResult VDocumentPlacement::ClaimHandleToInsert(HandleClaim& claim, VEventHandler& reporter) {
  int32_t base = 0;
  claim.Take(*this, ClaimHandle(base, true));
  VCacheDocumentInfo cached;
  // Only the cache is asked here. A handle whose row exists but is not cached passes this test,
  // and InsertRows is left to handle the key refusal.
  if (!m_cache.Get(claim.Handle(), 0, cached)) return VStoreResult::Ok();
  return ClaimFreeHandle(claim, reporter);
}

VStoreResult VDocumentPlacement::InsertRows(HandleClaim& claim, const Insert& insert, VDocumentHandle& out) {
  // Each round inserts under the claimed handle. A failed insert is retried with a new handle only
  // when the handle turns out to be taken and fewer than kInsertAttempts rounds have run.
  for (int attempt = 1;; ++attempt) {
    const VDocumentHandle candidate = claim.Handle();
    try {
      VDBTransaction tx(m_db);
      insert(tx, candidate);
      tx.Commit();
      out = candidate;
      // The handle is released after the commit; from then on the row makes Exists report it as
      // used.
      claim.Drop();
      return VStoreResult::Ok();
    } catch (const MyDBException& error) {
      // Another process may have taken the handle between the test and the
      // insert: the row's key refused it; draw again.
      bool taken = false;
      try {
        taken = Exists(candidate);
      } catch (const MyDBException&) {
      }
      // A failure while the handle is still free, or while its state is unknown because the test
      // itself failed, is not a race, so it is answered as the database failure.
      if (!taken || attempt >= kInsertAttempts) return VStoreResult::Database(error);
    }
    // ClaimFree draws a fresh random handle here, not base + 1.
    VStoreResult claimed = ClaimFree(claim);
    if (!claimed) return claimed;
  }
}

VStoreResult VDocumentPlacement::FileNewDocument(const VDocumentInfo& card, int32_t user, const Filing& filing,
                                                 VDocumentHandle& created, VEventHandler& reporter) {
  HandleClaim claim;
  VStoreResult claimed = ClaimFree(claim);
  if (!claimed) return claimed;
  return FileNewDocument(claim, card, user, filing, created, reporter);
}

VStoreResult VDocumentPlacement::FileNewDocument(HandleClaim& claim, const VDocumentInfo& card, int32_t user,
                                                 const Filing& filing, VDocumentHandle& created,
                                                 VEventHandler& reporter) {
  struct FolderGone {};
  struct NoLongerInWork {};
  try {
    // FolderGone and NoLongerInWork are not MyDBException, so InsertRows does not retry them. They
    // leave its transaction without Commit and are turned into refusals below.
    return InsertRows(
        claim,
        [&](VDBTransaction& tx, const VDocumentHandle& document) {
          // A fresh copy is made for each attempt, so every retry writes the handle of its own
          // round.
          VDocumentInfo row = card;
          row.hDocument = document;
          // InsertCard answers false when the parent folder has no FolderInfo row, meaning its
          // placement insert added nothing.
          if (!InsertCard(tx.Connection(), row)) throw FolderGone{};
          if (!row.WorkingDir.empty()) m_dependents.workingDir(tx, document, user, row.WorkingDir);
          if (filing.firstVersion != nullptr)
            m_dependents.firstVersion(tx.Connection(), document, row.DocumentName, *filing.firstVersion);
          // The recognized version is consumed in the same transaction; when recognitionDone
          // answers 0, the whole filing is abandoned.
          if (filing.recognized.document.GetValue() != 0 &&
              m_dependents.recognitionDone(tx.Connection(), filing.recognized.document, filing.recognized.version) == 0)
            throw NoLongerInWork{};
          if (filing.protocol.operation != 0) {
            VProtocolRow protocol = filing.protocol;
            VURL key;
            // The protocol key names the protocol folder and the new handle, which is known only
            // inside the attempt.
            key.SetFolderDocument(filing.protocolFolder, document, 0);
            protocol.objectKey = key.GetText();
            VActivityProtocol::Add(tx, protocol, reporter);
          }
        },
        created);
  } catch (const FolderGone&) {
    return VStoreResult(ERR_FOLDER_NOT_FOUND, std::string(),
                        "hFolder:" + std::to_string(card.hParentFolder.GetValue()));
  } catch (const NoLongerInWork&) {
    return VStoreResult(ERR_SUBVERSION_NOT_FOUND, "Версия больше не распознается",
                        "hDocument=" + std::to_string(filing.recognized.document.GetValue()) +
                            ", hSubVersion=" + std::to_string(filing.recognized.version));
  }
}

VStoreResult VDocumentPlacement::FillFoldedCopies(long& filled) {
  filled = 0;
  using Column = VSearchFold::Column;
  const Column* const kDocumentColumns = VSearchFold::kDocumentColumns;
  const size_t kDocumentColumnCount = VSearchFold::kDocumentColumnCount;
  try {
    // The rows that lack a copy, read whole first (an archive's first start
    // on this version reads them all), then written in transactions.
    struct Row {
      long document = 0;
      std::vector<std::string> texts;
    };
    std::vector<Row> rows;
    {
      // For example, with text columns A and B folded into AF and BF, this builds SELECT
      // hDocument, A, B FROM DocumentInfo WHERE (AF IS NULL AND A IS NOT NULL) OR (BF IS NULL AND
      // B IS NOT NULL) ORDER BY hDocument.
      std::string sql = "SELECT hDocument";
      std::string where;
      for (size_t c = 0; c < kDocumentColumnCount; ++c) {
        const Column& column = kDocumentColumns[c];
        sql += std::string(", ") + column.text;
        where += std::string(where.empty() ? "" : " OR ") + "(" + column.folded + " IS NULL AND " + column.text +
                 " IS NOT NULL)";
      }
      sql += " FROM DocumentInfo WHERE " + where + " ORDER BY hDocument";
      VDBStatement st(m_db.GetConnection());
      st.Prepare(sql.c_str());
      long document = 0;
      st.BindCol(1, &document);
      constexpr SQLLEN kSize = 1024;
      std::vector<std::array<char, kSize>> buffers(kDocumentColumnCount);
      std::vector<SQLLEN> indicators(kDocumentColumnCount);
      for (size_t i = 0; i < kDocumentColumnCount; ++i)
        st.BindCol(static_cast<int>(i + 2), SQL_C_CHAR, buffers[i].data(), kSize, &indicators[i]);
      st.Execute();
      while (st.Fetch() == 0) {
        Row row;
        row.document = document;
        for (size_t i = 0; i < kDocumentColumnCount; ++i)
          row.texts.push_back(indicators[i] == SQL_NULL_DATA ? std::string() : std::string(buffers[i].data()));
        rows.push_back(std::move(row));
      }
    }
    // Many rows a statement (the rows' handles and copies as a VALUES list,
    // whose columns both databases name column1, column2, ...), many
    // statements a transaction.
    constexpr size_t kRowsPerStatement = 200;
    constexpr size_t kRowsPerTransaction = 10000;
    std::string head = "UPDATE DocumentInfo SET ";
    for (size_t i = 0; i < kDocumentColumnCount; ++i) {
      // A NULL text keeps a NULL copy.
      head += std::string(i == 0 ? "" : ", ") + kDocumentColumns[i].folded + "=CASE WHEN DocumentInfo." +
              kDocumentColumns[i].text + " IS NULL THEN NULL ELSE v.column" + std::to_string(i + 2) + " END";
    }
    head += " FROM (VALUES ";
    // For example, 25000 rows run as three transactions of 10000, 10000 and 5000 rows, made of 50,
    // 50 and 25 statements. Every folded column of a row is rewritten, including those that
    // already had a copy.
    for (size_t first = 0; first < rows.size(); first += kRowsPerTransaction) {
      VDBTransaction tx(m_db);
      const size_t end = std::min(rows.size(), first + kRowsPerTransaction);
      for (size_t from = first; from < end; from += kRowsPerStatement) {
        VSQLString sql(head.c_str());
        for (size_t r = from; r < end && r < from + kRowsPerStatement; ++r) {
          sql.AppendText(r == from ? "(" : ",(");
          // column1 is the handle that the WHERE matches, and the folded copy of the i-th text is
          // column i + 2, as the SET list in `head` expects.
          sql.AppendLong(rows[r].document);
          for (const std::string& text : rows[r].texts) {
            sql.AppendText(",");
            sql.AppendValue(VSearchFold::Fold(text));
          }
          sql.AppendText(")");
        }
        sql.AppendText(") AS v WHERE DocumentInfo.hDocument=v.column1");
        VDBStatement st(tx.Connection());
        st.ExecDirect(sql);
      }
      // Each chunk commits on its own, so a failure in a later chunk leaves the earlier chunks
      // written while `filled` stays 0.
      tx.Commit();
    }
    filled = static_cast<long>(rows.size());
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentPlacement::FindPlace(const VFolderHandle& folder, const VDocumentHandle& document, Place& out,
                                           VEventHandler& reporter) {
  out = Place::None;
  try {
    VDBStatement st(m_db.GetConnection());
    // COALESCE counts a NULL AsLink as a home row, and ORDER BY 1 sorts 0 before any link value,
    // so the first fetched row decides.
    st.Prepare("SELECT COALESCE(AsLink,0) FROM DocStruct WHERE hFolder=? AND hDocument=? ORDER BY 1");
    st.BindLong(1, folder.GetValue());
    st.BindLong(2, document.GetValue());
    long asLink = 0;
    st.BindCol(1, &asLink);
    st.Execute();
    // A home row wins over a link row of the same folder.
    if (st.Fetch() == 0) out = asLink != 0 ? Place::Link : Place::Home;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return DatabaseReported(reporter, error, __LINE__);
  }
}

VStoreResult VDocumentPlacement::LinkDocument(const VFolderHandle& folder, const VDocumentHandle& document,
                                              VEventHandler& reporter) {
  try {
    // A link row is added without checking for an existing one, and no cached record is dropped.
    Exec(m_db.GetConnection(), "INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (?,?,1)",
         {folder.GetValue(), document.GetValue()});
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return DatabaseReported(reporter, error, __LINE__);
  }
}

VStoreResult VDocumentPlacement::MoveDocument(const VDocumentHandle& document, const VFolderHandle& from,
                                              const VFolderHandle& to, VEventHandler& reporter) {
  // The trash cleaner decides under this lock: a document taken out of the
  // trash is either moved before it looks or found gone here.
  VKeyLock<VDocumentHandle> lock(document, 1, m_locks);
  Place source = Place::None;
  Place target = Place::None;
  // Each lookup reports its own failure, so the failure is passed on as it comes.
  if (VStoreResult found = FindPlace(from, document, source, reporter); !found) return found;
  if (VStoreResult found = FindPlace(to, document, target, reporter); !found) return found;
  const bool link = source == Place::Link;
  VCacheDocumentInfo record;
  // The load reports as it goes; its last number is the answer.
  VFolderCaller loading(0, &reporter);
  // The record gives the document's home folder (hParentFolder), which decides below whether the
  // home moves.
  if (!m_records.Load(document, 0, true, loading, record)) return loading.Failed();
  // A move into the home folder, or into a folder that already shows the document in any way, is
  // refused.
  if (to.GetValue() == record.hParentFolder.GetValue() || target != Place::None) {
    reporter.HandleEvent(VLogRecord(LOG_ERROR, "Документ уже находится в этой папке", ERR_ALREADY_IN_FOLDER));
    return VStoreResult::Reported(ERR_ALREADY_IN_FOLDER);
  }
  if (source == Place::None) {
    // Without this, the insert below would add a second home row while the
    // document's own home stays.
    const std::string detail = "hFolder=" + std::to_string(from.GetValue());
    reporter.HandleEvent(
        VLogRecord(LOG_ERROR, "Документ не находится в этой папке", ERR_DOCUMENT_NOT_FOUND, detail.c_str()));
    return VStoreResult::Reported(ERR_DOCUMENT_NOT_FOUND);
  }
  // hParentFolder follows only when the source is the home folder; a document shown in `from` but
  // homed elsewhere keeps its home and its hSecurity.
  const bool home = from.GetValue() == record.hParentFolder.GetValue();
  try {
    VDBTransaction tx(m_db);
    Exec(tx.Connection(), "DELETE FROM DocStruct WHERE hFolder=? AND hDocument=?",
         {from.GetValue(), document.GetValue()});
    Exec(tx.Connection(), "INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (?,?,?)",
         {to.GetValue(), document.GetValue(), link ? 1L : 0L});
    if (home) {
      Exec(tx.Connection(), "UPDATE DocumentInfo SET hParentFolder=?, hSecurity=0 WHERE hDocument=?",
           {to.GetValue(), document.GetValue()});
    }
    tx.Commit();
  } catch (const MyDBException& error) {
    return DatabaseReported(reporter, error, __LINE__);
  }
  // These are dropped only after a successful commit, and all cached rights and classes go, not
  // just this document's.
  m_cache.InvalidateFolder(from);
  m_cache.InvalidateFolder(to);
  m_cache.InvalidateDocument(document);
  m_cache.InvalidateDocumentSecurityClass(document);
  m_cache.ClearSecurityRights();
  m_security.InvalidateDocumentClass(document);
  m_security.ClearClassesAndRights();
  return VStoreResult::Ok();
}

VStoreResult VDocumentPlacement::UnplaceDocument(const VFolderHandle* folder, const VDocumentHandle& document,
                                                 VEventHandler& reporter) {
  try {
    // With a folder, only that folder's rows go. With nullptr, every row of the document goes, its
    // home included, and no folder's cache is dropped.
    if (folder != nullptr) {
      Exec(m_db.GetConnection(), "DELETE FROM DocStruct WHERE hDocument=? AND hFolder=?",
           {document.GetValue(), folder->GetValue()});
    } else {
      Exec(m_db.GetConnection(), "DELETE FROM DocStruct WHERE hDocument=?", {document.GetValue()});
    }
  } catch (const MyDBException& error) {
    return DatabaseReported(reporter, error, __LINE__);
  }
  if (folder != nullptr) m_cache.InvalidateFolder(*folder);
  return VStoreResult::Ok();
}

VStoreResult VDocumentPlacement::DeleteDocumentDependents(const VDocumentHandle& document, VEventHandler& reporter) {
  try {
    VDBTransaction tx(m_db);
    const long d = document.GetValue();
    // Only link rows go here; the home row and the DocumentInfo row stay for DestroyRows.
    Exec(tx.Connection(), "DELETE FROM DocStruct WHERE hDocument=? AND AsLink=1", {d});
    m_dependents.workingDirs(tx.Connection(), document);
    Exec(tx.Connection(), "DELETE FROM DocCounters WHERE hDocument=?", {d});
    m_dependents.parts(tx.Connection(), document);
    VDocumentLinks::DeleteOfMain(tx.Connection(), document);
    // A task-link refusal returns before Commit, so none of the deletes above is committed.
    if (const VStoreResult cleared = m_dependents.taskLinks(tx, document); !cleared)
      return ReportedTo(reporter, cleared, __LINE__);
    tx.Commit();
  } catch (const MyDBException& error) {
    return DatabaseReported(reporter, error, __LINE__);
  }
  m_cache.InvalidateDocument(document);
  return VStoreResult::Ok();
}

void VDocumentPlacement::DestroyRows(const VDocumentHandle& document, Removal& out) {
  const long d = document.GetValue();
  out = Removal{};
  out.document = document;
  {
    VDBStatement st(m_db.GetConnection());
    // The files are read before the transaction, so their names are kept in `out` before the
    // SubVersion rows are deleted below.
    st.Prepare("SELECT SubVersionFile, hSubVersion, FileVolumePath FROM SubVersion WHERE hDocument=?");
    st.BindLong(1, d);
    char stored[256];
    char volume[256];
    long version = 0;
    st.BindCol(1, SQL_C_CHAR, stored, sizeof stored);
    st.BindCol(2, &version);
    st.BindCol(3, SQL_C_CHAR, volume, sizeof volume);
    st.Execute();
    for (;;) {
      // The buffers are cleared before each fetch, so a NULL column reads as an empty string
      // rather than the previous row's text.
      stored[0] = volume[0] = '\0';
      version = 0;
      if (st.Fetch() != 0) break;
      out.files.push_back({static_cast<int32_t>(version), stored, volume});
    }
    st.Close();
  }
  Step(DestroyStep::VersionsRead);

  // Every row at once: after the commit no row names a file that the
  // steps after it remove, and every such file is noted.
  VDBTransaction tx(m_db);
  // Nothing here catches MyDBException; a failure skips the commit and reaches the caller's
  // handler, which is PurgeFromFolder's.
  Exec(tx.Connection(), "DELETE FROM DocStruct WHERE hDocument=?", {d});
  Step(DestroyStep::PlacementsDeleted);
  Exec(tx.Connection(), "DELETE FROM DocumentInfo WHERE hDocument=?", {d});
  Step(DestroyStep::DocumentDeleted);
  m_dependents.versions(tx.Connection(), document);
  Step(DestroyStep::VersionsDeleted);
  // Each file read above gets a PendingFileRemoval note in the same transaction, so once the
  // commit is done, every file to remove is on record even if the later steps never run.
  for (const Removal::File& file : out.files) {
    VDBStatement st(tx.Connection());
    st.Prepare(
        "INSERT INTO PendingFileRemoval (hDocument, hSubVersion, SubVersionFile, FileVolumePath) VALUES (?,?,?,?)");
    st.BindLong(1, d);
    st.BindLong(2, file.version);
    st.BindText(3, file.storedPath);
    st.BindText(4, file.volumePath);
    st.Execute();
  }
  tx.Commit();
  m_cache.InvalidateDocument(document);
}

VStoreResult VDocumentPlacement::RemoveFiles(const Removal& removal, VEventHandler& reporter) {
  // An empty removal touches neither the index nor the tables.
  if (removal.files.empty()) return VStoreResult::Ok();
  for (const Removal::File& file : removal.files) {
    VURL key;
    key.SetDocument(removal.document, file.version);
    std::string error;
    // Index errors go into a string that is never read, and a failed removal does not stop the
    // loop.
    m_index.RemoveID(key.GetText(), error);
    Step(DestroyStep::FileRemoved);
  }
  std::string error;
  // The index is committed once for all versions of the document.
  m_index.Commit(error);
  try {
    // The files wait out their keep time (a backup under way may name
    // them); their notes here go with the change that retires them.
    VDBTransaction tx(m_db);
    const time_t now = VClock::NowSeconds();
    for (const Removal::File& file : removal.files)
      VRetiredFiles::Retire(tx.Connection(), file.volumePath, file.storedPath, now);
    Exec(tx.Connection(), "DELETE FROM PendingFileRemoval WHERE hDocument=?", {removal.document.GetValue()});
    tx.Commit();
  } catch (const MyDBException& failure) {
    // The notes stay: a later pass retires the files.
    return DatabaseReported(reporter, failure, __LINE__);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentPlacement::PurgeFromFolder(const VFolderHandle& folder, const VDocumentHandle& document,
                                                 Removal& out, Purge& done) {
  done = Purge::Nothing;
  out = Removal{};
  // This uses the same lock key as MoveDocument, so the document cannot move between the place
  // test below and its removal.
  VKeyLock<VDocumentHandle> lock(document, 1, m_locks);
  try {
    // The place as it is now, under the lock every move takes.
    VDBStatement st(m_db.GetConnection());
    // The LEFT JOIN keeps a placement whose DocumentInfo row is gone, and ORDER BY 1 fetches a
    // home row before a link row of the same folder.
    st.Prepare(
        "SELECT COALESCE(DocStruct.AsLink,0), DocumentInfo.hParentFolder FROM DocStruct LEFT JOIN DocumentInfo ON "
        "DocumentInfo.hDocument=DocStruct.hDocument WHERE DocStruct.hFolder=? AND DocStruct.hDocument=? ORDER BY 1");
    st.BindLong(1, folder.GetValue());
    st.BindLong(2, document.GetValue());
    long asLink = 0;
    long home = -1;  // a NULL (or no document row) leaves it
    st.BindCol(1, &asLink);
    st.BindCol(2, &home);
    st.Execute();
    if (st.Fetch() != 0) return VStoreResult::Ok();  // not shown there (any more)
    st.Close();
    // A link row is removed without touching the document; `out` stays empty, so there are no
    // files to remove.
    if (asLink != 0) {
      Exec(m_db.GetConnection(), "DELETE FROM DocStruct WHERE hDocument=? AND hFolder=? AND AsLink<>0",
           {document.GetValue(), folder.GetValue()});
      m_cache.InvalidateFolder(folder);
      done = Purge::LinkRemoved;
      return VStoreResult::Ok();
    }
    // A home row whose document names another home (or none) is left alone.
    if (home != folder.GetValue()) return VStoreResult::Ok();
    // DestroyRows commits the deletes itself and fills `out` with the files the caller passes on
    // to RemoveFiles.
    DestroyRows(document, out);
  } catch (const MyDBException& error) {
    // Files already read by a failed DestroyRows are discarded, so the caller removes none of
    // them.
    out = Removal{};
    return VStoreResult::Database(error);
  }
  m_cache.InvalidateFolder(folder);
  done = Purge::Destroyed;
  Step(DestroyStep::Committed);
  return VStoreResult::Ok();
}

VStoreResult VDocumentPlacement::RemoveLeftoverFiles(size_t limit, VEventHandler& reporter, size_t& removed) {
  removed = 0;
  struct Note {
    long document = 0;
    long version = 0;
    std::string storedPath;
    std::string volumePath;
  };
  std::vector<Note> notes;
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare("SELECT hDocument, hSubVersion, SubVersionFile, FileVolumePath FROM PendingFileRemoval");
    long document = 0;
    long version = 0;
    char stored[256];
    char volume[256];
    st.BindCol(1, &document);
    st.BindCol(2, &version);
    st.BindCol(3, SQL_C_CHAR, stored, sizeof stored);
    st.BindCol(4, SQL_C_CHAR, volume, sizeof volume);
    st.Execute();
    // A pass reads at most `limit` notes; with limit 0 it reads none.
    while (notes.size() < limit) {
      // The buffers are cleared per fetch, so a NULL path reads as empty; the delete below then
      // matches an empty volume to a NULL one through COALESCE.
      stored[0] = volume[0] = '\0';
      if (st.Fetch() != 0) break;
      notes.push_back({document, version, stored, volume});
    }
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  std::set<std::string> wipedFolders;
  for (const Note& note : notes) {
    try {
      VURL key;
      key.SetDocument(VDocumentHandle(note.document), note.version);
      std::string error;
      m_index.RemoveID(key.GetText(), error);
      // Wipe leftovers are swept only for notes that name a file, and wipedFolders limits each
      // folder to one sweep per pass.
      if (!note.storedPath.empty()) RemoveCutOffWipes(note.volumePath, note.storedPath, wipedFolders, reporter);
      // The file is retired as RemoveFiles retires it; a version written
      // since under the same name keeps it when its time is over.
      VDBTransaction tx(m_db);
      VRetiredFiles::Retire(tx.Connection(), note.volumePath, note.storedPath, VClock::NowSeconds());
      VDBStatement st(tx.Connection());
      st.Prepare(
          "DELETE FROM PendingFileRemoval WHERE hDocument=? AND hSubVersion=? AND SubVersionFile=? AND "
          "COALESCE(FileVolumePath,'')=?");
      st.BindLong(1, note.document);
      st.BindLong(2, note.version);
      st.BindText(3, note.storedPath);
      st.BindText(4, note.volumePath);
      st.Execute();
      st.Close();
      // Each note commits on its own, so a failure stops the pass while the notes before it stay
      // done and counted in `removed`.
      tx.Commit();
      ++removed;
    } catch (const MyDBException& error) {
      return VStoreResult::Database(error);
    }
  }
  // The index is committed only when at least one note was finished; an early return on failure
  // skips this commit.
  if (removed > 0) {
    std::string error;
    m_index.Commit(error);
  }
  return VStoreResult::Ok();
}

void VDocumentPlacement::MoveVolume(VDBConnection* connection, const std::string& from, const std::string& to) {
  VDBStatement st(connection);
  // This keeps pending notes pointing at a volume after its path changes, and it runs on the
  // connection the caller gives.
  st.Prepare("UPDATE PendingFileRemoval SET FileVolumePath=? WHERE FileVolumePath=?");
  st.BindText(1, to);
  st.BindText(2, from);
  st.Execute();
}

VStoreResult VDocumentPlacement::RemoveRetiredFiles(time_t now, uint32_t keepHours, size_t limit,
                                                    VEventHandler& reporter, VRetiredFiles::Drained& done,
                                                    const std::function<bool()>& stop) {
  // It passes on the path resolver from m_records, which RemoveCutOffWipes also uses to turn a
  // volume and stored path into a file path.
  return VRetiredFiles::RemoveDue(m_db, m_records.Paths(), now, keepHours, limit, reporter, done, stop);
}

VStoreResult VDocumentPlacement::MeasureRetiredFiles(long& count, uint64_t& bytes) {
  return VRetiredFiles::MeasureWaiting(m_db, m_records.Paths(), count, bytes);
}

void VDocumentPlacement::RemoveCutOffWipes(const std::string& volumePath, const std::string& storedPath,
                                           std::set<std::string>& seen, VEventHandler& reporter) {
  std::string path;
  std::string why;
  // A path that does not resolve is skipped, and `why` is not reported.
  if (!m_records.Paths().Resolve(volumePath, storedPath, path, why)) return;
  const size_t slash = path.rfind('/');
  const size_t storedSlash = storedPath.find_last_of("\\/");
  if (slash == std::string::npos) return;
  // The folder keeps its trailing '/', so folder + name below is the file's path.
  const std::string folder = path.substr(0, slash + 1);
  // The key joins volume and folder, so two notes in the same folder sweep it only once.
  if (!seen.insert(volumePath + "|" + folder).second) return;
  // The row's form of the folder, for the test that no row names a file.
  const std::string storedFolder = storedSlash == std::string::npos ? "" : storedPath.substr(0, storedSlash + 1);
  std::error_code error;
  // The loop ends on the first directory error and leaves the rest of the folder for a later pass.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code statusError;
    // Only regular files that are not symlinks and whose name starts with kWipeFilePrefix are
    // candidates; a failed regular-file test skips the entry.
    if (name.rfind(kWipeFilePrefix, 0) != 0 || !it->is_regular_file(statusError) || it->is_symlink(statusError))
      continue;
    // A file that a version row on this volume still names is kept.
    if (Count(m_db, "SELECT COUNT(*) FROM SubVersion WHERE SubVersionFile=? AND COALESCE(FileVolumePath,'')=?", {},
              {storedFolder + name, volumePath}) != 0)
      continue;
    const std::string wiped = folder + name;
    // The event is logged only when DeleteFileSecure reports success.
    if (DeleteFileSecure(wiped.c_str(), true))
      reporter.HandleEvent(VLogRecord(LOG_INFORMATION, "Файл удален", ERR_FILE_DELETE, wiped.c_str()));
  }
}

void VDocumentPlacement::SetDocumentSecurityOn(VDBTransaction& transaction, const VDocumentHandle& document,
                                               int32_t securityClass) {
  Exec(transaction.Connection(), "UPDATE DocumentInfo SET hSecurity=? WHERE hDocument=?",
       {securityClass, document.GetValue()});
}

void VDocumentPlacement::ClearDocumentSecurityOn(VDBTransaction& transaction, const VFolderHandle& folder) {
  // On the caller's transaction, this clears the class of every document with any row in the
  // folder, link rows included.
  Exec(transaction.Connection(),
       "UPDATE DocumentInfo SET hSecurity=0 WHERE hDocument IN (SELECT hDocument FROM DocStruct WHERE hFolder=?)",
       {folder.GetValue()});
}

bool VDocumentPlacement::InsertCard(VDBConnection* connection, const VDocumentInfo& card) {
  // The fixed columns come first, with current version, security and signing user all 0 for a new
  // card, then the CardColumns in order, then their folded copies. Names and values are emitted in
  // the same order.
  VSQLString sql("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, hParentFolder, Cost, hSecurity, hSignUser");
  const std::vector<CardColumn> columns = CardColumns(card);
  const auto copies = FoldedCopies(columns);
  for (const CardColumn& column : columns) {
    sql += ", ";
    sql += column.name;
  }
  for (const auto& copy : copies) {
    sql += ", ";
    sql += copy.first;
  }
  sql += ") VALUES (";
  sql.AppendLong(card.hDocument.GetValue());
  sql += ",0,";
  sql.AppendLong(card.hParentFolder.GetValue());
  sql += ",";
  sql.AppendLong(card.Cost);
  sql += ",0,0";
  for (const CardColumn& column : columns) {
    sql += ",";
    AppendColumnValue(sql, column);
  }
  for (const auto& copy : copies) {
    sql += ",";
    sql.AppendValue(copy.second);
  }
  sql += ")";
  // The card row is inserted even when the folder check below fails; FileNewDocument throws on the
  // false answer, so nothing is committed.
  Run(connection, sql);
  // Placed only in a folder that still has its row: the statement that
  // places the document also finds its folder.
  VSQLString place("INSERT INTO DocStruct (hFolder, hDocument, AsLink) SELECT hFolder, ");
  place.AppendLong(card.hDocument.GetValue());
  place += ", 0 FROM FolderInfo WHERE hFolder=";
  place.AppendLong(card.hParentFolder.GetValue());
  // Each statement gives one hold of the connection back when it closes:
  // the second one takes its own, or the caller's transaction would lose
  // its connection to another thread while it is still open.
  connection->AddRef();
  // The SELECT yields one row when FolderInfo has the folder and none otherwise, so an answer of
  // exactly 1 means the document was placed.
  return Run(connection, place) == 1;
}

long VDocumentPlacement::WriteCard(VDBConnection* connection, const VDocumentInfo& card) {
  // Every card column and its folded copy is rewritten, while hParentFolder, Cost, security and
  // signature are left as they are. The answer is the changed-row count, which is 0 when no row
  // has the handle.
  VSQLString sql("UPDATE DocumentInfo SET ");
  const char* separator = "";
  const std::vector<CardColumn> columns = CardColumns(card);
  for (const CardColumn& column : columns) {
    sql += separator;
    sql += column.name;
    sql += "=";
    AppendColumnValue(sql, column);
    separator = ", ";
  }
  for (const auto& copy : FoldedCopies(columns)) {
    sql += ", ";
    sql += copy.first;
    sql += "=";
    sql.AppendValue(copy.second);
  }
  sql += " WHERE hDocument=";
  sql.AppendLong(card.hDocument.GetValue());
  return Run(connection, sql);
}

long VDocumentPlacement::WriteName(VDBConnection* connection, const VDocumentHandle& document,
                                   const std::string& name) {
  VDBStatement st(connection);
  // The folded copy is written with the name, so searches match the new name at once.
  st.Prepare("UPDATE DocumentInfo SET DocumentName=?, DocumentNameFold=? WHERE hDocument=?");
  st.BindText(1, name);
  st.BindText(2, VSearchFold::Fold(name));
  st.BindLong(3, document.GetValue());
  st.Execute();
  return st.GetRowCount();
}

long VDocumentPlacement::WriteCurrentVersion(VDBConnection* connection, const VDocumentHandle& document,
                                             int32_t version) {
  VDBStatement st(connection);
  // Only the current-version pointer changes, and no SubVersion row is checked.
  st.Prepare("UPDATE DocumentInfo SET hCurrentSubVersion=? WHERE hDocument=?");
  st.BindLong(1, version);
  st.BindLong(2, document.GetValue());
  st.Execute();
  return st.GetRowCount();
}

long VDocumentPlacement::WriteSignature(VDBConnection* connection, const VDocumentHandle& document, int32_t user,
                                        const std::string& resolution) {
  VSQLString sql("UPDATE DocumentInfo SET hSignUser=");
  sql.AppendLong(user);
  // SignDate is the current date, which AppendSqlDateTime writes between the quotes.
  sql += ", SignDate='";
  AppendSqlDateTime(sql);
  sql += "', SignResolution=";
  sql.AppendValue(resolution);
  sql += " WHERE hDocument=";
  sql.AppendLong(document.GetValue());
  return Run(connection, sql);
}

long VDocumentPlacement::ClearSignature(VDBConnection* connection, const VDocumentHandle& document) {
  // SignDate is left as it was.
  VSQLString sql("UPDATE DocumentInfo SET hSignUser=0, SignResolution='' WHERE hDocument=");
  sql.AppendLong(document.GetValue());
  return Run(connection, sql);
}

long VDocumentPlacement::WriteCardText(VDBConnection* connection, const VDocumentHandle& document, CardText text,
                                       const std::string& value, int32_t currentVersion) {
  // In the order of CardText.
  static constexpr const char* kStatements[] = {
      "UPDATE DocumentInfo SET Verdict=? WHERE hDocument=?",
      "UPDATE DocumentInfo SET Encoding=?, DocumentCodePage=? WHERE hDocument=? AND hCurrentSubVersion=?",
      "UPDATE DocumentInfo SET DocDescr=? WHERE hDocument=?",
      "UPDATE DocumentInfo SET CmdLineForRead=? WHERE hDocument=?",
      "UPDATE DocumentInfo SET CmdLineForEdit=? WHERE hDocument=?",
      "UPDATE DocumentInfo SET ShortComment=?, ShortCommentFold=? WHERE hDocument=?",
  };
  VDBStatement st(connection);
  // CardText indexes kStatements directly, so the enum's order and this array's order must match.
  st.Prepare(kStatements[static_cast<size_t>(text)]);
  int number = 0;
  // Markers fill in order. ShortComment binds value, folded value and handle (3 markers). Encoding
  // binds value twice, then handle and currentVersion (4 markers). The others bind value and
  // handle.
  st.BindText(++number, value);
  if (text == CardText::Encoding) st.BindText(++number, value);
  if (text == CardText::ShortComment) st.BindText(++number, VSearchFold::Fold(value));  // what searches match
  st.BindLong(++number, document.GetValue());
  // An Encoding write changes nothing, and answers 0 rows, once the document's current version
  // differs from currentVersion.
  if (text == CardText::Encoding) st.BindLong(++number, currentVersion);
  st.Execute();
  return st.GetRowCount();
}

VStoreResult VDocumentPlacement::ChangeRow(const VDocumentHandle& document,
                                           const std::function<long(VDBConnection*)>& write, bool rowRequired) {
  long changed = 0;
  try {
    changed = write(m_db.GetConnection());
  } catch (const MyDBException& error) {
    // The cache is dropped on both paths, so a failed write also leads to a fresh read of the
    // record.
    m_cache.InvalidateDocument(document);
    return VStoreResult::Database(error);
  }
  m_cache.InvalidateDocument(document);
  // Only callers that pass rowRequired turn 0 rows into ERR_DOCUMENT_ROW_MISSING; SetCardText
  // passes false, so a skipped Encoding write answers Ok.
  if (rowRequired && changed == 0)
    return VStoreResult(ERR_DOCUMENT_ROW_MISSING, std::string(), "hDocument=" + std::to_string(document.GetValue()));
  return VStoreResult::Ok();
}

VStoreResult VDocumentPlacement::SetName(const VDocumentHandle& document, const std::string& name) {
  return ChangeRow(
      document, [&](VDBConnection* connection) { return WriteName(connection, document, name); }, true);
}

VStoreResult VDocumentPlacement::SetCardText(const VDocumentHandle& document, CardText text, const std::string& value,
                                             int32_t currentVersion) {
  return ChangeRow(
      document,
      [&](VDBConnection* connection) { return WriteCardText(connection, document, text, value, currentVersion); },
      false);
}

long VDocumentPlacement::WriteTypeBits(VDBConnection* connection, const VDocumentHandle& document, int32_t mask,
                                       int32_t bits, const int32_t* typeEx) {
  VDBStatement st(connection);
  st.Prepare(typeEx != nullptr ? "UPDATE DocumentInfo SET Type=(COALESCE(Type,0) & ?) | ?, TypeEx=? WHERE hDocument=?"
                               : "UPDATE DocumentInfo SET Type=(COALESCE(Type,0) & ?) | ? WHERE hDocument=?");
  int number = 0;
  // Type becomes (Type & ~mask) | (bits & mask), with NULL read as 0. For example, Type 0x6 with
  // mask 0x1 and bits 0x1 gives 0x7, and bits outside the mask are ignored.
  st.BindLong(++number, ~mask);
  st.BindLong(++number, bits & mask);
  if (typeEx != nullptr) st.BindLong(++number, *typeEx);
  st.BindLong(++number, document.GetValue());
  st.Execute();
  return st.GetRowCount();
}

VStoreResult VDocumentPlacement::SetTypeBits(const VDocumentHandle& document, int32_t mask, int32_t bits,
                                             const int32_t* typeEx) {
  // This runs as its own statement, and a missing row is an error here, unlike in SetTypeBitsOn.
  return ChangeRow(
      document, [&](VDBConnection* connection) { return WriteTypeBits(connection, document, mask, bits, typeEx); },
      true);
}

VStoreResult VDocumentPlacement::SetTypeBitsOn(VDBTransaction& tx, const VDocumentHandle& document, int32_t mask,
                                               int32_t bits, const int32_t* typeEx) {
  try {
    // The row count is ignored and no cache is dropped here; the caller's transaction and the
    // caller's own invalidation cover both.
    WriteTypeBits(tx.Connection(), document, mask, bits, typeEx);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}
