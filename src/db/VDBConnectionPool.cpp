/*
 * Keeps the pool's connections in a map under random keys and lends each to one holder by flipping
 * its busy flag, with every lend, give-back and removal done under m_lock. Connections leaving the
 * pool are moved into a local pointer or vector, so they disconnect only after the lock is left. A
 * give-back of a pooled connection, DropAfterLoss, ReturnOwed and DestroyAll wake threads waiting
 * in AcquireForThread through m_released. The owed count tracks connections dropped after a lost
 * session until the owner claims and reopens them; RemoveUnneeded may forgive them when demand
 * falls.
 */
#include "db/VDBConnectionPool.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {
// Pool keys: 15-bit random values, as the run-time generator gives them.
long RandomKey() {
  // Each thread seeds its own generator from the steady clock, so no lock guards it; the modulo
  // keeps keys in 0..32767.
  thread_local std::minstd_rand gen(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return static_cast<long>(gen() % 32768);
}
}  // namespace

VDBConnectionPool::VDBConnectionPool(long maximum)
    : m_nMaxSize(maximum), m_clock([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {}

bool VDBConnectionPool::StoreLocked(std::unique_ptr<VDBConnection>& connection, long& key) {
  if (!connection) return false;
  // Only pooled connections count toward the limit, detached ones do not: with maximum 4 and 4
  // stored, 4 + 1 > 4 refuses.
  if (m_nMaxSize != 0 && static_cast<long>(m_map.size()) + 1 > m_nMaxSize) return false;
  // With all 32768 keys in use the search below would never end, so a full key space is refused
  // first.
  if (m_map.size() + m_detached.size() >= 32768) return false;  // every key taken
  do {
    key = RandomKey();
  } while (m_map.count(key) != 0 || m_detached.count(key) != 0);
  connection->SetPoolKey(key);
  connection->SetIdleSince(Now());
  m_map.emplace(key, std::move(connection));
  return true;
}

bool VDBConnectionPool::Add(std::unique_ptr<VDBConnection>& connection) {
  std::scoped_lock lock(m_lock);
  long key = 0;
  return StoreLocked(connection, key);
}

bool VDBConnectionPool::AddLent(std::unique_ptr<VDBConnection>& connection, VDBConnection*& lent, long& key) {
  std::scoped_lock lock(m_lock);
  VDBConnection* c = connection.get();
  if (!StoreLocked(connection, key)) return false;
  // Claimed before the lock is left, so no other caller can win the new connection; its owner
  // stays 0 and its reference count becomes 1.
  c->BusyFlag().exchange(1);
  c->AddRef();
  lent = c;
  return true;
}

bool VDBConnectionPool::LendLocked(uint64_t thread, VDBConnection*& connection, long& key) {
  // Owner 0 is skipped because every idle connection has owner 0: matching it would hand out an
  // idle connection without claiming its busy flag.
  if (thread != 0) {
    for (auto& [k, c] : m_map) {
      if (c->GetOwner() == thread) {
        c->AddRef();
        connection = c.get();
        key = k;
        return true;
      }
    }
  }
  for (auto& [k, c] : m_map) {
    // The exchange returns the old value, so only a flag that was 0 is claimed.
    if (c->BusyFlag().exchange(1) == 0) {
      c->SetOwner(thread);
      c->AddRef();
      connection = c.get();
      key = k;
      return true;
    }
  }
  return false;
}

bool VDBConnectionPool::Acquire(VDBConnection*& connection, long& key) {
  std::scoped_lock lock(m_lock);
  return LendLocked(0, connection, key);
}

bool VDBConnectionPool::AcquireForThread(uint64_t thread, VDBConnection*& connection, long& key, uint32_t waitMs) {
  std::unique_lock lock(m_lock);
  if (LendLocked(thread, connection, key)) return true;
  if (waitMs == 0) return false;
  // Waits once: a spurious wake, or a release won by another thread, ends in a single retry that
  // may fail before waitMs has passed.
  m_released.wait_for(lock, std::chrono::milliseconds(waitMs));
  return LendLocked(thread, connection, key);
}

bool VDBConnectionPool::Release(long key) {
  std::unique_ptr<VDBConnection> gone;  // destroyed after the lock is left
  bool dropped = false;
  {
    std::scoped_lock lock(m_lock);
    auto it = m_map.find(key);
    if (it != m_map.end()) {
      VDBConnection& c = *it->second;
      // A thread holding the connection for several statements: a count of 3 drops to 2 and the
      // connection stays lent.
      if (c.GetRefCount() > 1) {
        c.DropRef();
        return true;
      }
      if (c.IsDoubtful()) {
        // Never lent again: the driver may hold a transaction state that
        // the database no longer has.
        gone = std::move(it->second);
        m_map.erase(it);
        // Owed so the drop listener's owner opens one in its place.
        ++m_nOwed;
        m_owedSince = Now();
        m_released.notify_one();
        dropped = true;
      } else {
        c.ResetRefCount();
        c.SetOwner(0);
        c.SetIdleSince(Now());
        // The flag is cleared last, after owner and idle time are reset.
        c.BusyFlag().exchange(0);
        m_released.notify_one();
      }
    } else if (auto d = m_detached.find(key); d != m_detached.end()) {
      // Detached connections are not woken for: no waiter can lend them.
      if (d->second->GetRefCount() > 1) {
        d->second->DropRef();
        return true;
      }
      gone = std::move(d->second);
      m_detached.erase(d);
    }
  }
  // Called outside the lock, so the listener may call back into the pool (ClaimOwed) without
  // deadlocking on m_lock.
  if (dropped && m_onDrop) m_onDrop();
  return true;
}

void VDBConnectionPool::DropAfterLoss() {
  std::vector<std::unique_ptr<VDBConnection>> removed;  // closed outside the lock
  {
    std::scoped_lock lock(m_lock);
    for (auto it = m_map.begin(); it != m_map.end();) {
      // Idle connections close at once; lent ones are only marked, so their holders finish before
      // Release drops them.
      if (it->second->BusyFlag().exchange(1) == 0) {
        removed.push_back(std::move(it->second));
        it = m_map.erase(it);
        ++m_nOwed;
      } else {
        it->second->MarkDoubtful();
        ++it;
      }
    }
    m_owedSince = Now();
  }
  m_released.notify_all();
  if (m_onDrop) m_onDrop();
}

long VDBConnectionPool::GetOwed() const {
  std::scoped_lock lock(m_lock);
  return m_nOwed;
}

bool VDBConnectionPool::ClaimOwed() {
  std::scoped_lock lock(m_lock);
  if (m_nOwed <= 0) return false;
  --m_nOwed;
  m_owedSince = Now();
  return true;
}

void VDBConnectionPool::ReturnOwed() {
  {
    std::scoped_lock lock(m_lock);
    ++m_nOwed;
  }
  m_released.notify_all();
}

long VDBConnectionPool::ForgiveOwed(long n) {
  std::scoped_lock lock(m_lock);
  // With n = 5 and 3 owed, 3 are forgiven; a negative n forgives none.
  const long forgiven = std::clamp(n, 0L, m_nOwed);
  m_nOwed -= forgiven;
  return forgiven;
}

bool VDBConnectionPool::RemoveIdle(long count) {
  std::vector<std::unique_ptr<VDBConnection>> removed;
  {
    std::scoped_lock lock(m_lock);
    if (m_map.empty()) return false;
    for (auto it = m_map.begin(); it != m_map.end() && static_cast<long>(removed.size()) < count;) {
      if (it->second->BusyFlag().exchange(1) == 0) {
        removed.push_back(std::move(it->second));
        it = m_map.erase(it);
      } else {
        ++it;
      }
    }
  }
  // True even when every connection was busy and none was removed.
  return true;  // `removed` disconnects outside the lock
}

long VDBConnectionPool::RemoveUnneeded(int64_t since, long keep) {
  std::vector<std::unique_ptr<VDBConnection>> removed;  // closed outside the lock
  long forgiven = 0;
  {
    std::scoped_lock lock(m_lock);
    long held = static_cast<long>(m_map.size()) + m_nOwed;
    // Example: 4 pooled, 2 owed, keep 3: held 6, forgiven min(6 − 3, 2) = 2, held 4; one
    // connection idle since before `since` then goes, leaving 3.
    if (m_nOwed > 0 && m_owedSince < since) {
      forgiven = std::clamp(held - keep, 0L, m_nOwed);
      m_nOwed -= forgiven;
      held -= forgiven;
    }
    for (auto it = m_map.begin(); it != m_map.end() && held > keep;) {
      // The idle-time test comes first, so a recently used connection's flag is never touched.
      if (it->second->GetIdleSince() < since && it->second->BusyFlag().exchange(1) == 0) {
        removed.push_back(std::move(it->second));
        it = m_map.erase(it);
        --held;
      } else {
        ++it;
      }
    }
  }
  return forgiven + static_cast<long>(removed.size());
}

long VDBConnectionPool::GetCount() const {
  std::scoped_lock lock(m_lock);
  return static_cast<long>(m_map.size());
}

long VDBConnectionPool::GetBusyCount() const {
  std::scoped_lock lock(m_lock);
  long n = 0;
  for (const auto& [k, c] : m_map) n += c->BusyFlag().load() == 1 ? 1 : 0;
  return n;
}

void VDBConnectionPool::DestroyAll() {
  std::vector<std::unique_ptr<VDBConnection>> removed;
  {
    std::scoped_lock lock(m_lock);
    for (auto& [k, c] : m_map) {
      if (c->BusyFlag().exchange(1) == 0) {
        removed.push_back(std::move(c));
      } else {
        // Kept under the same key, so its holder's Release still finds it.
        m_detached.emplace(k, std::move(c));
      }
    }
    m_map.clear();
    m_nOwed = 0;
  }
  m_released.notify_all();
}
