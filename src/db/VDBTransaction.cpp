/*
 * Runs a transaction on one leased connection: the constructor takes the connection (and on a file
 * the writers' turn), records its failure and refusal counts and turns autocommit off. Commit ends
 * the transaction only when neither count has moved and the commit fault stays silent. The
 * destructor rolls back anything not committed, then releases the connection and the turn. Any
 * commit or rollback that fails marks the connection doubtful.
 */
#include "db/VDBTransaction.h"

#include <sql.h>
#include <sqlext.h>

#include <mutex>
#include <string>

#include "db/MyDBException.h"
#include "db/OdbcDiag.h"
#include "db/VDB.h"
#include "db/VDBConnection.h"
#include "db/VDBWriteGate.h"

namespace {

// The driver's diagnostics are read before the throw, while the connection handle still holds
// them.
[[noreturn]] void ThrowOdbc(VDBConnection& connection, const char* function, SQLRETURN rc) {
  const OdbcDiag d = ReadOdbcDiag(SQL_HANDLE_DBC, connection.GetDbcHandle());
  // A connection whose session is gone takes the pool's other connections
  // of that session with it (VDBConnection::NoteConnectionLost).
  connection.NoteIfLost(d);
  throw MyDBException(FormatOdbcError(rc, function, d), std::string());
}

bool Succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Function-local statics give the lock and the hook one instance each, built on first use.
std::mutex& FaultLock() {
  static std::mutex lock;
  return lock;
}

VDBTransaction::CommitFault& FaultHook() {
  static VDBTransaction::CommitFault hook;
  return hook;
}

SQLRETURN SetAutoCommit(VDBConnection& connection, bool on) {
  return SQLSetConnectAttr(
      connection.GetDbcHandle(), SQL_ATTR_AUTOCOMMIT,
      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), SQL_IS_UINTEGER);
}

}  // namespace

void VDBTransaction::SetCommitFault(CommitFault fault) {
  std::scoped_lock lock(FaultLock());
  FaultHook() = std::move(fault);
}

// The hook is copied under the lock and called outside it, so a hook that calls SetCommitFault
// cannot deadlock.
bool VDBTransaction::CommitFails() {
  CommitFault hook;
  {
    std::scoped_lock lock(FaultLock());
    hook = FaultHook();
  }
  return hook && hook();
}

VDBTransaction::VDBTransaction(VDB& db) : m_connection(db.GetConnection()) {
  // When Enter times out, m_gated stays false and the transaction goes on without the turn, so the
  // destructor never leaves a turn it does not hold.
  m_gated = m_connection->GetKind() == kDBKindFile && VDBWriteGate::Enter();
  // These counts are snapshots; Commit refuses if either has grown by the time it runs.
  m_failuresAtStart = m_connection->GetStatementFailures();
  m_refusalsAtStart = m_connection->GetRefusedStatements();
  const SQLRETURN rc = SetAutoCommit(*m_connection, false);
  if (!Succeeded(rc)) {
    m_ended = true;
    m_connection->MarkDoubtful();
    // A constructor that throws runs no destructor, so the lease and the turn are given back here
    // before the exception leaves.
    try {
      ThrowOdbc(*m_connection, "SQLSetConnectAttr", rc);
    } catch (...) {
      m_connection->Release();
      if (m_gated) VDBWriteGate::Leave();
      throw;
    }
  }
  m_connection->SetInTransaction(true);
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
  if (m_ended) throw MyDBException("Транзакция уже завершена.", std::string());
  if (m_connection->GetStatementFailures() != m_failuresAtStart)
    throw MyDBException("Транзакция отменена: один из ее операторов SQL не выполнен.", std::string());
  if (m_connection->GetRefusedStatements() != m_refusalsAtStart)
    throw MyDBException("Транзакция отменена: текст одного из ее операторов SQL не может быть сохранен.", std::string(),
                        MyDBException::Kind::UnstorableText);
  // A faulted commit leaves m_ended false, so the destructor rolls back, just as after a real
  // failed commit.
  if (CommitFails()) {
    m_connection->MarkDoubtful();
    throw MyDBException("SQLEndTran: database or disk is full (commit fault)", std::string());
  }
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_connection->GetDbcHandle(), SQL_COMMIT);
  if (!Succeeded(rc)) {
    m_connection->MarkDoubtful();
    ThrowOdbc(*m_connection, "SQLEndTran", rc);
  }
  // m_ended is set only after a successful end; every throw above leaves the rollback to the
  // destructor.
  m_ended = true;
  m_connection->SetInTransaction(false);
  // A failure to restore autocommit does not undo the commit; the connection is only marked so its
  // pool replaces it.
  if (!Succeeded(SetAutoCommit(*m_connection, true))) m_connection->MarkDoubtful();
}

void VDBTransaction::RollBack() {
  // m_ended is set first, so nothing here can make the destructor roll back a second time.
  m_ended = true;
  m_connection->SetInTransaction(false);
  // SQLite may have rolled the transaction back itself (a full disk) while
  // the driver still counts it open: the connection is not lent again.
  if (m_connection->GetKind() == kDBKindFile && m_connection->GetStatementFailures() != m_failuresAtStart)
    m_connection->MarkDoubtful();
  if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, m_connection->GetDbcHandle(), SQL_ROLLBACK))) {
    m_connection->MarkDoubtful();
    m_connection->NoteIfLost(ReadOdbcDiag(SQL_HANDLE_DBC, m_connection->GetDbcHandle()));
  }
  if (!Succeeded(SetAutoCommit(*m_connection, true))) m_connection->MarkDoubtful();
}
