#pragma once
// VSearchSetCache: the store of search results (the process objects hold
// the one instance). A search command
// stores its VSearchSet here and gives the client the random 32-bit key it got
// back; later commands fetch copies by that key or release it. At most 100 sets
// are kept (purge mode 0: when full, the 20 lowest-scoring sets go first,
// released ones before unreleased ones of the same age and use).
//
// Thread rules: any thread may store, fetch and release at any time; each
// thread draws keys from its own random generator.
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
};
