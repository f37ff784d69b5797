#include "store/VDocumentCards.h"

#include <vector>

#include "base/TextUtils.h"
#include "base/VLogRecord.h"
#include "cache/VCacheFolderInfo.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "store/VDocumentCache.h"
#include "store/VFolderCaller.h"
#include "store/VFolderRecords.h"
#include "wire/VDocumentInfo.h"

namespace {

constexpr char kSource[] = "Server\\dksrv\\VUserThread\\VUserThread";

void ReportFailure(VFolderCaller& caller, const MyDBException& error, int line) {
  caller.HandleEvent(
      VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), 1, error.GetStatement().c_str(), kSource, line));
}

// The card columns that both writers set: a text, a number or a date
// (NULL when not a valid stamp).
struct CardColumn {
  const char* name;
  const std::string* text = nullptr;
  int32_t number = 0;
  const TIMESTAMP_STRUCT* date = nullptr;
};

std::vector<CardColumn> CardColumns(const VDocumentInfo& c) {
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

void AppendColumnValue(VSQLString& sql, const CardColumn& column) {
  if (column.text != nullptr) {
    sql.AppendValue(*column.text);
  } else if (column.date != nullptr) {
    VDocumentCards::AppendDate(sql, *column.date);
  } else {
    sql.AppendLong(column.number);
  }
}

// Runs a statement built with bound values on the transaction.
void Run(VDBTransaction& tx, const VSQLString& sql) {
  VDBStatement st(tx.Connection());
  st.ExecDirect(sql);
}

}  // namespace

void VDocumentCards::AppendDate(VSQLString& sql, const TIMESTAMP_STRUCT& date) {
  if (!IsValidTimestamp(date)) {
    sql += "NULL";
    return;
  }
  sql += "'";
  AppendSqlTimestamp(sql, date);
  sql += "'";
}

void VDocumentCards::TrimTexts(VDocumentInfo& card) {
  for (std::string* text : {&card.DocumentName, &card.FileExtension, &card.WorkingDir, &card.ShortComment,
                            &card.DocumentType, &card.Sender, &card.SenderRegNum, &card.RegNum, &card.MasterDocRegNum,
                            &card.Residence, &card.ReplyDocRegNum, &card.OnApproval, &card.DocumentCodePage})
    TrimString(*text);
}

int32_t VDocumentCards::CheckDocumentCard(VDocumentInfo& card, int32_t user, VFolderCaller& caller) {
  if (card.DocumentName.empty() || !IsValidFileName(card.DocumentName.c_str())) return ERR_INVALID_DOCUMENT_NAME;
  if (card.DocumentName.size() > kMaxName) return ERR_NAME_TOO_LONG;
  if (card.hAuthor == 0) card.hAuthor = user;
  if (!IsValidTimestamp(card.Created)) return ERR_BAD_DATE;
  if (!card.hParentFolder.IsValid()) return ERR_BAD_FOLDER;
  if (card.Category < 1 || card.Category > 3) return ERR_BAD_REGISTRATION_TYPE;
  if (card.Category == 3) return 0;
  if (card.RegNum.empty()) return ERR_CATEGORY_NUMBERING;
  // The numbering root above the folder; a folder that does not load (or
  // has none above it) tests against the whole tree.
  VFolderHandle root(-1);
  VFolderCaller quiet(user);
  VCacheFolderInfo folder;
  if (m_folders.Load(card.hParentFolder, user, 0, false, quiet, folder)) m_folders.FindRegNumRoot(folder, root, quiet);
  if (IsRegNumUsed(card.RegNum, card.Category, &root, card.hDocument, caller)) return ERR_CATEGORY_NUMBERING;
  return 0;
}

bool VDocumentCards::IsRegNumUsed(const std::string& number, int32_t category, const VFolderHandle* root,
                                  const VDocumentHandle& except, VFolderCaller& caller) {
  struct Row {
    long document;
    long parent;
  };
  std::vector<Row> rows;
  try {
    VSQLString sql("SELECT hDocument, hParentFolder FROM DocumentInfo WHERE RegNum=");
    sql.AppendValue(number);
    sql += " AND Category=";
    sql.AppendLong(category);
    VDBStatement st(m_db.GetConnection());
    st.Prepare(sql);
    long document = 0;
    long parent = -1;
    st.BindCol(1, &document);
    st.BindCol(2, &parent);
    st.Execute();
    while (st.Fetch() == 0) {
      rows.push_back({document, parent});
      parent = -1;
    }
  } catch (const MyDBException& error) {
    ReportFailure(caller, error, __LINE__);
    return true;
  }
  for (const Row& row : rows) {
    if (row.document == except.GetValue()) continue;
    if (root == nullptr || row.parent == root->GetValue()) return true;
    if (IsFolderUnder(*root, VFolderHandle(static_cast<int32_t>(row.parent)), caller)) return true;
  }
  return false;
}

bool VDocumentCards::IsFolderUnder(const VFolderHandle& ancestor, const VFolderHandle& folder, VFolderCaller& caller) {
  int32_t current = folder.GetValue();
  try {
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      VDBStatement st(m_db.GetConnection());
      st.Prepare("SELECT hParentFolder FROM FolderInfo WHERE hFolder=?");
      st.BindLong(1, current);
      long parent = -1;
      st.BindCol(1, &parent);
      st.Execute();
      if (st.Fetch() != 0) return false;
      if (parent == ancestor.GetValue()) return true;
      if (parent == current) return false;
      current = static_cast<int32_t>(parent);
    }
  } catch (const MyDBException& error) {
    ReportFailure(caller, error, __LINE__);
  }
  return false;
}

long VDocumentCards::CountNamed(const VDocumentInfo& card, VFolderCaller& caller) {
  try {
    VSQLString sql("SELECT COUNT(*) FROM DocumentInfo WHERE DocumentName=");
    sql.AppendValue(card.DocumentName);
    sql += " AND hParentFolder=";
    sql.AppendLong(card.hParentFolder.GetValue());
    sql += " AND hDocument<>";
    sql.AppendLong(card.hDocument.GetValue());
    VDBStatement st(m_db.GetConnection());
    st.Prepare(sql);
    long count = 0;
    st.BindCol(1, &count);
    st.Execute();
    if (st.Fetch() != 0) return 0;
    return count;
  } catch (const MyDBException& error) {
    ReportFailure(caller, error, __LINE__);
    return -1;
  }
}

bool VDocumentCards::InsertDocument(VDBTransaction& tx, const VDocumentInfo& card, int32_t user) {
  VSQLString sql("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, hParentFolder, Cost, hSecurity, hSignUser");
  const std::vector<CardColumn> columns = CardColumns(card);
  for (const CardColumn& column : columns) {
    sql += ", ";
    sql += column.name;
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
  sql += ")";
  Run(tx, sql);
  // Placed only in a folder that still has its row: the statement that
  // places the document also finds its folder.
  VSQLString place("INSERT INTO DocStruct (hFolder, hDocument, AsLink) SELECT hFolder, ");
  place.AppendLong(card.hDocument.GetValue());
  place += ", 0 FROM FolderInfo WHERE hFolder=";
  place.AppendLong(card.hParentFolder.GetValue());
  {
    VDBStatement st(tx.Connection());
    st.ExecDirect(place);
    if (st.GetRowCount() != 1) return false;
  }
  if (!card.WorkingDir.empty()) WriteWorkingDir(tx, card.hDocument, user, card.WorkingDir);
  return true;
}

bool VDocumentCards::UpdateDocumentInfo(const VDocumentInfo& card, int32_t user, VFolderCaller& caller) {
  VSQLString sql("UPDATE DocumentInfo SET ");
  const char* separator = "";
  for (const CardColumn& column : CardColumns(card)) {
    sql += separator;
    sql += column.name;
    sql += "=";
    AppendColumnValue(sql, column);
    separator = ", ";
  }
  sql += " WHERE hDocument=";
  sql.AppendLong(card.hDocument.GetValue());
  try {
    VDBTransaction tx(m_db);
    Run(tx, sql);
    if (!card.WorkingDir.empty()) WriteWorkingDir(tx, card.hDocument, user, card.WorkingDir);
    tx.Commit();
  } catch (const MyDBException& error) {
    ReportFailure(caller, error, __LINE__);
    return false;
  }
  m_cache.InvalidateDocument(card.hDocument);
  return true;
}

VStoreResult VDocumentCards::RenameDocument(const VDocumentHandle& document, const std::string& name) {
  long changed = 0;
  try {
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare("UPDATE DocumentInfo SET DocumentName=? WHERE hDocument=?");
    statement.BindText(1, name);
    statement.BindLong(2, document.GetValue());
    statement.Execute();
    changed = statement.GetRowCount();
  } catch (const MyDBException& error) {
    m_cache.InvalidateDocument(document);
    return VStoreResult::Database(error);
  }
  m_cache.InvalidateDocument(document);
  if (changed == 0)
    return VStoreResult(ERR_DOCUMENT_ROW_MISSING, std::string(), "hDocument=" + std::to_string(document.GetValue()));
  return VStoreResult::Ok();
}

void VDocumentCards::WriteWorkingDir(VDBTransaction& tx, const VDocumentHandle& document, int32_t user,
                                     const std::string& path) {
  VSQLString remove("DELETE FROM DocWorkingDir WHERE hDocument=");
  remove.AppendLong(document.GetValue());
  remove += " AND hUser=";
  remove.AppendLong(user);
  Run(tx, remove);
  VSQLString insert("INSERT INTO DocWorkingDir (hUser, hDocument, path) VALUES (");
  insert.AppendLong(user);
  insert += ",";
  insert.AppendLong(document.GetValue());
  insert += ",";
  insert.AppendValue(path);
  insert += ")";
  Run(tx, insert);
}

long VDocumentCards::WriteTypeBits(VDBConnection* connection, const VDocumentHandle& document, int32_t bits,
                                   bool on) {
  VDBStatement st(connection);
  st.Prepare(on ? "UPDATE DocumentInfo SET Type=(COALESCE(Type,0) | ?) WHERE hDocument=?"
                : "UPDATE DocumentInfo SET Type=COALESCE(Type,0)-(COALESCE(Type,0) & ?) WHERE hDocument=?");
  st.BindLong(1, bits);
  st.BindLong(2, document.GetValue());
  st.Execute();
  return st.GetRowCount();
}
