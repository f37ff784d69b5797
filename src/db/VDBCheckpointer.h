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
// Ownership: owned by the database manager (VDB), which starts it with the
// file and stops it before closing its connections. Thread rules: Start and
// Stop from one thread at a time (the manager's start and stop); the worker
// thread alone uses the connection.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class VDBConnection;

class VDBCheckpointer {
 public:
  // How often the worker copies, in milliseconds.
  static constexpr int kIntervalMs = 100;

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

 private:
  void Run();

  std::unique_ptr<VDBConnection> m_connection;  // the worker's alone while it runs
  std::thread m_worker;
  mutable std::mutex m_lock;  // guards m_stop and m_count
  std::condition_variable m_wake;
  bool m_stop = false;
  long m_count = 0;
};
