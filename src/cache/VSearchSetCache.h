#pragma once
// VSearchSetCache: the store of search results (the process objects hold
// the one instance). A search command
// stores its VSearchSet here and gives the client the random 32-bit key it got
// back; later commands fetch copies by that key or release it. At most 100 sets
// are kept (purge mode 0: when full, the 20 lowest-scoring sets go first,
// released ones before unreleased ones of the same age and use).
//
// Keys are drawn from the system's strong random source, so a key cannot be
// guessed from others; a set also names the user who made it, and the owner
// checks below give it to that user's sessions alone.
//
// The cache also keeps the full-text hit factor: how many raw hits of the
// index it took, at worst so far, to yield one usable hit (1 at start).
//
// Thread rules: any thread may store, fetch and release at any time; the
// hit factor is one atomic value (concurrent updates may overwrite each
// other, which only makes a later request larger or smaller).
#include <atomic>
#include <cstdint>
#include <functional>

#include "cache/VServerCache.h"
#include "wire/VSearchSet.h"

class VSearchSetCache {
 public:
  static constexpr std::int32_t kMaxSets = 100;

  // Draws one value 0..32767; tests replace the per-thread generator.
  using RandomSource = std::function<int()>;

  VSearchSetCache();
  VSearchSetCache(const VSearchSetCache&) = delete;
  VSearchSetCache& operator=(const VSearchSetCache&) = delete;

  // Stores a copy of the set under a new key (never the key of a stored,
  // unreleased set) and returns the key.
  long AddSearchSet(const VSearchSet& set);
  // Copies the stored set into `out`; false when the key names no stored set.
  bool GetSearchSet(long key, VSearchSet& out);
  // Releases the set (it stays in memory until evicted); always true.
  bool RemoveSearchSet(long key);

  // The set of `user`'s own making: false when the key names no stored set
  // or a set of another user.
  bool GetOwnSearchSet(long key, int32_t user, VSearchSet& out);
  // Releases the set when it is `user`'s own; another user's set stays.
  void RemoveOwnSearchSet(long key, int32_t user);

  int32_t GetHitFactor() const { return m_hitFactor.load(std::memory_order_relaxed); }
  void SetHitFactor(int32_t factor) { m_hitFactor.store(factor, std::memory_order_relaxed); }

  // The key made of three draws: the two low bits of r1 on top, then r2,
  // then r3 (15 bits each), as a signed 32-bit number.
  static long MakeKey(int r1, int r2, int r3);

  // Set before the cache is used; an empty source restores the generator.
  void SetRandomSource(RandomSource source) { m_random = std::move(source); }

  VServerCache<long, VSearchSet>& Cache() { return m_cache; }

 private:
  int Draw();

  VServerCache<long, VSearchSet> m_cache;
  RandomSource m_random;
  std::atomic<int32_t> m_hitFactor{1};
};
