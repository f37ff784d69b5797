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
//
// Connections dropped with their lost sessions are owed: the pool counts
// them until their owner opens as many again (ClaimOwed, AddLent), so what
// it holds after a fault never passes what it held before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "db/VDBConnection.h"

class VDBConnectionPool {
 public:
  // `maximum` 0 means unlimited.
  explicit VDBConnectionPool(long maximum = 0);
  ~VDBConnectionPool() { DestroyAll(); }
  VDBConnectionPool(const VDBConnectionPool&) = delete;
  VDBConnectionPool& operator=(const VDBConnectionPool&) = delete;

  // Milliseconds of a monotonic clock (the connections' idle times).
  using Clock = std::function<int64_t()>;
  // Tests: a fake clock (set before use).
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  int64_t Now() const { return m_clock(); }
  // Called, outside the lock, whenever connections were dropped and owed
  // (DropAfterLoss, a doubtful one given back): the owner opens some again
  // at once. Set before use.
  void SetDropListener(std::function<void()> listener) { m_onDrop = std::move(listener); }

  // Stores the connection under a fresh random key (0..32767) and takes
  // ownership; false (nothing stored, caller keeps ownership) when full.
  bool Add(std::unique_ptr<VDBConnection>& connection);
  // The same, the connection lent at once to the caller (as by Acquire).
  bool AddLent(std::unique_ptr<VDBConnection>& connection, VDBConnection*& lent, long& key);
  // Lends the first idle connection in key order; false when none is idle.
  bool Acquire(VDBConnection*& connection, long& key);
  // Lends `thread` the connection it already holds, else the first idle one;
  // when there is neither, waits up to `waitMs` for a release. False when
  // nothing could be lent.
  bool AcquireForThread(uint64_t thread, VDBConnection*& connection, long& key, uint32_t waitMs);
  // One hold of the key's connection less; the last one marks it idle (and
  // wakes a waiting AcquireForThread), or, for a doubtful connection,
  // destroys it, owes it and tells the drop listener. An unknown key
  // changes nothing.
  bool Release(long key);
  // A connection of the pool found its session gone
  // (VDBConnection::NoteConnectionLost): every idle connection is destroyed
  // at once and owed, every lent one is marked doubtful (and so dropped and
  // owed at its last release). Wakes every waiting AcquireForThread and
  // tells the drop listener.
  void DropAfterLoss();
  // The connections dropped as doubtful and not yet opened again.
  long GetOwed() const;
  // Takes one owed connection for the caller to open; false when none is.
  bool ClaimOwed();
  // Gives a claimed one back (its opening failed); wakes every waiting
  // AcquireForThread, so that callers waiting for it see the failure.
  void ReturnOwed();
  // Owes `n` fewer (the pool is made smaller); the number forgiven.
  long ForgiveOwed(long n);
  // Destroys up to `count` idle connections (claimed first, so a connection
  // being lent at that moment is never removed); false on an empty pool.
  bool RemoveIdle(long count);
  // What the pool has not needed since `since` (its clock) goes while it
  // holds more than `keep`, owed connections counted as held: the owed ones
  // first, when none was dropped or claimed since then, and then the
  // connections idle since before then. The number of connections closed
  // and owed ones forgiven.
  long RemoveUnneeded(int64_t since, long keep);
  long GetCount() const;
  long GetBusyCount() const;
  // Destroys every idle connection and empties the map; nothing is owed
  // any more. A connection still lent is not destroyed under its holder: it
  // is detached and destroyed when given back (see Release). Wakes every
  // waiting AcquireForThread.
  void DestroyAll();

 private:
  // m_lock held: the connection `thread` holds, else an idle one, lent.
  bool LendLocked(uint64_t thread, VDBConnection*& connection, long& key);
  // m_lock held: stores the connection under a fresh key; false when full.
  bool StoreLocked(std::unique_ptr<VDBConnection>& connection, long& key);

  mutable std::mutex m_lock;  // guards m_map, m_detached and the owners
  std::condition_variable m_released;
  std::map<long, std::unique_ptr<VDBConnection>> m_map;
  // Connections still lent when DestroyAll ran, destroyed at their Release.
  std::map<long, std::unique_ptr<VDBConnection>> m_detached;
  long m_nMaxSize;
  long m_nOwed = 0;          // guarded by m_lock
  int64_t m_owedSince = 0;   // when a connection was last owed or claimed; m_lock
  Clock m_clock;
  std::function<void()> m_onDrop;
};
