// VDBCheckpointer: copies the committed pages of an SQLite file's WAL journal
// into the file, in the background, on a connection of its own.
//
// Left to itself SQLite does this copy inside the commit that fills the
// journal past 1,000 pages: that writer then holds the writers' turn of the
// process (VDBWriteGate) through the copy and two flushes to the disk, and
// every other writer waits behind it. With the checkpointer running, the
// database manager switches that off on its connections, and the copy runs
// here without the turn: SQLite's passive checkpoint never blocks a reader or
// a writer and copies what no reader still needs.
//
// A passive copy never waits, so under writes that never pause it may
// never reach the journal's end, and the journal is then never started
// over: it grew to hundreds of megabytes. Once the journal file passes the
// limit (kWalLimitBytes) the worker copies once more (SQLite flushes the
// file after each copy), then takes the writers' turn ahead of the writers still to come, copies
// the rest and starts the journal over; the writers wait for that short copy
// and flush only. The pool's connections cut a restarted journal back to the
// limit (journal_size_limit) at their next commit, so the file stays near its
// bound; once the writers pause, the journal is cut to nothing.
//
// Ownership: owned by the database manager (VDB), which starts it with the
// file and stops it before closing its connections. Thread rules: Start and
// Stop from one thread at a time (the manager's start and stop); the worker
// thread alone uses the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class VDBConnection;

class VDBCheckpointer {
 public:
  // How often the worker copies, in milliseconds.
  static constexpr int kIntervalMs = 100;
  // The journal size past which it is copied in full and truncated.
  static constexpr uint64_t kWalLimitBytes = 32u << 20;

  VDBCheckpointer() = default;
  ~VDBCheckpointer() { Stop(); }
  VDBCheckpointer(const VDBCheckpointer&) = delete;
  VDBCheckpointer& operator=(const VDBCheckpointer&) = delete;

  // Opens its connection to the database file `path` and starts the worker;
  // false (nothing running) when either fails. A running checkpointer is
  // stopped first.
  bool Start(const std::string& path);
  // Stops the worker and closes its connection; nothing when not running.
  void Stop();
  bool IsRunning() const { return m_worker.joinable(); }
  // Completed copies since the start (for the tests).
  long GetCheckpointCount() const;
  // Restarts and truncations of the journal since the start (for the tests).
  long GetTruncationCount() const;
  // Tests lower the limit (bytes; kWalLimitBytes by default); set before the
  // database opens its connections, which take it as their journal size limit.
  void SetWalLimit(uint64_t bytes) { m_walLimit.store(bytes); }
  uint64_t GetWalLimit() const { return m_walLimit.load(); }

 private:
  void Run();

  // The journal's bytes (0 when it cannot be told).
  uint64_t WalSize() const;

  std::unique_ptr<VDBConnection> m_connection;  // the worker's alone while it runs
  std::string m_walPath;                        // set by Start, read by the worker
  std::atomic<uint64_t> m_walLimit{kWalLimitBytes};
  uint64_t m_restartedAtSize = 0;  // the worker's: the journal's size after its last restart
  std::thread m_worker;
  mutable std::mutex m_lock;  // guards m_stop and m_count
  std::condition_variable m_wake;
  bool m_stop = false;
  long m_count = 0;
  long m_truncations = 0;  // guarded by m_lock
};
