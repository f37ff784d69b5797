/*
 * Keeps the SubVersion rows of documents: adding, replacing and deleting versions, their texts,
 * check-out, recognition and full-text indexing states, and which stored files each volume's rows
 * name. The member methods take a connection from the database and turn a MyDBException into a
 * VStoreResult, and after writes such as AddVersion or SetRecognition they invalidate the document
 * or version in the document cache. The static Write and Read helpers take the caller's connection
 * and throw, so other stores' transactions can include them. Recognition and indexing move a
 * version between states with conditional updates whose changed-row count tells whether this
 * caller made the move.
 */
#include "store/VDocumentVersions.h"

#include <cstring>
#include <initializer_list>

#include "base/TextUtils.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "cache/VCacheDocumentInfo.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "platform/FileUtils.h"
#include "platform/VClock.h"
#include "platform/VFileStream.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentCards.h"
#include "store/VDocumentPlacement.h"
#include "store/VRetiredFiles.h"
#include "store/VStoragePaths.h"
#include "store/VUncommittedFiles.h"
#include "text/VStoredText.h"
#include "wire/VDocumentFileInfo.h"

namespace {

constexpr char kSource[] = "Server\\dksrv\\DB\\Versions";
// DeleteVersion uses this one text both to read the parent and as the detail of the result when no
// row is found.
constexpr char kParentQuery[] = "SELECT hParentVersion FROM SubVersion WHERE hDocument=? AND hSubVersion=?";

// One integer read with `sql` and its parameters; false when there is no row.
bool ScalarOf(VDBConnection* connection, const char* sql, std::initializer_list<long> parameters, long& value) {
  VDBStatement st(connection);
  st.Prepare(sql);
  int number = 0;
  // Parameters are bound by their 1-based position in the list.
  for (long parameter : parameters) st.BindLong(++number, parameter);
  st.BindCol(1, &value);
  st.Execute();
  // Fetch answers 0 when a row came, and `value` is set only then. An aggregate over no rows still
  // yields one row whose NULL leaves `value` as the caller set it.
  return st.Fetch() == 0;
}

void Exec(VDBConnection* connection, const char* sql, std::initializer_list<long> parameters) {
  VDBStatement st(connection);
  st.Prepare(sql);
  int number = 0;
  for (long parameter : parameters) st.BindLong(++number, parameter);
  st.Execute();
}

// "DFIPages=n, ..., DFIBytes=n": the file statistics' columns in their order.
void AppendStatistics(VSQLString& sql, const VDocumentFileInfo& info) {
  // The columns are written in the same order as the statement's text: nine counts, the
  // presentation format, then five more counts.
  const std::pair<const char*, int32_t> before[] = {{"DFIPages=", +info.DFIPages},
                                                    {", DFIParagraphs=", +info.DFIParagraphs},
                                                    {", DFIChars=", +info.DFIChars},
                                                    {", DFIWords=", +info.DFIWords},
                                                    {", DFILines=", +info.DFILines},
                                                    {", DFISlides=", +info.DFISlides},
                                                    {", DFINotes=", +info.DFINotes},
                                                    {", DFIHiddenSlides=", +info.DFIHiddenSlides},
                                                    {", DFIMultimediaClips=", +info.DFIMultimediaClips}};
  for (const auto& [column, value] : before) {
    sql += column;
    sql.AppendLong(value);
  }
  sql += ", DFIPresentationFormat=";
  // The format is a fixed char array that may lack a NUL, so strnlen bounds it by the array size.
  // It then passes through StorableText, as the indexed texts do.
  sql.AppendValue(StorableText(
      std::string(info.DFIPresentationFormat, strnlen(info.DFIPresentationFormat, sizeof info.DFIPresentationFormat))));
  const std::pair<const char*, int32_t> after[] = {{", DFIColorNum=", +info.DFIColorNum},
                                                   {", DFIWidth=", +info.DFIWidth},
                                                   {", DFIHeight=", +info.DFIHeight},
                                                   {", DFIDPI=", +info.DFIDPI},
                                                   {", DFIBytes=", +info.DFIBytes}};
  for (const auto& [column, value] : after) {
    sql += column;
    sql.AppendLong(value);
  }
}

// The document's next edition, as an expression of the statement that
// stores it: one more than its highest.
void AppendNextEdition(VSQLString& sql, const VDocumentHandle& document) {
  // COALESCE turns the NULL of a document without versions into 0, so its first edition is 1;
  // editions 1 to 3 give 4.
  sql += "(SELECT COALESCE(MAX(Edition),0)+1 FROM SubVersion WHERE hDocument=";
  sql.AppendLong(document.GetValue());
  sql += ")";
}

// A version's row: its file, made by file.user at file.modified (both
// dates), hanging from `parent`, kept by `keeper`, as the document's next
// edition, waiting for indexing.
void InsertVersionRow(VDBConnection* connection, const VDocumentHandle& document, int32_t version,
                      const std::string& name, const VDocumentVersions::StoredFile& file, int32_t parent,
                      int32_t keeper) {
  // Created and Modified both take file.modified. The values are written into the statement text
  // through VSQLString rather than bound as parameters.
  VSQLString sql(
      "INSERT INTO SubVersion "
      "(hDocument,hSubVersion,SubVersionName,SubVersionFile,SubVersionFileSize,hCreator,"
      "Created,Modified,hParentVersion,hKeeper,UserComment,Edition,RealFileName,RealFileAttr,FileCRC,"
      "Indexing,FileVolumePath) VALUES (");
  sql.AppendLong(document.GetValue());
  sql += ",";
  sql.AppendLong(version);
  sql += ",";
  sql.AppendValue(name);
  sql += ",";
  sql.AppendValue(file.storedPath);
  sql += ",";
  sql.AppendLong(static_cast<long>(file.size));
  sql += ",";
  sql.AppendLong(file.user);
  sql += ",'";
  AppendSqlTimestamp(sql, file.modified);
  sql += "','";
  AppendSqlTimestamp(sql, file.modified);
  sql += "',";
  // A parent of 0 marks a version that hangs from none, as WriteFirstVersion writes it.
  sql.AppendLong(parent);
  sql += ",";
  sql.AppendLong(keeper);
  sql += ",";
  sql.AppendValue(file.comment);
  sql += ",";
  AppendNextEdition(sql, document);
  sql += ",";
  sql.AppendValue(file.realName);
  sql += ",";
  sql.AppendLong(file.attributes);
  sql += ",";
  // The checksum is stored as a signed 32-bit value.
  sql.AppendLong(static_cast<int32_t>(file.crc));
  sql += ",";
  // Each new row enters the indexing queue that ListQueuedForIndexing and TakeForIndexing read.
  sql.AppendLong(VDocumentVersions::INDEXING_QUEUED);
  sql += ",";
  sql.AppendValue(file.volumePath);
  sql += ")";
  VDBStatement(connection).ExecDirect(sql);
  // A row names the file now: it is no longer waiting for its rows. The
  // second statement's own hold of the connection (each gives one back; the
  // caller's transaction keeps it lent meanwhile).
  connection->AddRef();
  VUncommittedFiles::Drop(connection, file.volumePath, file.storedPath);
}

}  // namespace

VDocumentVersions::VDocumentVersions(VDB& db, VDocumentCache& cache, const VStoragePaths& paths)
    : m_db(db), m_cache(cache), m_paths(paths) {}

size_t VDocumentVersions::MaxLength(VersionText text) {
  // UserComment may hold a memo's length; RealFileName holds a plain text's length.
  return text == VersionText::UserComment ? VCacheDocumentInfo::kMaxMemo : VCacheDocumentInfo::kMaxText;
}

VStoreResult VDocumentVersions::SetVersionText(const VDocumentHandle& document, int32_t version, VersionText text,
                                               const std::string& value) {
  // A value that is too long is refused before any statement runs, and the cache is left as it is.
  if (value.size() > MaxLength(text))
    return VStoreResult::TooLong(MaxLength(text), "hDocument=" + std::to_string(document.GetValue()));
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare(text == VersionText::RealFileName
                   ? "UPDATE SubVersion SET RealFileName=? WHERE hDocument=? AND hSubVersion=?"
                   : "UPDATE SubVersion SET UserComment=? WHERE hDocument=? AND hSubVersion=?");
    st.BindText(1, value);
    st.BindLong(2, document.GetValue());
    st.BindLong(3, version);
    st.Execute();
  } catch (const MyDBException& error) {
    // The cache entry is dropped on both paths, so the next load reads the row again whatever the
    // update did.
    m_cache.InvalidateDocument(document);
    return VStoreResult::Database(error);
  }
  m_cache.InvalidateDocument(document);
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::ReadAutoKeyWords(const VDocumentHandle& document, int32_t version, std::string& text) {
  text.clear();
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare("SELECT AutoKeyWord FROM SubVersion WHERE hDocument=? AND hSubVersion=?");
    st.BindLong(1, document.GetValue());
    st.BindLong(2, version);
    // One byte past the memo limit leaves room for the driver's NUL; a longer stored text arrives
    // cut to the buffer.
    std::string buffer(VCacheDocumentInfo::kMaxMemo + 1, '\0');
    SQLLEN length = 0;
    st.BindCol(1, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
    st.Execute();
    // No row, or a NULL column, leaves `text` empty and still answers Ok.
    if (st.Fetch() == 0 && length != SQL_NULL_DATA) text = buffer.c_str();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::NextVersionHandle(const VDocumentHandle& document, int32_t& handle) {
  handle = 0;
  try {
    long highest = 0;
    ScalarOf(m_db.GetConnection(), "SELECT MAX(hSubVersion) FROM SubVersion WHERE hDocument=?",
             {document.GetValue()}, highest);
    // With no versions, MAX is NULL, `highest` stays 0 and the first handle is 1. A document whose
    // highest handle is already the largest 32-bit value gets none: `handle` stays 0 and the call
    // answers ERR_NEW_VERSION_NUMBER.
    if (highest < 0x7FFFFFFF) handle = static_cast<int32_t>(highest + 1);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  if (handle == 0)
    return VStoreResult(ERR_NEW_VERSION_NUMBER, "Ошибка при вычислении номера новой версии документа");
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::AddVersion(const VCacheDocumentInfo& current, int32_t version, const StoredFile& file,
                                           const VProtocolRow& row, VEventHandler& reporter) {
  const VDocumentHandle& document = current.hDocument;
  // The current version becomes the new version's parent; 0 means the document has none.
  const int32_t cur = current.hCurrentSubVersion;
  // The transaction only writes: the next edition is worked out inside the
  // statement that stores it. A read before the first write would hold a
  // snapshot that an SQLite file cannot turn into a write once another
  // session has committed: concurrent uploads failed with "database is
  // locked" at once instead of waiting their turn.
  try {
    VDBTransaction tx(m_db);
    // The uploader becomes the new version's keeper only when there was a current version; with
    // none, the keeper is 0.
    InsertVersionRow(tx.Connection(), document, version, current.DocumentName, file, cur, cur != 0 ? file.user : 0);
    // The document is pointed at the new version in the same transaction as its row, so the commit
    // makes both visible together.
    VDocumentPlacement::WriteCurrentVersion(tx.Connection(), document, version);
    // The check-out passes to the new version.
    if (cur != 0)
      Exec(tx.Connection(), "UPDATE SubVersion SET hKeeper=0 WHERE hDocument=? AND hSubVersion=?",
           {document.GetValue(), cur});
    // The protocol row is written through the same transaction, so it is kept only together with
    // the version.
    VActivityProtocol::Add(tx, row, reporter);
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  // Invalidation follows the commit, so a reload reads the committed rows; a failed transaction
  // leaves the cache as it was.
  m_cache.InvalidateDocument(document);
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::ReplaceFile(const VCacheDocumentInfo& current, const StoredFile& file,
                                            const VProtocolRow& row, VEventHandler& reporter) {
  const VDocumentHandle& document = current.hDocument;
  try {
    VDBTransaction tx(m_db);
    // Overwrites the current version's row in place: the new file, the uploader as creator and
    // keeper, and a fresh edition, which is one above the highest, this row's own included.
    VSQLString sql("UPDATE SubVersion SET SubVersionFile=");
    sql.AppendValue(file.storedPath);
    sql += ", SubVersionFileSize=";
    sql.AppendLong(static_cast<long>(file.size));
    sql += ", hCreator=";
    sql.AppendLong(file.user);
    sql += ", hKeeper=";
    sql.AppendLong(file.user);
    sql += ", UserComment=";
    sql.AppendValue(file.comment);
    sql += ", RealFileName=";
    sql.AppendValue(file.realName);
    sql += ", RealFileAttr=";
    sql.AppendLong(file.attributes);
    sql += ", Modified='";
    AppendSqlTimestamp(sql, file.modified);
    sql += "', FileCRC=";
    sql.AppendLong(static_cast<int32_t>(file.crc));
    sql += ", Edition=";
    AppendNextEdition(sql, document);
    sql += ", Indexing=";
    sql.AppendLong(INDEXING_QUEUED);
    sql += ", FileVolumePath=";
    sql.AppendValue(file.volumePath);
    sql += " WHERE hDocument=";
    sql.AppendLong(document.GetValue());
    sql += " AND hSubVersion=";
    sql.AppendLong(current.hCurrentSubVersion);
    VDBStatement(tx.Connection()).ExecDirect(sql);
    // The file is now named by a row, so it leaves the uncommitted-files table inside the same
    // transaction.
    VUncommittedFiles::Drop(tx.Connection(), file.volumePath, file.storedPath);
    // The replaced file waits out its keep time (a backup under way may
    // name it), noted with the change that frees it.
    if (current.HasFile() && (current.StoredFile != file.storedPath || current.FileVolumePath != file.volumePath))
      VRetiredFiles::Retire(tx.Connection(), current.FileVolumePath, current.StoredFile, VClock::NowSeconds());
    VActivityProtocol::Add(tx, row, reporter);
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  m_cache.InvalidateDocument(document);
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::ListVersions(const VDocumentHandle& document, std::vector<VSubVersionNode>& nodes) {
  nodes.clear();
  try {
    long count = 0;
    if (!ScalarOf(m_db.GetConnection(), "SELECT COUNT(*) FROM SubVersion WHERE hDocument=?", {document.GetValue()},
                  count))
      return VStoreResult(ERR_DOCUMENT_ROW_MISSING);
    VDBStatement st(m_db.GetConnection());
    // Versions made in one instant still come in the order they were numbered.
    st.Prepare(
        "SELECT hParentVersion,hSubVersion,UserComment,Created FROM SubVersion WHERE hDocument=? "
        "ORDER BY Created ASC, hSubVersion ASC");
    st.BindLong(1, document.GetValue());
    long parent = 0;
    long version = 0;
    // One byte past the memo limit leaves room for the driver's NUL.
    std::string comment(VCacheDocumentInfo::kMaxMemo + 1, '\0');
    SQLLEN commentLength = 0;
    st.BindCol(1, &parent);
    st.BindCol(2, &version);
    st.BindCol(3, SQL_C_CHAR, comment.data(), static_cast<SQLLEN>(comment.size()), &commentLength);
    st.Execute();
    // Stops at the count read first, so rows added between the two statements are not listed.
    while (static_cast<long>(nodes.size()) < count && st.Fetch() == 0) {
      // A NULL comment becomes an empty text rather than whatever the buffer held from the
      // previous row.
      const std::string text = commentLength == SQL_NULL_DATA ? std::string() : std::string(comment.c_str());
      nodes.emplace_back(static_cast<int32_t>(parent), static_cast<int32_t>(version), text);
      parent = 0;  // a NULL parent leaves the bound value as it was
    }
  } catch (const MyDBException& error) {
    nodes.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::SetCurrentVersion(const VDocumentHandle& document, int32_t version) {
  try {
    // A document pointed at a version it does not have could not be opened.
    long found = 0;
    // Counts the exact document and version pair; 0 answers ERR_SUBVERSION_NOT_FOUND without
    // writing.
    ScalarOf(m_db.GetConnection(), "SELECT COUNT(*) FROM SubVersion WHERE hDocument=? AND hSubVersion=?",
             {document.GetValue(), version}, found);
    if (found == 0) return VStoreResult(ERR_SUBVERSION_NOT_FOUND);
    VDocumentPlacement::WriteCurrentVersion(m_db.GetConnection(), document, version);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  m_cache.InvalidateDocument(document);
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::DeleteVersion(const VCacheDocumentInfo& record, VEventHandler& /*reporter*/) {
  const VDocumentHandle& document = record.hDocument;
  const int32_t version = record.hSubVersion;
  // The version leaves the cache before its row is touched, and again after the commit.
  m_cache.InvalidateDocumentVersion(document, version);
  try {
    // The children move to the deleted version's parent and its row goes in
    // one transaction; the file goes only once that is kept.
    VDBTransaction tx(m_db);
    long current = 0;
    // A version that is still current is refused with ERR_CURRENT_VERSION, since deleting it would
    // point the document at a row it no longer has.
    if (!ScalarOf(tx.Connection(), "SELECT COUNT(*) FROM DocumentInfo WHERE hDocument=? AND hCurrentSubVersion=?",
                  {document.GetValue(), version}, current))
      return VStoreResult(ERR_DOCUMENT_ROW_MISSING);
    if (current != 0) return VStoreResult(ERR_CURRENT_VERSION);
    long parent = 0;
    // The parent is read before the children move to it. When version 3 is deleted from the chain
    // 1, 3, 5, version 5 then hangs from 1.
    if (!ScalarOf(tx.Connection(), kParentQuery, {document.GetValue(), version}, parent))
      return VStoreResult(ERR_PARENT_ROW_MISSING, std::string(), kParentQuery);
    Exec(tx.Connection(), "UPDATE SubVersion SET hParentVersion=? WHERE hDocument=? AND hParentVersion=?",
         {parent, document.GetValue(), version});
    Exec(tx.Connection(), "DELETE FROM SubVersion WHERE hDocument=? AND hSubVersion=?",
         {document.GetValue(), version});
    // HasFile false, a card without a file, retires nothing. A retired file is noted with the
    // current time, inside the transaction.
    if (record.HasFile())
      VRetiredFiles::Retire(tx.Connection(), record.FileVolumePath, record.StoredFile, VClock::NowSeconds());
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  // Another session may have cached the version again meanwhile.
  m_cache.InvalidateDocumentVersion(document, version);
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::ListCheckedOut(int32_t keeper, std::vector<CheckedOut>& out) {
  out.clear();
  try {
    VDBStatement st(m_db.GetConnection());
    // The join leaves out versions whose document has no row, and it supplies the name to sort by.
    std::string sql =
        "SELECT SubVersion.hDocument, SubVersion.hSubVersion, SubVersion.hKeeper FROM SubVersion, DocumentInfo "
        "WHERE DocumentInfo.hDocument=SubVersion.hDocument AND ";
    // With keeper 0, every version held by anyone is listed; otherwise only the versions that user
    // holds.
    sql += keeper != 0 ? "SubVersion.hKeeper=?" : "NOT SubVersion.hKeeper=0";
    // Handles break ties between documents of the same name, so the order is stable.
    sql += " ORDER BY DocumentInfo.DocumentName ASC, SubVersion.hDocument ASC, SubVersion.hSubVersion ASC";
    st.Prepare(sql.c_str());
    if (keeper != 0) st.BindLong(1, keeper);
    long document = 0;
    long version = 0;
    long holder = 0;
    st.BindCol(1, &document);
    st.BindCol(2, &version);
    st.BindCol(3, &holder);
    st.Execute();
    while (st.Fetch() == 0)
      out.push_back({VDocumentHandle(static_cast<int32_t>(document)), static_cast<int32_t>(version),
                     static_cast<int32_t>(holder)});
  } catch (const MyDBException& error) {
    out.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::SetRecognition(const VDocumentHandle& document, int32_t version, int32_t state,
                                               int32_t strategy, int32_t user, const VProtocolRow& row,
                                               VEventHandler& reporter) {
  try {
    VDBTransaction tx(m_db);
    // State, strategy and user change in one update, and the protocol row shares its transaction.
    Exec(tx.Connection(),
         "UPDATE SubVersion SET RecognizeState=?, RecognizeStrategy=?, RecognizeUser=? WHERE hDocument=? AND "
         "hSubVersion=?",
         {state, strategy, user, document.GetValue(), version});
    VActivityProtocol::Add(tx, row, reporter);
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  // Only the version is invalidated, since the update touched its row alone.
  m_cache.InvalidateDocumentVersion(document, version);
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::ReadRecognition(const VDocumentHandle& document, int32_t version, int32_t& state,
                                                int32_t& strategy) {
  // No row leaves both values at 0 and still answers Ok.
  state = 0;
  strategy = 0;
  try {
    long readState = 0;
    long readStrategy = 0;
    VDBStatement st(m_db.GetConnection());
    st.Prepare("SELECT RecognizeState, RecognizeStrategy FROM SubVersion WHERE hDocument=? AND hSubVersion=?");
    st.BindLong(1, document.GetValue());
    st.BindLong(2, version);
    st.BindCol(1, &readState);
    st.BindCol(2, &readStrategy);
    st.Execute();
    if (st.Fetch() == 0) {
      state = static_cast<int32_t>(readState);
      strategy = static_cast<int32_t>(readStrategy);
    }
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

namespace {

// A version's recognition state `from` -> `to`; rows changed.
long WriteRecognitionState(VDBConnection* connection, const VDocumentHandle& document, int32_t version, int32_t to,
                           int32_t from) {
  VDBStatement st(connection);
  // The WHERE on the old state makes the change conditional: the row count is 0 unless the version
  // was still in `from` when the update ran.
  st.Prepare("UPDATE SubVersion SET RecognizeState=? WHERE hDocument=? AND hSubVersion=? AND RecognizeState=?");
  st.BindLong(1, to);
  st.BindLong(2, document.GetValue());
  st.BindLong(3, version);
  st.BindLong(4, from);
  st.Execute();
  return st.GetRowCount();
}

// Thrown inside a transaction to roll it back: the recognised version is
// no longer in work.
struct NoLongerInWork {};

// A version no longer in work answers as a missing version, with the document and version in the
// detail.
VStoreResult NotInWork(const VDocumentHandle& document, int32_t version) {
  return VStoreResult(ERR_SUBVERSION_NOT_FOUND, "Версия больше не распознается",
                      "hDocument=" + std::to_string(document.GetValue()) + ", hSubVersion=" + std::to_string(version));
}

}  // namespace

VStoreResult VDocumentVersions::TakeRecognition(Recognition& out, bool& found) {
  found = false;
  try {
    // A version another writer changed between the read and the take is
    // passed over: the next read sees its new state.
    for (int attempt = 0; attempt < 100 && !found; ++attempt) {
      long document = 0;
      long version = 0;
      long strategy = 0;
      long user = 0;
      {
        // The reading statement ends with this block, before the update runs on the connection.
        VDBStatement st(m_db.GetConnection());
        st.Prepare(
            "SELECT hDocument, hSubVersion, RecognizeStrategy, RecognizeUser FROM SubVersion WHERE RecognizeState=? "
            "ORDER BY hDocument, hSubVersion LIMIT 1");
        st.BindLong(1, RECOGNITION_QUEUED);
        st.BindCol(1, &document);
        st.BindCol(2, &version);
        st.BindCol(3, &strategy);
        st.BindCol(4, &user);
        st.Execute();
        // No queued version answers Ok with `found` false.
        if (st.Fetch() != 0) return VStoreResult::Ok();
      }
      out.document = VDocumentHandle(static_cast<int32_t>(document));
      out.version = static_cast<int32_t>(version);
      out.strategy = static_cast<int32_t>(strategy);
      out.user = static_cast<int32_t>(user);
      found = WriteRecognitionState(m_db.GetConnection(), out.document, out.version, RECOGNITION_IN_WORK,
                                    RECOGNITION_QUEUED) != 0;
    }
  } catch (const MyDBException& error) {
    found = false;
    return VStoreResult::Database(error);
  }
  // The cache is dropped only after a successful take. When `found` is false, `out` may still hold
  // a version that was lost to another taker.
  if (found) m_cache.InvalidateDocumentVersion(out.document, out.version);
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::EndRecognition(const VDocumentHandle& document, int32_t version, int32_t state,
                                               bool& changed) {
  changed = false;
  try {
    // Only a version still in work ends; `changed` stays false when another state has replaced it.
    // The version is invalidated either way.
    changed = WriteRecognitionState(m_db.GetConnection(), document, version, state, RECOGNITION_IN_WORK) != 0;
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  m_cache.InvalidateDocumentVersion(document, version);
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::AddRecognizedVersion(const VCacheDocumentInfo& source, int32_t version,
                                                     const StoredFile& file) {
  const VDocumentHandle& document = source.hDocument;
  try {
    VDBTransaction tx(m_db);
    // The mark first: a version no longer in work stores nothing.
    if (WriteRecognitionDone(tx.Connection(), document, source.hSubVersion) == 0) throw NoLongerInWork{};
    // The recognised version hangs from the source version with no keeper, and becomes current in
    // the same transaction.
    InsertVersionRow(tx.Connection(), document, version, source.DocumentName, file, source.hSubVersion, 0);
    VDocumentPlacement::WriteCurrentVersion(tx.Connection(), document, version);
    tx.Commit();
  } catch (const NoLongerInWork&) {
    // Throwing NoLongerInWork leaves the transaction without a commit, and the document's cache
    // entry is dropped on this path as on success.
    m_cache.InvalidateDocument(document);
    return NotInWork(document, source.hSubVersion);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  m_cache.InvalidateDocument(document);
  return VStoreResult::Ok();
}

long VDocumentVersions::WriteRecognitionDone(VDBConnection* connection, const VDocumentHandle& document,
                                             int32_t version) {
  return WriteRecognitionState(connection, document, version, RECOGNITION_DONE, RECOGNITION_IN_WORK);
}

long VDocumentVersions::WriteCheckOut(VDBConnection* connection, const VDocumentHandle& document, int32_t version,
                                      int32_t user, const std::string& comment, const TIMESTAMP_STRUCT& checkOutDate,
                                      const TIMESTAMP_STRUCT& returnDate) {
  VSQLString sql("UPDATE SubVersion SET hKeeper=");
  sql.AppendLong(user);
  sql += ", CheckOutComment=";
  sql.AppendValue(comment);
  sql += ", CheckOutDate=";
  AppendSqlTimestampOrNull(sql, checkOutDate);
  sql += ", ReturnDate=";
  AppendSqlTimestampOrNull(sql, returnDate);
  sql += " WHERE hDocument=";
  sql.AppendLong(document.GetValue());
  sql += " AND hSubVersion=";
  sql.AppendLong(version);
  VDBStatement st(connection);
  st.ExecDirect(sql);
  // Answers the rows changed: 0 when the document has no such version.
  return st.GetRowCount();
}

long VDocumentVersions::WriteRelease(VDBConnection* connection, const VDocumentHandle& document, int32_t version) {
  VDBStatement st(connection);
  // Clears the keeper and every check-out field that WriteCheckOut sets.
  st.Prepare(
      "UPDATE SubVersion SET hKeeper=0, CheckOutComment='', CheckOutDate=NULL, ReturnDate=NULL WHERE hDocument=? AND "
      "hSubVersion=?");
  st.BindLong(1, document.GetValue());
  st.BindLong(2, version);
  st.Execute();
  return st.GetRowCount();
}

long VDocumentVersions::WriteStoredPath(VDBConnection* connection, const VDocumentHandle& document, int32_t version,
                                        const std::string& storedPath) {
  VDBStatement st(connection);
  st.Prepare("UPDATE SubVersion SET SubVersionFile=? WHERE hDocument=? AND hSubVersion=?");
  st.BindText(1, storedPath);
  st.BindLong(2, document.GetValue());
  st.BindLong(3, version);
  st.Execute();
  return st.GetRowCount();
}

bool VDocumentVersions::ReadVersionFile(VDBConnection* connection, const VDocumentHandle& document, int32_t version,
                                        VersionFile& out) {
  VDBStatement st(connection);
  // With the LEFT JOIN, a version whose document row is gone still reads, with its code page empty
  // and its type 0 as they were initialised.
  st.Prepare(
      "SELECT SubVersion.FileVolumePath, SubVersion.SubVersionFile, DocumentInfo.DocumentCodePage, "
      "DocumentInfo.Type FROM SubVersion LEFT JOIN DocumentInfo ON DocumentInfo.hDocument=SubVersion.hDocument "
      "WHERE SubVersion.hDocument=? AND SubVersion.hSubVersion=?");
  st.BindLong(1, document.GetValue());
  st.BindLong(2, version);
  char volume[256] = "";
  char stored[256] = "";
  char codePage[256] = "";
  int32_t type = 0;
  st.BindCol(1, SQL_C_CHAR, volume, sizeof volume);
  st.BindCol(2, SQL_C_CHAR, stored, sizeof stored);
  st.BindCol(3, SQL_C_CHAR, codePage, sizeof codePage);
  st.BindCol(4, SQL_C_SLONG, &type, 0);
  st.Execute();
  // No such version answers false and leaves `out` unchanged.
  if (st.Fetch() != 0) return false;
  out.volumePath = volume;
  out.storedPath = stored;
  out.codePage = codePage;
  out.documentType = type;
  return true;
}

bool VDocumentVersions::VersionExists(VDBConnection* connection, const VDocumentHandle& document, int32_t version) {
  long rows = 0;
  // COUNT(*) always yields a row, so the version exists only when the count is above 0.
  return ScalarOf(connection, "SELECT COUNT(*) FROM SubVersion WHERE hDocument=? AND hSubVersion=?",
                  {document.GetValue(), version}, rows) &&
         rows != 0;
}

bool VDocumentVersions::NamesStoredFile(VDBConnection* connection, const std::string& volumePath,
                                        const std::string& storedPath) {
  return VRetiredFiles::NamedByAVersion(connection, volumePath, storedPath);
}

void VDocumentVersions::WriteFirstVersion(VDBConnection* connection, const VDocumentHandle& document,
                                          const std::string& name, const StoredFile& file) {
  // The first version is handle 1, with no parent and no keeper.
  InsertVersionRow(connection, document, 1, name, file, 0, 0);
  // The second statement's own hold of the connection (each gives one back).
  connection->AddRef();
  VDocumentPlacement::WriteCurrentVersion(connection, document, 1);
}

void VDocumentVersions::DeleteAllVersions(VDBConnection* connection, const VDocumentHandle& document) {
  // Removes the rows alone; no file is retired here.
  Exec(connection, "DELETE FROM SubVersion WHERE hDocument=?", {document.GetValue()});
}

VStoreResult VDocumentVersions::ListQueuedForIndexing(size_t limit, const std::vector<int32_t>& skipUploaders,
                                                     std::vector<QueuedVersion>& out) {
  out.clear();
  // A limit of 0 answers an empty list without running a statement.
  if (limit == 0) return VStoreResult::Ok();
  try {
    // LIMIT is understood by both databases (the other dialect's TOP 1 is not).
    VSQLString sql("SELECT hDocument, hSubVersion, COALESCE(hCreator, 0) FROM SubVersion WHERE Indexing=");
    sql.AppendLong(INDEXING_QUEUED);
    // The skipped uploaders are written into the statement as a literal list, and an empty list
    // adds no condition.
    if (!skipUploaders.empty()) {
      sql += " AND COALESCE(hCreator, 0) NOT IN (";
      for (size_t i = 0; i < skipUploaders.size(); ++i) {
        if (i != 0) sql += ",";
        sql.AppendLong(skipUploaders[i]);
      }
      sql += ")";
    }
    sql += " LIMIT ";
    sql.AppendLong(static_cast<long>(limit));
    VDBStatement st(m_db.GetConnection());
    int32_t document = 0;
    int32_t version = 0;
    int32_t uploader = 0;
    st.BindCol(1, SQL_C_SLONG, &document, 0);
    st.BindCol(2, SQL_C_SLONG, &version, 0);
    st.BindCol(3, SQL_C_SLONG, &uploader, 0);
    st.ExecDirect(sql);
    while (out.size() < limit && st.Fetch() == 0) out.push_back({{VDocumentHandle(document), version}, uploader});
  } catch (const MyDBException& error) {
    out.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::TakeForIndexing(std::vector<VIndexedVersion>& versions) {
  if (versions.empty()) return VStoreResult::Ok();
  std::vector<VIndexedVersion> taken;
  try {
    VDBTransaction tx(m_db);
    for (const VIndexedVersion& v : versions) {
      // Only the versions this call moves from queued to taken are kept; of three asked, one
      // already taken elsewhere leaves two.
      if (WriteIndexed(tx.Connection(), v.document, v.version, INDEXING_TAKEN, INDEXING_QUEUED, nullptr, nullptr) != 0)
        taken.push_back(v);
    }
    tx.Commit();
  } catch (const MyDBException& error) {
    // On failure `versions` keeps everything it was given.
    return VStoreResult::Database(error);
  }
  // `versions` is replaced only after the commit.
  versions = std::move(taken);
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::EndIndexing(const std::vector<VIndexedVersion>& versions, int32_t state) {
  if (versions.empty()) return VStoreResult::Ok();
  try {
    VDBTransaction tx(m_db);
    for (const VIndexedVersion& v : versions)
      WriteIndexed(tx.Connection(), v.document, v.version, state, INDEXING_TAKEN, nullptr, nullptr);
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::RequeueIndexing(int32_t from) {
  try {
    // A `from` below 0 requeues every version, whatever its state.
    WriteIndexingOfAll(m_db.GetConnection(), from, INDEXING_QUEUED);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::MarkIndexed(const std::vector<IndexingMark>& marks,
                                            std::vector<VIndexedVersion>& gone) {
  // `gone` is cleared first, and again on failure, so it lists only versions found deleted.
  gone.clear();
  try {
    std::vector<const VIndexedVersion*> notTaken;  // marked done, but no longer taken
    {
      VDBTransaction tx(m_db);
      for (const IndexingMark& mark : marks) {
        // Texts and statistics are written only together with the state change, and only while the
        // version is still taken.
        const long changed = WriteIndexed(tx.Connection(), mark.version.document, mark.version.version, mark.state,
                                          INDEXING_TAKEN, mark.text, mark.statistics);
        // A done mark that changed no row means the version was requeued or deleted meanwhile; the
        // check after the commit tells which.
        if (changed == 0 && mark.state == INDEXING_DONE) notTaken.push_back(&mark.version);
      }
      tx.Commit();
    }
    // A version queued again meanwhile is indexed anew; one deleted
    // meanwhile is gone.
    for (const VIndexedVersion* v : notTaken) {
      // Each version is checked with its own statement, outside the transaction.
      if (!VersionExists(m_db.GetConnection(), v->document, v->version)) gone.push_back(*v);
    }
  } catch (const MyDBException& error) {
    gone.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::IsStoredFileNamed(const std::string& volumePath, const std::string& storedPath,
                                                  bool& named) {
  try {
    // `named` is set only when the lookup succeeds.
    named = NamesStoredFile(m_db.GetConnection(), volumePath, storedPath);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::HasStoredFilesOn(const std::string& volumePath, bool& has) {
  has = false;
  try {
    VDBStatement st(m_db.GetConnection());
    // COALESCE lets a NULL volume or file compare as an empty text; rows without a stored file are
    // not counted.
    st.Prepare(
        "SELECT CASE WHEN EXISTS (SELECT 1 FROM SubVersion WHERE COALESCE(FileVolumePath,'')=? AND "
        "COALESCE(SubVersionFile,'')<>'') THEN 1 ELSE 0 END");
    st.BindText(1, volumePath);
    long found = 0;
    st.BindCol(1, &found);
    st.Execute();
    has = st.Fetch() == 0 && found != 0;
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::SampleStoredFilesOn(const std::string& volumePath, int limit,
                                                    std::vector<StoredFile>& files) {
  files.clear();
  try {
    // A limit below 1 answers an empty list without a statement.
    if (limit < 1) return VStoreResult::Ok();
    // Window functions and LIMIT are understood by both databases.
    VSQLString select(
        "SELECT SubVersionFile, SubVersionFileSize FROM (SELECT SubVersionFile, SubVersionFileSize, "
        "ROW_NUMBER() OVER (ORDER BY hDocument, hSubVersion) AS RowNo, COUNT(*) OVER () AS Total FROM SubVersion "
        "WHERE COALESCE(FileVolumePath,'')=");
    select.AppendValue(volumePath);
    // Of T rows, the row k (from 0) is taken when k*limit crosses a multiple
    // of T: exactly `limit` rows, evenly apart, or every row when fewer.
    select.AppendText(" AND COALESCE(SubVersionFile,'')<>'') Spread WHERE ((RowNo-1)*");
    select.AppendLong(limit);
    // With T=10 and limit=3, k*3 % 10 runs 0,3,6,9,2,5,8,1,4,7, so rows 0, 4 and 7 are taken. With
    // T=2 and limit=3, both rows are taken.
    select.AppendText(") % Total < ");
    select.AppendLong(limit);
    select.AppendText(" ORDER BY RowNo LIMIT ");
    select.AppendLong(limit);
    VDBStatement st(m_db.GetConnection());
    st.Prepare(select);
    char stored[256] = "";  // the column holds 255 characters
    long size = 0;
    st.BindCol(1, SQL_C_CHAR, stored, sizeof stored);
    st.BindCol(2, &size);
    st.Execute();
    while (st.Fetch() == 0) {
      StoredFile file;
      file.storedPath = stored;
      file.volumePath = volumePath;
      // A size of zero or below becomes 0 in the unsigned field.
      file.size = size > 0 ? static_cast<uint64_t>(size) : 0;
      files.push_back(file);
      // Reset so that a NULL in the next row is not read as this row's value.
      stored[0] = '\0';
      size = 0;
    }
  } catch (const MyDBException& error) {
    files.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::CountStoredFilesByVolume(std::vector<std::pair<std::string, long>>& counts) {
  counts.clear();
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare(
        "SELECT FileVolumePath, COUNT(*) FROM SubVersion WHERE COALESCE(FileVolumePath,'')<>'' AND "
        "COALESCE(SubVersionFile,'')<>'' GROUP BY FileVolumePath ORDER BY FileVolumePath");
    char path[256] = "";  // the column holds 255 characters
    long count = 0;
    st.BindCol(1, SQL_C_CHAR, path, sizeof path);
    st.BindCol(2, &count);
    st.Execute();
    while (st.Fetch() == 0) {
      counts.emplace_back(path, count);
      path[0] = '\0';
      // Reset so that a NULL in the next row is not read as this row's count.
      count = 0;
    }
  } catch (const MyDBException& error) {
    counts.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::MoveStoredFiles(const std::string& from, const std::string& to) {
  try {
    VDBTransaction tx(m_db);
    // Every row on `from` moves, with or without a file, and the three tables that also name
    // volumes move in the same transaction.
    VSQLString update("UPDATE SubVersion SET FileVolumePath=");
    update.AppendValue(to);
    update.AppendText(" WHERE FileVolumePath=");
    update.AppendValue(from);
    VDBStatement(tx.Connection()).ExecDirect(update);
    // The files of the volume no row names any more, those of destructions
    // cut off, and those whose rows never committed, are found at its new
    // path too when their time comes.
    VRetiredFiles::MoveVolume(tx.Connection(), from, to);
    VDocumentPlacement::MoveVolume(tx.Connection(), from, to);
    VUncommittedFiles::MoveVolume(tx.Connection(), from, to);
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentVersions::ReadVersionFile(const VDocumentHandle& document, int32_t version, VersionFile& out,
                                                bool& found) {
  try {
    found = ReadVersionFile(m_db.GetConnection(), document, version, out);
  } catch (const MyDBException& error) {
    found = false;
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

void VDocumentVersions::WriteIndexingOfAll(VDBConnection* connection, int32_t from, int32_t to) {
  VSQLString sql("UPDATE SubVersion SET Indexing=");
  sql.AppendLong(to);
  // A `from` below 0 leaves out the WHERE, so every row takes `to`.
  if (from >= 0) {
    sql += " WHERE Indexing=";
    sql.AppendLong(from);
  }
  VDBStatement st(connection);
  st.ExecDirect(sql);
}

long VDocumentVersions::WriteIndexed(VDBConnection* connection, const VDocumentHandle& document, int32_t version,
                                     int32_t state, int32_t onlyFrom, const IndexedText* text,
                                     const VDocumentFileInfo* statistics) {
  // The SET list grows with what is given: the texts, the statistics, and always the state.
  VSQLString sql("UPDATE SubVersion SET ");
  if (text != nullptr) {
    // Made of a file's text, which may hold a byte the database cannot keep.
    sql += "AutoKeyWord=";
    sql.AppendValue(StorableText(text->keywords));
    sql += ", AutoComment=";
    sql.AppendValue(StorableText(text->annotation));
    sql += ", ";
  }
  if (statistics != nullptr) {
    AppendStatistics(sql, *statistics);
    sql += ", ";
  }
  sql += "Indexing=";
  sql.AppendLong(state);
  sql += " WHERE hDocument=";
  sql.AppendLong(document.GetValue());
  sql += " AND hSubVersion=";
  sql.AppendLong(version);
  // An `onlyFrom` below 0 updates whatever the current state is. Otherwise the row count is 0
  // unless the version was in `onlyFrom`, which is how TakeForIndexing and MarkIndexed tell what
  // they moved.
  if (onlyFrom >= 0) {
    sql += " AND Indexing=";
    sql.AppendLong(onlyFrom);
  }
  VDBStatement st(connection);
  st.ExecDirect(sql);
  return st.GetRowCount();
}
