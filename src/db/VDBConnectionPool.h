// The pooled connections of the database manager, each lent to one thread at
// a time.
//
// The pool owns its connections (destroys them in RemoveIdle and DestroyAll).
// A connection is lent by exchanging its busy flag from 0 to 1, so exactly one
// caller wins it; its last Release sets it back to 0. Data-source mode lends
// with Acquire (every call a connection of its own); file mode lends with
// AcquireForThread, which hands a thread that already holds a connection that
// same one again (counted by the connection's reference count), so a thread
// never waits for a second connection while it holds one. Every walk or
// change of the map holds m_lock. Safe for use from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "db/VDBConnection.h"

class VDBConnectionPool {
 public:
  // `maximum` 0 means unlimited.
  explicit VDBConnectionPool(long maximum = 0) : m_nMaxSize(maximum) {}
  ~VDBConnectionPool() { DestroyAll(); }
  VDBConnectionPool(const VDBConnectionPool&) = delete;
  VDBConnectionPool& operator=(const VDBConnectionPool&) = delete;

  // Stores the connection under a fresh random key (0..32767) and takes
  // ownership; false (nothing stored, caller keeps ownership) when full.
  bool Add(std::unique_ptr<VDBConnection>& connection);
  // Lends the first idle connection in key order; false when none is idle.
  bool Acquire(VDBConnection*& connection, long& key);
  // Lends `thread` the connection it already holds, else the first idle one;
  // when there is neither, waits up to `waitMs` for a release. False when
  // nothing could be lent.
  bool AcquireForThread(uint64_t thread, VDBConnection*& connection, long& key, uint32_t waitMs);
  // One hold of the key's connection less; the last one marks it idle (and
  // wakes a waiting AcquireForThread), or, for a doubtful connection,
  // destroys it and counts it as dropped. An unknown key changes nothing.
  bool Release(long key);
  // A connection of the pool found its session gone
  // (VDBConnection::NoteConnectionLost): every idle connection is destroyed
  // at once and counted as dropped, every lent one is marked doubtful (and
  // so dropped at its last release). Wakes every waiting AcquireForThread.
  void DropAfterLoss();
  // The connections dropped as doubtful since the last call (the owner
  // opens as many in their place).
  long TakeDropped();
  // Counts `n` of them as dropped again (their replacement failed).
  void ReturnDropped(long n);
  // Destroys up to `count` idle connections (claimed first, so a connection
  // being lent at that moment is never removed); false on an empty pool.
  bool RemoveIdle(long count);
  long GetCount() const;
  long GetBusyCount() const;
  // Destroys every idle connection and empties the map. A connection still
  // lent is not destroyed under its holder: it is detached and destroyed
  // when given back (see Release). Wakes every waiting AcquireForThread.
  void DestroyAll();

 private:
  // m_lock held: the connection `thread` holds, else an idle one, lent.
  bool LendLocked(uint64_t thread, VDBConnection*& connection, long& key);

  mutable std::mutex m_lock;  // guards m_map, m_detached and the owners
  std::condition_variable m_released;
  std::map<long, std::unique_ptr<VDBConnection>> m_map;
  // Connections still lent when DestroyAll ran, destroyed at their Release.
  std::map<long, std::unique_ptr<VDBConnection>> m_detached;
  long m_nMaxSize;
  long m_nDropped = 0;
};
