#include "store/VTextValues.h"

#include <vector>

#include "base/TextUtils.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"

VStoreResult VTextValues::Set(const std::string& name, const std::string& text) {
  // A longer name would fail the insert on PostgreSQL and be kept whole on
  // SQLite: both refuse it here, before any row is touched.
  if (name.size() > kMaxName) return VStoreResult::TooLong(kMaxName, name.substr(0, 64));
  try {
    VDBTransaction tx(m_db);
    if (m_db.IsDataSourceMode()) {
      // Without it two transactions could both find no row and both insert.
      VDBStatement(tx.Connection()).ExecDirect("LOCK TABLE TextValues IN SHARE ROW EXCLUSIVE MODE");
    }
    VSQLString remove("DELETE FROM TextValues WHERE Name=");
    remove.AppendValue(name);
    VDBStatement(tx.Connection()).ExecDirect(remove);
    VSQLString insert("INSERT INTO TextValues (Name, TextValue) VALUES(");
    insert.AppendValue(name);
    insert += ",";
    insert.AppendValue(text);
    insert += ")";
    VDBStatement(tx.Connection()).ExecDirect(insert);
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VTextValues::Get(const std::string& name, std::string& text) {
  text.clear();
  try {
    VSQLString select("SELECT TextValue FROM TextValues WHERE Name=");
    select.AppendValue(name);
    std::vector<char> buffer(kMaxText + 1, '\0');
    SQLLEN length = 0;
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(select);
    statement.BindCol(1, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
    statement.Execute();
    if (statement.Fetch() != 0 || length == SQL_NULL_DATA) return VStoreResult::Ok();
    text = buffer.data();
    // A text cut to the buffer keeps its blanks: its end is not the text's.
    if (length >= 0 && static_cast<size_t>(length) <= kMaxText) TrimString(text);
  } catch (const MyDBException& error) {
    text.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}
