#include "store/VReconciliations.h"

#include <memory>

#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentPlacement.h"

namespace {

constexpr char kColumns[] = "SELECT hDocument, RecText, DT, hUser FROM Reconciliations WHERE hDocument=?";

// Reads the rows of `st` (prepared on kColumns, parameters bound) into `out`.
void ReadRows(VDBStatement& st, std::vector<VReconciliation>& out) {
  long document = 0;
  long user = 0;
  auto text = std::make_unique<char[]>(VReconciliations::kMaxText + 1);
  SQLLEN textIndicator = 0;
  TIMESTAMP_STRUCT date{};
  SQLLEN dateIndicator = 0;
  st.BindCol(1, &document);
  st.BindCol(2, SQL_C_CHAR, text.get(), static_cast<SQLLEN>(VReconciliations::kMaxText + 1), &textIndicator);
  st.BindCol(3, SQL_C_TIMESTAMP, &date, 0, &dateIndicator);
  st.BindCol(4, &user);
  st.Execute();
  while (true) {
    text[0] = '\0';
    date = TIMESTAMP_STRUCT{};
    user = 0;
    if (st.Fetch() != 0) break;
    VReconciliation record;
    record.DocumentKey.SetDocument(VDocumentHandle(static_cast<int32_t>(document)), 0);
    record.UserKey.SetUser(static_cast<int32_t>(user));
    if (textIndicator != SQL_NULL_DATA) record.RecText = text.get();
    if (dateIndicator != SQL_NULL_DATA) record.DT = date;
    out.push_back(std::move(record));
  }
}

}  // namespace

VStoreResult VReconciliations::Set(const VDocumentHandle& document, int32_t user, const std::string& text,
                                   const TIMESTAMP_STRUCT& date, const VProtocolRow& row, VEventHandler& reporter) {
  const long d = document.GetValue();
  {
    // The type is written under the document's key lock, as every writer of
    // it does.
    VKeyLock<VDocumentHandle> lock(document, 1, m_locks);
    try {
      VDBTransaction tx(m_db);
      VSQLString remove("DELETE FROM Reconciliations WHERE hDocument=");
      remove.AppendLong(d);
      remove += " AND hUser=";
      remove.AppendLong(user);
      VDBStatement(tx.Connection()).ExecDirect(remove);
      if (!text.empty()) {
        VSQLString insert("INSERT INTO Reconciliations (hDocument,RecText,DT,hUser) VALUES (");
        insert.AppendLong(d);
        insert += ",";
        insert.AppendValue(text);
        insert += ",'";
        AppendSqlTimestamp(insert, date);
        insert += "',";
        insert.AppendLong(user);
        insert += ")";
        VDBStatement(tx.Connection()).ExecDirect(insert);
      }
      // The flag follows the rows inside the same transaction, so it never
      // disagrees with them.
      long rows = 0;
      {
        VDBStatement st(tx.Connection());
        st.Prepare("SELECT COUNT(*) FROM Reconciliations WHERE hDocument=?");
        st.BindLong(1, d);
        st.BindCol(1, &rows);
        st.Execute();
        if (st.Fetch() != 0) rows = 0;
      }
      const VStoreResult flagged = m_placement.SetTypeBitsOn(tx, document, DOCUMENT_TYPE_HAS_RESOLUTIONS,
                                                             rows > 0 ? DOCUMENT_TYPE_HAS_RESOLUTIONS : 0);
      if (!flagged) return flagged;
      VActivityProtocol::Add(tx, row, reporter);
      tx.Commit();
    } catch (const MyDBException& error) {
      return VStoreResult::Database(error);
    }
  }
  m_cache.InvalidateDocument(document);
  return VStoreResult::Ok();
}

VStoreResult VReconciliations::Get(const VDocumentHandle& document, int32_t user, VReconciliation& out, bool& found) {
  found = false;
  std::vector<VReconciliation> rows;
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare((std::string(kColumns) + " AND hUser=?").c_str());
    st.BindLong(1, document.GetValue());
    st.BindLong(2, user);
    ReadRows(st, rows);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  if (rows.empty()) return VStoreResult::Ok();
  out = rows.front();
  found = true;
  return VStoreResult::Ok();
}

VStoreResult VReconciliations::List(const VDocumentHandle& document, std::vector<VReconciliation>& out) {
  out.clear();
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare((std::string(kColumns) + " ORDER BY hUser").c_str());
    st.BindLong(1, document.GetValue());
    ReadRows(st, out);
  } catch (const MyDBException& error) {
    out.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

static_assert(VReconciliations::DOCUMENT_TYPE_HAS_RESOLUTIONS == 16384);
