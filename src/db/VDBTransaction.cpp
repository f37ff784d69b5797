#include "db/VDBTransaction.h"

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "db/MyDBException.h"
#include "db/OdbcDiag.h"
#include "db/VDB.h"
#include "db/VDBConnection.h"
#include "db/VDBWriteGate.h"

namespace {

[[noreturn]] void ThrowOdbc(VDBConnection& connection, const char* function, SQLRETURN rc) {
  const OdbcDiag d = ReadOdbcDiag(SQL_HANDLE_DBC, connection.GetDbcHandle());
  throw MyDBException(FormatOdbcError(rc, function, d), std::string());
}

bool Succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

SQLRETURN SetAutoCommit(VDBConnection& connection, bool on) {
  return SQLSetConnectAttr(
      connection.GetDbcHandle(), SQL_ATTR_AUTOCOMMIT,
      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), SQL_IS_UINTEGER);
}

}  // namespace

VDBTransaction::VDBTransaction(VDB& db) : m_connection(db.GetConnection()) {
  m_gated = m_connection->GetKind() == kDBKindFile && VDBWriteGate::Enter();
  const SQLRETURN rc = SetAutoCommit(*m_connection, false);
  if (!Succeeded(rc)) {
    m_ended = true;
    try {
      ThrowOdbc(*m_connection, "SQLSetConnectAttr", rc);
    } catch (...) {
      m_connection->Release();
      if (m_gated) VDBWriteGate::Leave();
      throw;
    }
  }
}

VDBTransaction::~VDBTransaction() {
  if (!m_ended) RollBack();
  m_connection->Release();
  if (m_gated) VDBWriteGate::Leave();
}

VDBConnection* VDBTransaction::Connection() {
  // The statement's close gives this reference back; the transaction's own
  // reference keeps the connection lent to it until it ends.
  m_connection->AddRef();
  return m_connection;
}

void VDBTransaction::Commit() {
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_connection->GetDbcHandle(), SQL_COMMIT);
  if (!Succeeded(rc)) ThrowOdbc(*m_connection, "SQLEndTran", rc);
  m_ended = true;
  SetAutoCommit(*m_connection, true);
}

void VDBTransaction::RollBack() {
  m_ended = true;
  SQLEndTran(SQL_HANDLE_DBC, m_connection->GetDbcHandle(), SQL_ROLLBACK);
  SetAutoCommit(*m_connection, true);
}
