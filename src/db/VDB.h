// The server's one database manager (held by the process objects): hands
// every SQL statement its ODBC connection.
//
// No ODBC connection is ever used by two threads at once (the SQLite ODBC
// driver corrupts its memory when that happens).
//
// File mode ("Use ODBC DSN" 0): a small pool of connections to the SQLite
// database file (WAL journal, so readers run beside the writer; a locked
// database is waited for). A thread gets a connection of its own and keeps
// it, counted, for every statement it opens until the last one is closed, so
// a thread that opens a second statement never waits for a second
// connection. Threads beyond the pool's size wait for a connection to come
// back. The pool opens connections as they are needed, up to its size
// (kFilePoolSize, at most the limit).
// Data-source mode: a pool of connections to an ODBC data source, each lent
// to one caller at a time; its size follows the load (VDB::GrowOnDemand while
// callers wait, VDB::CheckPool from the pool watcher thread).
//
// Callers never open connections: they call GetConnection, build a
// VDBStatement on the result, and the statement gives the connection back.
// GetConnection throws MyDBException when the database is not started.
//
// A connection left doubtful by a failed commit or roll-back is closed at
// its last release and a fresh one takes its place, so one failure (a full
// disk) never spoils the writes that follow it. So is a connection whose
// session is gone (a statement failed with a lost connection, see
// IsConnectionLost): in data-source mode the pool then drops every
// connection of the lost sessions at once and owes them. A caller that
// finds no idle connection opens an owed one for itself, a few callers at
// once (kParallelOpens), each served as soon as its own is open; the pool
// watcher, woken by every drop, opens the owed ones up to the pool's floor
// meanwhile. The pool
// never grows while it owes: after a fault it holds at most what it held
// before. While the database cannot be reached, one caller at a time tries
// again (at most once a second, each try bounded by the login time-out) and
// the others fail at once with the database's error; the console and the log
// say once that the database is unreachable, and once that it is back.
// With dynamic sizing, connections idle for kIdleCloseMs above the floor are
// closed, and owed ones that no caller claimed for as long are forgiven.
//
// Done (the console's reconnect) never frees a connection a statement still
// holds: such a connection is destroyed when it is given back.
//
// Thread rules: every public operation may run on any thread. The pool has
// its own lock; IncreasePool runs under m_resizeLock; owed connections are
// opened under no lock (m_nOpening counts the openers); the file-mode pool
// grows under m_growLock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/VDBCheckpointer.h"
#include "db/VDBConnection.h"
#include "db/VDBConnectionPool.h"

class VEventHandler;

class VDB {
 public:
  VDB();
  ~VDB();
  VDB(const VDB&) = delete;
  VDB& operator=(const VDB&) = delete;

  // Keeps the settings and starts the database (Init). `source` is the
  // absolute database file path in file mode, the data source name in
  // data-source mode. On failure `error` (when given) receives the driver's
  // message; connections already opened are closed again. Init first closes
  // whatever an earlier start left open.
  bool Connect(const char* user, const char* password, const char* source, bool useDsn, long limit,
               std::string* error = nullptr);
  bool Init(std::string* error = nullptr);
  // Closes every connection (see the header note on held connections).
  void Done();

  // The caller's connection, to be given back by VDBConnection::Release
  // (VDBStatement does it). Throws MyDBException when there is none.
  VDBConnection* GetConnection();
  // Data-source mode: pooled / busy pooled connections; file mode: the
  // number of statements holding the shared connection (both counts).
  long GetConnectionCount();
  long GetBusyConnectionCount();

  // Pool sizing; see the source for the rules.
  bool CheckPool();
  bool GrowOnDemand();
  bool IncreasePool(long percent);
  // Data-source mode (run by the pool watcher): opens owed connections,
  // one after another, until the pool holds its floor (the limit without
  // dynamic sizing), then, with dynamic sizing, closes what it has not
  // needed for kIdleCloseMs above the floor. False in file mode.
  bool TrimPool();
  // Data-source mode: the connections dropped with lost sessions and not
  // yet opened again.
  long GetOwedConnectionCount() const { return m_pool.GetOwed(); }
  // Tests: the pool's clock (milliseconds of a monotonic clock).
  void SetClock(VDBConnectionPool::Clock clock);

  bool IsDataSourceMode() const { return m_bDataSource.load(); }
  // Data-source mode: true from a failed attempt to open again a connection
  // the pool dropped until an attempt succeeds.
  bool IsUnreachable() const { return m_bUnreachable.load(); }
  // The lines shown and logged when the database becomes unreachable and
  // when it is back (for the tests).
  static const char* const kUnreachableText;
  static const char* const kBackText;
  // Least pause between two failed attempts to open connections again.
  static constexpr int kRetryPauseMs = 1000;
  // Callers that open owed connections at the same time (one while the
  // database does not answer).
  static constexpr long kParallelOpens = 4;
  // How long a connection above the floor may stay idle, and an owed one
  // unclaimed, before it goes (dynamic sizing only).
  static constexpr int64_t kIdleCloseMs = 60000;
  // How often the pool watcher opens owed connections up to the floor and
  // closes idle ones, besides its checks.
  static constexpr int kTrimIntervalMs = 5000;
  // How long a caller that waits for others' openings waits at a time.
  static constexpr uint32_t kOpeningWaitMs = 50;
  long GetLimit() const { return m_nLimit.load(); }

  // File mode: the most connections the pool opens (also capped by the
  // limit). One gives a single connection that threads take in turn.
  static constexpr long kFilePoolSize = 4;
  void SetFilePoolSize(long size) { m_nFilePoolSize = size < 1 ? 1 : size; }

  // Statistics since the last pool check (read and set by the tests).
  struct Statistics {
    long failedAttempts = 0;
    long busyPercentSum = 0;
    long busySamples = 0;
  };
  Statistics GetStatistics() const;
  void SetStatistics(const Statistics& s);

  // Where records are reported and lines shown (the server object by
  // default: a plain VEventHandler). Not owned; must outlive the manager.
  void SetEventHandler(VEventHandler* handler);
  // Starts the pool watcher (done by the first Connect). Idempotent.
  void StartPoolWatcher();
  // File mode: the background copy of the WAL journal into the file, which
  // runs from Init to Done (see VDBCheckpointer). For the tests.
  const VDBCheckpointer& GetCheckpointer() const { return m_checkpointer; }
  VDBCheckpointer& GetCheckpointer() { return m_checkpointer; }

 private:
  std::unique_ptr<VDBConnection> OpenConnection();
  // OpenConnection that says once when the database stops answering
  // (NoteUnreachable) and once when it answers again (NoteReachable).
  std::unique_ptr<VDBConnection> OpenReporting();
  void NoteUnreachable(const std::string& error);
  void NoteReachable();
  // The text a caller that finds no connection fails with: the database's
  // own error while it is unreachable.
  std::string NoConnectionText();
  VDBConnection* GetFileConnection();
  // Data-source mode: opens one owed connection and lends it to the caller;
  // null when none is owed, the database is not started, or kParallelOpens
  // callers are opening already. Throws MyDBException with the database's
  // error when the opening fails, or when the database did not answer a
  // moment ago (the connection stays owed).
  VDBConnection* OpenOwedConnection(long& key);
  // Whether a try to open connections is due: the database answered at the
  // last try, or that failed at least kRetryPauseMs ago.
  bool RetryDue();
  // The least the pool holds: the floor with dynamic sizing, else the limit.
  long PoolTarget();
  // Wakes the pool watcher to open owed connections (the pool dropped some).
  void WakeWatcher();
  // Opens one more file-mode connection unless the pool is full; false when
  // none was added.
  bool GrowFilePool();
  void TakeBusySample();
  void PoolWatchThread();
  VEventHandler& Reporter();

  VDBConnectionPool m_pool{0};
  // File mode: copies the journal into the file in the background; while it
  // runs (m_bBackgroundCheckpoints) the pool's connections leave the copy to
  // it. Started by Init, stopped by Done.
  VDBCheckpointer m_checkpointer;
  std::atomic<bool> m_bBackgroundCheckpoints{false};
  std::atomic<bool> m_bStarted{false};  // Init succeeded and Done has not run since
  std::mutex m_growLock;                // one file-mode connection opened at a time
  std::atomic<long> m_nFilePoolSize{kFilePoolSize};
  std::string m_strUser, m_strPassword, m_strSource;  // kept from Connect; guarded by m_configLock
  std::mutex m_configLock;
  std::atomic<bool> m_bDataSource{false};
  std::atomic<long> m_nLimit{100};
  std::atomic<long> m_nWaiting{0};
  std::mutex m_resizeLock;  // held for the whole of IncreasePool
  std::atomic<long> m_nFailedAttempts{0};
  std::atomic<long> m_nBusySum{0};
  std::atomic<long> m_nBusySamples{0};
  std::atomic<VEventHandler*> m_pHandler{nullptr};
  std::atomic<long> m_nOpening{0};  // callers opening owed connections now
  std::atomic<bool> m_bUnreachable{false};
  std::mutex m_reachLock;             // guards the two below
  std::string m_strConnectError;      // the last failed attempt's error
  std::chrono::steady_clock::time_point m_lastFailedConnect;

  std::mutex m_watchLock;  // guards m_bStopWatch, m_bTrimDue and the watcher's start
  std::condition_variable m_watchWake;
  bool m_bStopWatch = false;
  bool m_bTrimDue = false;  // the pool dropped connections since the watcher last trimmed
  std::thread m_watcher;
};
