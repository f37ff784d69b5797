#include "store/VActivityProtocol.h"

#include <cstring>

#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"

namespace {

constexpr char kSource[] = "Server\\dksrv\\DB\\Protocol";

VSQLString RowStatement(const VProtocolRow& row) {
  auto literal = [](const std::string& value) -> const char* {
    return value.size() > static_cast<size_t>(g_MaxSqlLiteralLength.load()) ? "" : value.c_str();
  };
  VSQLString sql("INSERT INTO UserActivityProtocol (hUser,VURL,MsgText,EventDate,OperationID) VALUES(");
  sql.AppendLong(row.user);
  sql.AppendText(",");
  sql.AppendValue(literal(row.objectKey));
  sql.AppendText(",");
  sql.AppendValue(literal(row.text));
  sql.AppendText(",'");
  AppendSqlDateTime(sql);
  sql.AppendText("',");
  sql.AppendLong(row.operation);
  sql.AppendText(")");
  return sql;
}

void Write(VDBConnection* connection, const VProtocolRow& row, VEventHandler& reporter) {
  try {
    VDBStatement statement(connection);
    statement.ExecDirect(RowStatement(row));
  } catch (const MyDBException& error) {
    reporter.HandleEvent(
        VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), 1, error.GetStatement().c_str(), kSource, __LINE__));
  }
}

}  // namespace

void VActivityProtocol::Add(VDB& db, const VProtocolRow& row, VEventHandler& reporter) {
  try {
    Write(db.GetConnection(), row, reporter);
  } catch (const MyDBException& error) {
    // No connection: the row is lost like any other that cannot be written.
    reporter.HandleEvent(
        VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), 1, error.GetStatement().c_str(), kSource, __LINE__));
  } catch (...) {
    // The row is lost; the action it records goes on.
  }
}

void VActivityProtocol::Add(VStoreTransaction& tx, const VProtocolRow& row, VEventHandler& reporter) {
  // The failure is logged here; it also fails the transaction's commit, so
  // the change and the row that records it are stored together or not at all.
  Write(tx.Connection(), row, reporter);
}

void VActivityProtocol::Record(const VProtocolRow& row, VEventHandler& reporter) {
  Add(m_db, row, reporter);
}

void VActivityProtocol::Commit(const Change& change, const VProtocolRow& row, VEventHandler& reporter) {
  VDBTransaction tx(m_db);
  change(tx);
  Add(tx, row, reporter);
  tx.Commit();
}
