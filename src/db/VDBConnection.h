// One open ODBC connection: either the database file of file mode (SQLite
// through the SQLite3 ODBC driver, kind 1) or an ODBC data source (kind 2,
// PostgreSQL through psqlODBC in practice).
//
// A connection either belongs to a VDBConnectionPool (which owns and destroys
// it, and lends it to one thread at a time through the busy flag; that thread
// may hold it for several statements, counted by the reference count) or
// stands alone, owned by whoever made it (tests, tools), and counted by the
// reference count. No connection is ever used by two threads at once: the
// SQLite ODBC driver corrupts its memory when that happens.
//
// Texts: the server's texts are Windows-1251. A PostgreSQL session is set to
// client_encoding WIN1251 on connect, so the driver converts. An SQLite
// database holds UTF-8: for such a connection IsUtf8() is true and VDBStatement
// converts statement text, bound strings and fetched strings at its boundary.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "db/VDBStatementCache.h"

class VDBConnectionPool;
struct OdbcDiag;

constexpr int kDBKindFile = 1;        // database file (file mode)
constexpr int kDBKindDataSource = 2;  // ODBC data source name

class VDBConnection {
 public:
  // Builds the connection string and connects; throws MyDBException (with the
  // driver's message, never the password) when connecting fails. `user` and
  // `password` may be null or empty. For kind 1 `source` is the absolute path
  // of the database file, for kind 2 the data source name.
  VDBConnection(const char* user, const char* password, VDBConnectionPool* pool, const char* source, int kind);
  ~VDBConnection();
  VDBConnection(const VDBConnection&) = delete;
  VDBConnection& operator=(const VDBConnection&) = delete;

  // Closes and frees once; never throws. Failures are kept as text.
  void Disconnect();

  // Runs a statement that changes a setting of the connection or asks the
  // database to do something (an SQLite PRAGMA), reading through any rows it
  // answers; false when the driver refuses it. Never throws.
  bool RunPragma(const char* text);

  // Nonzero for SQL_SUCCESS, SQL_SUCCESS_WITH_INFO and SQL_NO_DATA; any other
  // code disconnects and throws MyDBException.
  int CheckResult(const char* function, SQLRETURN rc);

  // Gives the connection back: to its pool, or one reference less on a
  // connection that stands alone.
  void Release();
  void AddRef() { m_nRefCount.fetch_add(1); }
  // The pool's side of the count (Release would go back to the pool).
  void DropRef() { m_nRefCount.fetch_sub(1); }
  void ResetRefCount() { m_nRefCount.store(0); }
  long GetRefCount() const { return m_nRefCount.load(); }

  // Transaction bookkeeping (VDBTransaction, VDBStatement). A statement
  // that fails is counted, so the transaction it ran in can tell. A
  // connection whose state the driver may no longer know (a commit or
  // roll-back failed, or a statement failed inside a transaction on the
  // database file, which SQLite may then have rolled back on its own) is
  // doubtful: its pool closes it at its last release instead of lending it
  // again, and a fresh one is opened in its place.
  void NoteStatementFailure() { m_nStatementFailures.fetch_add(1); }
  long GetStatementFailures() const { return m_nStatementFailures.load(); }
  // A statement refused before it reached the driver (a text the database
  // cannot keep) is counted apart: the transaction it belonged to must not
  // commit without it, yet the connection itself is as sound as before.
  void NoteRefusedStatement() { m_nRefusedStatements.fetch_add(1); }
  long GetRefusedStatements() const { return m_nRefusedStatements.load(); }
  void SetInTransaction(bool on) { m_bInTransaction.store(on); }
  bool IsInTransaction() const { return m_bInTransaction.load(); }
  void MarkDoubtful() { m_bDoubtful.store(true); }
  bool IsDoubtful() const { return m_bDoubtful.load(); }
  // A call on the connection failed because the connection itself is gone
  // (IsConnectionLost, or the driver counts it dead): it is doubtful, and
  // the first such note on a data source also makes its pool drop every
  // other connection opened so far, since what ended this session (the
  // database restarted) ended theirs too, and each would otherwise fail one
  // more command before it is found out. Called by the thread the
  // connection is lent to; never throws.
  void NoteConnectionLost();
  // A call on the connection failed with `diag`: NoteConnectionLost when the
  // connection is gone (IsConnectionLost; a data source's driver is asked
  // whether it counts the connection dead). Never throws.
  void NoteIfLost(const OdbcDiag& diag);
  // Whether the driver itself counts the connection dead (a data source
  // whose server went away); false when the driver cannot tell.
  bool IsDeadByDriver() const;

  const std::string& GetDbmsName() const { return m_strDbmsName; }
  const std::string& GetDbmsVersion() const { return m_strDbmsVersion; }
  const std::string& GetDriverOdbcVersion() const { return m_strDriverOdbcVersion; }
  const std::string& GetDriverVersion() const { return m_strDriverVersion; }
  const std::string& GetOdbcVersion() const { return m_strOdbcVersion; }
  const std::string& GetErrorText() const { return m_strErrorText; }
  int GetKind() const { return m_nKind; }
  bool IsUtf8() const { return m_bUtf8; }
  bool IsPostgreSQL() const { return m_bPostgreSQL; }

  // Statement handles kept for reuse on this connection (VDBStatement);
  // freed when the connection closes.
  VDBStatementCache& Statements() { return m_statements; }

  SQLHENV GetEnvHandle() const { return m_hEnv; }
  SQLHDBC GetDbcHandle() const { return m_hDbc; }

  // Pool bookkeeping (VDBConnectionPool only).
  std::atomic<int>& BusyFlag() { return m_nBusy; }
  void SetPoolKey(long key) { m_nPoolKey = key; }
  // The thread the connection is lent to (0 while idle); the pool's lock.
  uint64_t GetOwner() const { return m_nOwner; }
  void SetOwner(uint64_t thread) { m_nOwner = thread; }
  // When the connection was last given back (the pool's clock); the pool's
  // lock.
  int64_t GetIdleSince() const { return m_nIdleSinceMs; }
  void SetIdleSince(int64_t ms) { m_nIdleSinceMs = ms; }

  // The connection string for the given values: every data-source value is
  // wrapped in braces (a '}' doubled), so a ';' in a name or password cannot
  // add an attribute; a database file path with ';' is refused instead.
  // Exposed for the tests.
  static std::string BuildConnectString(const char* user, const char* password, const char* source, int kind);
  // Longest connection string accepted; a longer one is refused before
  // connecting.
  static constexpr size_t kMaxConnectString = 1023;
  // How long connecting to a data source may take before it fails: a
  // server that accepts the connection and never answers (a host gone
  // from the network, a database that hangs at start) would otherwise hold
  // the caller, and the pool watcher, without end.
  static constexpr int kLoginTimeoutSeconds = 5;

 private:
  // An SQLite file's page cache (set at connect).
  void TuneFile();

  std::atomic<int> m_nBusy{0};
  long m_nPoolKey = -1;
  uint64_t m_nOwner = 0;                 // guarded by the pool's lock
  int64_t m_nIdleSinceMs = 0;            // guarded by the pool's lock
  VDBConnectionPool* m_pPool = nullptr;  // not owned
  std::string m_strDbmsName, m_strDbmsVersion, m_strDriverOdbcVersion, m_strDriverVersion, m_strOdbcVersion;
  bool m_bDisconnected = true;
  std::string m_strErrorText;
  std::string m_strDisconnectErrors;
  SQLHENV m_hEnv = SQL_NULL_HENV;
  SQLHDBC m_hDbc = SQL_NULL_HDBC;
  SQLRETURN m_nLastResult = SQL_SUCCESS;
  int m_nKind = kDBKindFile;
  bool m_bUtf8 = false;
  bool m_bPostgreSQL = false;
  std::atomic<long> m_nRefCount{0};
  std::atomic<long> m_nStatementFailures{0};
  std::atomic<long> m_nRefusedStatements{0};
  std::atomic<bool> m_bInTransaction{false};
  std::atomic<bool> m_bDoubtful{false};
  VDBStatementCache m_statements;  // used by the thread the connection is lent to
};
