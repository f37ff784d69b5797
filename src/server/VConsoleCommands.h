#pragma once
// VConsoleCommands: the administrator's single-key commands of a server that
// runs in console mode. The main loop hands each key it reads to HandleKey:
//   E, e  stop the server
//   F, f  re-queue every document version for full-text indexing and ask the
//         indexator to empty the full-text index and index everything again
//   c     empty every cache
//   d     disconnect from the database and connect again
//   o     object-count report (empty in this server)
//   p     profiling notice
//   u     list the client sessions
// Other keys, upper-case C, D, O, P and U included, do nothing. Any exception
// a command raises is shown as one line and the loop goes on.
//
// The commands reach into parts of the server that its start-up wires in
// through the setters (stopping, clearing the caches, the database, the session
// list); a part not wired in is skipped. Output goes through Show.
//
// Thread rules: HandleKey runs on the main thread while sessions and workers
// run; the wired-in parts must be safe for that. Set everything up before the
// first key.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/VEventHandler.h"

class VDB;

class VConsoleCommands : public VEventHandler {
 public:
  // What the session list shows of one session thread.
  struct SessionLine {
    std::string Login;
    std::string Computer;
    std::string FullName;
    std::int32_t Command = -1;  // -1 while the session waits for a command
    std::int32_t Checkpoint = 0;
    std::int32_t CheckpointLine = 0;
    std::string CheckpointFile;
  };

  // Key E: clear the running flag and ask every thread to stop.
  void SetStopRequest(std::function<void()> stop) { m_stop = std::move(stop); }
  // Key c: empty the cache manager and the security cache.
  void SetCacheClear(std::function<void()> clear) { m_clearCaches = std::move(clear); }
  // Key F: every document version goes back into the indexing queue;
  // failures are the callee's to swallow.
  void SetIndexingRequeue(std::function<void()> requeue) { m_requeue = std::move(requeue); }
  // Key F, after the re-queue (whatever it gave): asks the indexator to
  // empty the full-text index and index every version again.
  void SetReindexRequest(std::function<void()> request) { m_requestReindex = std::move(request); }
  // Key d: drop the database connection or pool, then start the database again.
  void SetDatabaseRestart(std::function<void()> done, std::function<bool()> init) {
    m_databaseDone = std::move(done);
    m_databaseInit = std::move(init);
  }
  // Keys F and d on the server's database: F re-queues every version on
  // `db` through the archive's store (failures swallowed), d closes `db` (VDB::Done) and
  // starts the database again with `init` (the server's database start).
  // `db` must outlive this object.
  void UseDatabase(VDB& db, std::function<bool()> init);
  // Key u: the registered session threads.
  void SetSessionList(std::function<std::vector<SessionLine>()> list) { m_sessions = std::move(list); }

  // One console command.
  void HandleKey(int key);

  // One line of the session list.
  static std::string FormatSessionLine(const SessionLine& session);

 private:
  void ClearFullTextIndex();
  void ClearCaches();
  void ReconnectDatabase();
  void ListSessions();

  std::function<void()> m_stop;
  std::function<void()> m_clearCaches;
  std::function<void()> m_requeue;
  std::function<void()> m_requestReindex;
  std::function<void()> m_databaseDone;
  std::function<bool()> m_databaseInit;
  std::function<std::vector<SessionLine>()> m_sessions;
};
