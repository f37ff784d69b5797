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

VSearchSetCache::VSearchSetCache() {
  m_cache.SetMaxSize(kMaxSets);
  m_cache.SetPurgeMode(0);
}

int VSearchSetCache::Draw() {
  return m_random ? (m_random() & 0x7FFF) : DrawOnThisThread();
}

long VSearchSetCache::MakeKey(int r1, int r2, int r3) {
  const std::uint32_t key = ((static_cast<std::uint32_t>(r1) % 4u) << 30) |
                            ((static_cast<std::uint32_t>(r2) & 0x7FFFu) << 15) |
                            (static_cast<std::uint32_t>(r3) & 0x7FFFu);
  return static_cast<std::int32_t>(key);
}

long VSearchSetCache::AddSearchSet(const VSearchSet& set) {
  for (;;) {
    const int r1 = Draw();
    const int r2 = Draw();
    const int r3 = Draw();
    const long key = MakeKey(r1, r2, r3);
    if (m_cache.SetAt(key, set)) return key;
  }
}

bool VSearchSetCache::GetSearchSet(long key, VSearchSet& out) {
  return m_cache.Lookup(key, out);
}

bool VSearchSetCache::RemoveSearchSet(long key) {
  m_cache.Invalidate(key);
  return true;
}

bool VSearchSetCache::GetOwnSearchSet(long key, int32_t user, VSearchSet& out) {
  VSearchSet set;
  if (!m_cache.Lookup(key, set) || set.Owner != user) return false;
  out = std::move(set);
  return true;
}

void VSearchSetCache::RemoveOwnSearchSet(long key, int32_t user) {
  VSearchSet set;
  if (m_cache.Lookup(key, set) && set.Owner == user) m_cache.Invalidate(key);
}
