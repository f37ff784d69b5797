/*
 * Keeps search sets in a table of random 32-bit keys under one mutex. AddSearchSet draws keys
 * until one is unused, makes room when the table is full and stamps the entry from the use
 * counter. Both fetches go through Find, which checks the owner when one is given and restamps the
 * entry. The set is copied out after the lock is released.
 */
#include "cache/VSearchSetCache.h"

#include <random>

namespace {

// The system's strong random source: a key handed to one client says
// nothing about the keys of others.
int DrawOnThisThread() {
  thread_local std::random_device source;
  return static_cast<int>(source() & 0x7FFF);
}

}  // namespace

int VSearchSetCache::Draw() {
  return m_random ? (m_random() & 0x7FFF) : DrawOnThisThread();
}

long VSearchSetCache::MakeKey(int r1, int r2, int r3) {
  // Example: r1 = 3, r2 = 0, r3 = 1 give 0xC0000001, which the cast turns into -1073741823.
  const std::uint32_t key = ((static_cast<std::uint32_t>(r1) % 4u) << 30) |
                            ((static_cast<std::uint32_t>(r2) & 0x7FFFu) << 15) |
                            (static_cast<std::uint32_t>(r3) & 0x7FFFu);
  return static_cast<std::int32_t>(key);
}

long VSearchSetCache::AddSearchSet(const VSearchSet& set) {
  // The copy is made before locking, so other threads do not wait for it.
  auto stored = std::make_shared<const VSearchSet>(set);
  std::scoped_lock lock(m_lock);
  long key = 0;
  // A key that already names a stored set is drawn again.
  do {
    const int r1 = Draw();
    const int r2 = Draw();
    const int r3 = Draw();
    key = MakeKey(r1, r2, r3);
  } while (m_sets.count(key) != 0);
  // Room is made before inserting, so the table never holds more than kMaxSets sets.
  if (static_cast<std::int32_t>(m_sets.size()) >= kMaxSets) EvictOneLocked(set.Session);
  m_sets[key] = Entry{std::move(stored), ++m_uses};
  return key;
}

void VSearchSetCache::EvictOneLocked(std::uint64_t session) {
  // Each session's count (the new set counted for its own), and its least
  // recently used set.
  struct Holding {
    std::int32_t count = 0;
    long oldestKey = 0;
    std::uint64_t oldestUse = 0;
  };
  std::unordered_map<std::uint64_t, Holding> holdings;
  holdings[session].count = 1;
  for (const auto& [key, entry] : m_sets) {
    Holding& h = holdings[entry.set->Session];
    // Stamps start at 1, so 0 means no set of this session has been seen yet.
    if (h.oldestUse == 0 || entry.lastUse < h.oldestUse) {
      h.oldestKey = key;
      h.oldestUse = entry.lastUse;
    }
    ++h.count;
  }
  const Holding* victim = nullptr;
  for (const auto& [owner, h] : holdings) {
    if (h.oldestUse == 0) continue;  // the new session's only set
    // Example: A holds 3 sets, B holds 1 and the new set is B's, so B counts 2 and A's least
    // recently used set goes. Equal counts pick the smaller oldest stamp.
    if (victim == nullptr || h.count > victim->count ||
        (h.count == victim->count && h.oldestUse < victim->oldestUse))
      victim = &h;
  }
  if (victim != nullptr) m_sets.erase(victim->oldestKey);
}

std::shared_ptr<const VSearchSet> VSearchSetCache::Find(long key, const int32_t* user) {
  std::scoped_lock lock(m_lock);
  const auto it = m_sets.find(key);
  if (it == m_sets.end() || (user != nullptr && it->second.set->Owner != *user)) return nullptr;
  it->second.lastUse = ++m_uses;
  return it->second.set;
}

bool VSearchSetCache::GetSearchSet(long key, VSearchSet& out) {
  const auto set = Find(key, nullptr);
  if (!set) return false;
  out = *set;
  return true;
}

bool VSearchSetCache::RemoveSearchSet(long key) {
  std::scoped_lock lock(m_lock);
  m_sets.erase(key);
  return true;
}

bool VSearchSetCache::GetOwnSearchSet(long key, int32_t user, VSearchSet& out) {
  const auto set = Find(key, &user);
  if (!set) return false;
  out = *set;
  return true;
}

void VSearchSetCache::RemoveOwnSearchSet(long key, int32_t user) {
  std::scoped_lock lock(m_lock);
  const auto it = m_sets.find(key);
  // A set of another user is left in place, and the caller is not told.
  if (it != m_sets.end() && it->second.set->Owner == user) m_sets.erase(it);
}

std::int32_t VSearchSetCache::GetCount() const {
  std::scoped_lock lock(m_lock);
  return static_cast<std::int32_t>(m_sets.size());
}
