#pragma once
// VSearchSetCache: the store of search results (the process objects hold
// the one instance). A search command stores its VSearchSet here and gives
// the client the random 32-bit key it got back; later commands fetch copies
// by that key or release it (a released set is gone at once).
//
// At most 100 sets are kept, for all sessions together. A set added to a
// full table first makes room: one set goes, of the session holding the
// most sets (the new one counted; the session that used its sets least
// recently among equals), the one that session used least recently. One
// session's searches, however many, thus push out only its own older sets,
// and every other session's newest set survives them.
//
// Keys are drawn from the system's strong random source, so a key cannot be
// guessed from others; a set also names the user who made it, and the owner
// checks below give it to that user's sessions alone.
//
// The cache also keeps the full-text hit factor: how many raw hits of the
// index it took, at worst so far, to yield one usable hit (1 at start).
//
// Thread rules: any thread may store, fetch and release at any time; m_lock
// guards the table, and a fetch copies the set outside it. The hit factor
// is one atomic value (concurrent updates may overwrite each other, which
// only makes a later request larger or smaller).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "wire/VSearchSet.h"

class VSearchSetCache {
 public:
  static constexpr std::int32_t kMaxSets = 100;

  // Draws one value 0..32767; tests replace the per-thread generator.
  using RandomSource = std::function<int()>;

  VSearchSetCache() = default;
  VSearchSetCache(const VSearchSetCache&) = delete;
  VSearchSetCache& operator=(const VSearchSetCache&) = delete;

  // Stores a copy of the set (of the session set.Session) under a new key
  // (never the key of a stored set) and returns the key.
  long AddSearchSet(const VSearchSet& set);
  // Copies the stored set into `out`; false when the key names no stored set.
  bool GetSearchSet(long key, VSearchSet& out);
  // Releases the set; always true.
  bool RemoveSearchSet(long key);

  // The set of `user`'s own making: false when the key names no stored set
  // or a set of another user.
  bool GetOwnSearchSet(long key, int32_t user, VSearchSet& out);
  // Releases the set when it is `user`'s own; another user's set stays.
  void RemoveOwnSearchSet(long key, int32_t user);

  // The sets stored.
  std::int32_t GetCount() const;

  int32_t GetHitFactor() const { return m_hitFactor.load(std::memory_order_relaxed); }
  void SetHitFactor(int32_t factor) { m_hitFactor.store(factor, std::memory_order_relaxed); }

  // The key made of three draws: the two low bits of r1 on top, then r2,
  // then r3 (15 bits each), as a signed 32-bit number.
  static long MakeKey(int r1, int r2, int r3);

  // Set before the cache is used; an empty source restores the generator.
  void SetRandomSource(RandomSource source) { m_random = std::move(source); }

 private:
  struct Entry {
    std::shared_ptr<const VSearchSet> set;  // never changed once stored
    std::uint64_t lastUse = 0;              // m_uses at its storing or last fetch
  };

  int Draw();
  // m_lock held: removes one set to make room (see the header note), the
  // new set being `session`'s.
  void EvictOneLocked(std::uint64_t session);
  // The stored set under `key` (of `*user` when given), marked used; null
  // when there is none.
  std::shared_ptr<const VSearchSet> Find(long key, const int32_t* user);

  mutable std::mutex m_lock;
  std::unordered_map<long, Entry> m_sets;  // guarded by m_lock
  std::uint64_t m_uses = 0;                // a use counter; guarded by m_lock
  RandomSource m_random;
  std::atomic<int32_t> m_hitFactor{1};
};
