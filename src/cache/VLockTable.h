#pragma once
// VLockTable<K>: one table of key locks: a bounded cache from a key to the
// VLockOwner id of the thread holding it, and the section that serialises
// every attempt and release on it.
//
// A valid entry is a held key; an invalid entry a released key (kept until a
// purge evicts it or the next lock of the key revives it). Run the table in
// purge mode 1 (SetPurgeMode) once clients are served, so that a held key is
// never evicted; a table full of held keys then grows past its maximum.
// Thread-safe. The server's six tables are in VLockTables.h.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "cache/VLockOwner.h"
#include "cache/VServerCache.h"

template <class K>
class VLockTable {
 public:
  enum class Attempt { HeldByCaller, Taken, HeldByOther };

  VLockTable() = default;
  VLockTable(const VLockTable&) = delete;
  VLockTable& operator=(const VLockTable&) = delete;

  // One attempt to take the key for `owner`. A key whose holder has ended
  // without releasing it is taken over.
  Attempt TryAcquire(const K& key, long owner) {
    std::lock_guard lock(m_section);
    long holder = 0;
    if (m_table.Lookup(key, holder)) {
      if (holder == owner) return Attempt::HeldByCaller;
      if (VLockOwner::IsAlive(holder)) return Attempt::HeldByOther;
      m_table.Invalidate(key);
    }
    return m_table.SetAt(key, owner) ? Attempt::Taken : Attempt::HeldByOther;
  }

  // Releases the key when `owner` holds it; otherwise (already released,
  // evicted, or taken over by another thread) nothing happens.
  void Release(const K& key, long owner) {
    {
      std::lock_guard lock(m_section);
      long holder = 0;
      if (!m_table.Peek(key, holder) || holder != owner) return;
      m_table.Invalidate(key);
      ++m_releases;
    }
    m_released.notify_all();
  }

  // The number of releases so far. A waiter reads it before its attempt and
  // hands it to WaitForRelease, which returns at the next release after it
  // (at once when one came in between), or after `most` at the latest: a
  // holder that ended without releasing is taken over by a later attempt.
  std::uint64_t Releases() {
    std::lock_guard lock(m_section);
    return m_releases;
  }
  void WaitForRelease(std::uint64_t seen, std::chrono::milliseconds most) {
    std::unique_lock lock(m_section);
    m_released.wait_for(lock, most, [&] { return m_releases != seen; });
  }

  void SetPurgeMode(std::int32_t mode) { m_table.SetPurgeMode(mode); }

  // The underlying cache, for statistics and tests.
  VServerCache<K, long>& Cache() { return m_table; }

 private:
  VServerCache<K, long> m_table;  // every use under m_section
  std::uint64_t m_releases = 0;   // under m_section
  std::mutex m_section;
  std::condition_variable m_released;
};
