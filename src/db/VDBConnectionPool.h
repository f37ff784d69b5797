// The connections of data-source mode, each lent to one caller at a time.
//
// The pool owns its connections (destroys them in RemoveIdle and DestroyAll).
// A connection is lent by exchanging its busy flag from 0 to 1, so exactly one
// caller wins it; Release sets it back to 0. Every walk or change of the map
// holds m_lock. Safe for use from any thread.
#pragma once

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
  // Marks the key's connection idle; an unknown key changes nothing.
  bool Release(long key);
  // Destroys up to `count` idle connections (claimed first, so a connection
  // being lent at that moment is never removed); false on an empty pool.
  bool RemoveIdle(long count);
  long GetCount() const;
  long GetBusyCount() const;
  // Destroys every idle connection and empties the map. A connection still
  // lent is not destroyed under its holder: it is detached and destroyed
  // when given back (see Release).
  void DestroyAll();

 private:
  mutable std::mutex m_lock;  // guards m_map and m_detached
  std::map<long, std::unique_ptr<VDBConnection>> m_map;
  // Connections still lent when DestroyAll ran, destroyed at their Release.
  std::map<long, std::unique_ptr<VDBConnection>> m_detached;
  long m_nMaxSize;
};
