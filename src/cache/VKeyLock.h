#pragma once
// VKeyLock<K>: a scoped exclusive lock on one object key (a document, a
// folder, a user or group, a folder or document as seen by a user, a security
// class as seen by a user).
//
// The constructor returns when the calling thread holds the key, trying again
// whenever a key of its table is released, and every 20 ms at the latest, for
// as long as another thread holds it; it never fails. The lock is
// re-entrant: a thread that already holds the key returns at once, and that
// nested lock releases nothing. The lock object lives on the stack of the
// thread that took it and is released by its destructor, so every return and
// exception path lets the key go. A caller that holds a folder lock and a
// document lock together takes the folder's first.
//
// Thread rules: a lock object belongs to the thread that made it. The table
// must outlive the lock.
#include <chrono>
#include <cstdint>
#include <thread>

#include "cache/VLockOwner.h"
#include "cache/VLockTable.h"

class VLockTables;

template <class K>
class VKeyLock {
 public:
  static constexpr std::chrono::milliseconds kRetryInterval{20};

  // `mode` (1 or 2 in this server) is kept with the lock; every key lock is exclusive.
  // Locks the key in the table of its type among `tables` (defined in VLockTables.h).
  VKeyLock(const K& key, long mode, VLockTables& tables);

  VKeyLock(const K& key, long mode, VLockTable<K>& table)
      : m_key(key), m_mode(mode), m_table(table), m_owner(VLockOwner::Current()) {
    for (;;) {
      const std::uint64_t seen = m_table.Releases();
      switch (TryAcquire(m_owner)) {
        case VLockTable<K>::Attempt::Taken:
          m_acquired = true;
          return;
        case VLockTable<K>::Attempt::HeldByCaller:
          return;
        case VLockTable<K>::Attempt::HeldByOther:
          // Woken by the holder's release; kRetryInterval at the latest.
          m_table.WaitForRelease(seen, kRetryInterval);
          break;
      }
    }
  }

  ~VKeyLock() {
    if (m_acquired) Release();
  }

  VKeyLock(const VKeyLock&) = delete;
  VKeyLock& operator=(const VKeyLock&) = delete;

  // One attempt for the thread `threadId`.
  typename VLockTable<K>::Attempt TryAcquire(long threadId) { return m_table.TryAcquire(m_key, threadId); }

  // Marks the key released (when this lock's thread still holds it).
  void Release() { m_table.Release(m_key, m_owner); }

  long GetMode() const { return m_mode; }
  // True when this object took the key and will release it.
  bool IsAcquired() const { return m_acquired; }

 private:
  K m_key;
  long m_mode;
  bool m_acquired = false;
  VLockTable<K>& m_table;
  long m_owner;
};
