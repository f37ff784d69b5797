#pragma once
// VServerCache<K, V>: a process-wide, thread-safe, bounded map from keys to
// copied values, with lazy removal and batch eviction.
//
// What it is for: the server's keyed in-memory caches (the cache manager's
// caches, the security caches, the search-set cache) and the key-lock tables.
//
// Semantics:
// - Values are copied or moved in (SetAt) and copied out (Lookup); callers
//   never hold a reference into the cache.
// - Invalidate only marks an entry; a marked entry answers no lookup and is
//   revived by the next SetAt of its key. Entries leave the map only through a
//   purge (eviction) or Clear.
// - SetAt never overwrites a valid entry: replacing a value is Invalidate, then
//   SetAt.
// - An insertion into a full cache (size >= maximum) first evicts the
//   lowest-scoring entries by validity, recency and frequency: a batch (a
//   fifth of the maximum, at least one), or as many as bring a map grown past
//   its maximum back under it when that is more. In purge mode 1 only
//   invalidated entries go (the lowest-scoring of them), in any mode other
//   than 0 and 1 nothing goes. The maximum is soft: when a purge cannot bring
//   the map under it the map grows past it, and the next purge waits until
//   another batch has been inserted. A table of held keys (purge mode 1)
//   filled far past its maximum by one caller thus sorts its entries once per
//   batch, not at every insertion.
// - Recency is the coarse tick of VTickClock. Frequency is the entry's hit
//   count: exact up to 511, above that sampled (a hit adds 2^k with probability
//   2^-k, 2^k being a 256th to a 512th of the count), so the count stays the
//   number of hits within a few per cent and a hot entry is written once every
//   few hundred hits. Hit and miss statistics are per-thread-slot counts whose
//   increments may be lost under concurrent use.
//
// Thread rules: every operation may be called from any thread at any time.
// The map is split into shards by a hash of the key, each behind a
// shared/exclusive gate (VCacheShardGates). Lookups, Peek, Contains and
// Invalidate pass their shard as readers: a hit writes nothing that other
// threads read on every hit (the entry's tick only when the coarse tick has
// moved, its count only when sampled), so hits on many cores do not contend.
// Writers of a shard take its lock. An insertion closes the shard for the
// change. A revival leaves it open: readers never read the value of an
// invalid entry, so the revival waits only for the readers inside at the
// time (one may have read the entry as valid before its invalidation), then
// writes the value and clears the mark. Purges and clears are exclusive: they
// serialise on m_section, wait until no walk is running (m_walks), close
// every shard, and open them again when done. A walk
// (ForEachEntry) reads each shard's keys and then calls the visitor outside
// every gate; the visitor may call Lookup, Contains and Invalidate of the same
// cache (they neither wait for a pending purge nor count as a second walk),
// but never SetAt or Clear of that cache.
//
// Each shard's map is hashed for fast lookups; walks visit keys in the keys'
// order (operator<, or the value of a handle), which is what callers see.
//
// K needs a copy constructor and operator< (a strict weak order) or, for the
// handle classes, GetValue(); a composite key must be a plain record without
// padding (it is hashed by its bytes). V needs a copy constructor and copy
// assignment.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache/VCacheGate.h"
#include "cache/VCacheKeyTraits.h"
#include "cache/VCacheShardGates.h"
#include "cache/VTickClock.h"

namespace vcache_detail {
// The caches the calling thread is walking with ForEachEntry; a walk of one of
// them from inside the walk is already covered by the walk's registration.
inline thread_local std::vector<const void*> t_WalkedCaches;

// The calling thread's generator for sampled hit counts (xorshift; 0 until
// first used).
inline thread_local std::uint32_t t_HitSampler = 0;
}  // namespace vcache_detail

template <class K, class V>
class VServerCache {
 public:
  // One key's entry. It keeps its address while it stays in the map.
  struct Entry {
    Entry(const V& value, std::uint32_t tick) : Value(value), LastAccess(tick) {}
    Entry(V&& value, std::uint32_t tick) : Value(std::move(value)), LastAccess(tick) {}
    V Value;                                // read only while valid, written only while invalid
    std::atomic<std::uint32_t> LastAccess;  // tick of insertion, revival or last hit
    std::atomic<std::int32_t> Hits{1};      // see RecordHit
    std::atomic<std::uint32_t> Invalid{0};  // set by readers, cleared by a revival
  };

  // A hot entry of a long-running server can be hit more than 2^31 times; the
  // count stops at its maximum instead of wrapping to the lowest score.
  static constexpr std::int32_t NextHits(std::int32_t hits) { return AddHits(hits, 1); }

  // The snapshot of one entry taken by an eviction.
  struct PurgeItem {
    K Key;
    std::uint32_t LastAccess;
    std::int32_t Hits;
    std::uint32_t Now;
    std::uint32_t Invalid;
  };

  static constexpr std::int32_t kDefaultMaxSize = 5000;
  // Hit counts below 2^kExactHitBits are counted exactly.
  static constexpr int kExactHitBits = 9;

  VServerCache() = default;
  virtual ~VServerCache() = default;
  VServerCache(const VServerCache&) = delete;
  VServerCache& operator=(const VServerCache&) = delete;

  // Maximum number of entries; the eviction batch becomes n / 5, at least 1.
  void SetMaxSize(std::int32_t n) {
    m_maxSize.store(n);
    m_evictBatch.store(n / 5 > 1 ? n / 5 : 1);
    m_purgeAt.store(0, std::memory_order_relaxed);
  }
  std::int32_t GetMaxSize() const { return m_maxSize.load(); }
  std::int32_t GetEvictBatch() const { return m_evictBatch.load(); }

  // 0: a purge may evict any entry; 1: only invalidated entries; other: none.
  void SetPurgeMode(std::int32_t mode) { m_purgeMode.store(mode); }
  std::int32_t GetPurgeMode() const { return m_purgeMode.load(); }

  static constexpr std::size_t GetKeySize() { return sizeof(K); }
  static constexpr std::size_t GetValueSize() { return sizeof(V); }

  // Copies the value of a valid entry into `out` (left untouched otherwise).
  bool Lookup(const K& key, V& out) {
    const Place place(key);
    ShardReader reader(*this, place);
    Entry* e = Find(place, key);
    if (e == nullptr || e->Invalid.load() != 0) {
      CountMiss(place.Slot);
      return false;
    }
    out = e->Value;
    RecordHit(*e);
    Touch(*e, VTickClock::Now());
    CountHit(place.Slot);
    return true;
  }

  // Copies the value of a valid entry without counting a lookup or touching
  // the entry's statistics (for owners that check an entry before changing it).
  bool Peek(const K& key, V& out) {
    const Place place(key);
    ShardReader reader(*this, place);
    const Entry* e = Find(place, key);
    if (e == nullptr || e->Invalid.load() != 0) return false;
    out = e->Value;
    return true;
  }

  // Whether a valid entry exists; the entry itself is not touched.
  bool Contains(const K& key) {
    const Place place(key);
    ShardReader reader(*this, place);
    const Entry* e = Find(place, key);
    if (e != nullptr && e->Invalid.load(std::memory_order_relaxed) == 0) {
      CountHit(place.Slot);
      return true;
    }
    CountMiss(place.Slot);
    return false;
  }

  // Inserts a copy of `value`, or revives an invalidated entry with it.
  // False when a valid entry for the key exists (its value stays).
  bool SetAt(const K& key, const V& value) { return Store(key, value); }
  // The same with `value` moved in when it is stored (left as it was when
  // the answer is false).
  bool SetAt(const K& key, V&& value) { return Store(key, std::move(value)); }

  // Whether the map holds an entry for the key, valid or not; neither
  // counted as a lookup nor touching the entry.
  bool Holds(const K& key) {
    const Place place(key);
    ShardReader reader(*this, place);
    return Find(place, key) != nullptr;
  }

  // Marks a valid entry invalid. True when it did so (or when another thread
  // invalidated it at the same time); false when absent or already invalid.
  bool Invalidate(const K& key) {
    const Place place(key);
    ShardReader reader(*this, place);
    Entry* e = Find(place, key);
    if (e == nullptr || e->Invalid.load(std::memory_order_relaxed) != 0) return false;
    e->Invalid.store(1);
    return true;
  }

  // Removes every entry; counters, maximum and purge mode stay.
  void Clear() {
    ExclusiveScope exclusive(*this);
    for (int shard = 0; shard < Gates::kShards; ++shard) m_gates[shard].clear();
    m_size.store(0, std::memory_order_relaxed);
    m_purgeAt.store(0, std::memory_order_relaxed);
  }

  bool IsFull() const {
    const auto size = static_cast<std::uint32_t>(m_size.load(std::memory_order_relaxed));
    return size + 1 > static_cast<std::uint32_t>(m_maxSize.load(std::memory_order_relaxed));
  }

  // Evicts when the cache is (still) full and a purge is due.
  void Purge() {
    ExclusiveScope exclusive(*this);
    if (!PurgeDue()) return;  // another thread purged meanwhile
    EvictEntries();
  }

  // The purges run so far (statistics and tests).
  std::uint32_t GetPurgeCount() const { return m_purges.load(std::memory_order_relaxed); }

  std::uint32_t GetHitCount() const {
    std::uint32_t hits = 0;
    for (const Counters& c : m_counters) hits += c.Hits.load(std::memory_order_relaxed);
    return hits;
  }
  std::uint32_t GetLookupCount() const {
    std::uint32_t lookups = 0;
    for (const Counters& c : m_counters)
      lookups += c.Hits.load(std::memory_order_relaxed) + c.Misses.load(std::memory_order_relaxed);
    return lookups;
  }

  // Number of valid entries.
  std::int32_t GetValidCount() {
    std::int32_t n = 0;
    const int slot = VCacheGate::ThreadSlot();
    for (int shard = 0; shard < Gates::kShards; ++shard) {
      ShardReader reader(*this, shard, slot);
      for (const auto& [key, entry] : m_gates[shard])
        if (entry.Invalid.load(std::memory_order_relaxed) == 0) ++n;
    }
    return n;
  }

  // Number of entries, valid or not.
  std::int32_t GetCount() const { return m_size.load(std::memory_order_relaxed); }

  // Visits the key of every entry, valid or not, in key order, as one
  // registered walk: no purge or clear runs until it ends. The visitor runs
  // outside every gate of the cache and may call Invalidate (or Lookup,
  // Contains) on this cache.
  template <class Visitor>
  void ForEachEntry(Visitor&& visit) {
    WalkScope walk(*this);
    std::vector<K> keys;
    keys.reserve(static_cast<std::size_t>(std::max(GetCount(), 0)));
    const int slot = VCacheGate::ThreadSlot();
    for (int shard = 0; shard < Gates::kShards; ++shard) {
      ShardReader reader(*this, shard, slot);
      for (const auto& item : m_gates[shard]) keys.push_back(item.first);
    }
    std::sort(keys.begin(), keys.end(), VCacheKeyLess<K>());
    for (const K& key : keys) visit(key);
  }

  // The eviction score: validity, plus recency and frequency scaled by the
  // largest age and hit count of the snapshot. Each step is done in double
  // precision and rounded to float, so ties fall where they always have.
  static float Score(std::int32_t age, std::int32_t hits, std::uint32_t invalid, std::int32_t maxAge,
                     std::int32_t maxHits) {
    float r = 0.0f;
    if (maxAge != 0) r = static_cast<float>((static_cast<double>(maxAge) - static_cast<double>(age)) / maxAge);
    float f = r;
    if (maxHits != 0) {
      const float h = static_cast<float>(static_cast<double>(hits) / maxHits);
      f = static_cast<float>(static_cast<double>(h) + static_cast<double>(r));
    }
    return static_cast<float>(static_cast<double>(1 - static_cast<std::int64_t>(invalid)) + static_cast<double>(f));
  }

 private:
  // SetAt's insertion or revival, with the value copied or moved in.
  template <class U>
  bool Store(const K& key, U&& value) {
    if (PurgeDue()) Purge();
    const Place place(key);
    {
      ShardReader reader(*this, place);
      const Entry* e = Find(place, key);
      if (e != nullptr && e->Invalid.load(std::memory_order_relaxed) == 0) return false;
    }
    const std::uint32_t tick = VTickClock::Now();
    ShardLock lock(*this, place.Shard);
    Entry* e = Find(place, key);  // the lock keeps the structure as it is
    if (e == nullptr) {
      m_gates.Close(place.Shard);
      m_gates[place.Shard].try_emplace(key, std::forward<U>(value), tick);
      m_size.fetch_add(1, std::memory_order_relaxed);
      m_gates.Open(place.Shard);
      return true;
    }
    if (e->Invalid.load() == 0) return false;  // revived meanwhile
    // No new reader reads the value of an invalid entry; those that read
    // it before the invalidation may still be copying it. The mark is
    // stored and loaded sequentially consistently, so every such reader
    // is counted inside when this revival looks.
    m_gates.WaitForReaders(place.Shard);
    e->Value = std::forward<U>(value);
    e->Hits.store(NextHits(e->Hits.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    e->LastAccess.store(tick, std::memory_order_relaxed);
    e->Invalid.store(0);
    return true;
  }

  using Map = std::unordered_map<K, Entry, VCacheKeyHash<K>, VCacheKeyEqual<K>>;

  using Gates = VCacheShardGates<Map>;

  // Where a key lives and which slot the calling thread counts in.
  struct Place {
    explicit Place(const K& key) : Shard(Gates::ShardOf(VCacheKeyHash<K>()(key))), Slot(VCacheGate::ThreadSlot()) {}
    int Shard;
    int Slot;
  };

  // The calling thread reads one shard for its scope.
  class ShardReader {
   public:
    ShardReader(VServerCache& cache, const Place& place) : ShardReader(cache, place.Shard, place.Slot) {}
    ShardReader(VServerCache& cache, int shard, int slot) : m_gates(cache.m_gates), m_shard(shard), m_slot(slot) {
      m_gates.Enter(shard, slot);
    }
    ~ShardReader() { m_gates.Leave(m_shard, m_slot); }
    ShardReader(const ShardReader&) = delete;
    ShardReader& operator=(const ShardReader&) = delete;

   private:
    Gates& m_gates;
    int m_shard;
    int m_slot;
  };

  // The calling thread holds one shard's writers' lock for its scope.
  class ShardLock {
   public:
    ShardLock(VServerCache& cache, int shard) : m_gates(cache.m_gates), m_shard(shard) { m_gates.Lock(shard); }
    ~ShardLock() { m_gates.Unlock(m_shard); }
    ShardLock(const ShardLock&) = delete;
    ShardLock& operator=(const ShardLock&) = delete;

   private:
    Gates& m_gates;
    int m_shard;
  };

  // Registers the calling thread's walk for its scope, unless the thread is
  // walking this cache already.
  class WalkScope {
   public:
    explicit WalkScope(VServerCache& cache) : m_cache(cache) {
      auto& walked = vcache_detail::t_WalkedCaches;
      m_registered = std::find(walked.begin(), walked.end(), &cache) == walked.end();
      if (m_registered) cache.m_walks.Enter();
      walked.push_back(&cache);
    }
    ~WalkScope() {
      vcache_detail::t_WalkedCaches.pop_back();
      if (m_registered) m_cache.m_walks.Leave();
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

   private:
    VServerCache& m_cache;
    bool m_registered;
  };

  // The whole cache for one purge or clear: no walk runs and every shard is
  // closed for its scope.
  class ExclusiveScope {
   public:
    explicit ExclusiveScope(VServerCache& cache) : m_cache(cache), m_section(cache.m_section) {
      cache.m_walks.Close();
      cache.m_gates.CloseAll();
    }
    ~ExclusiveScope() {
      m_cache.m_gates.OpenAll();
      m_cache.m_walks.Open();
    }
    ExclusiveScope(const ExclusiveScope&) = delete;
    ExclusiveScope& operator=(const ExclusiveScope&) = delete;

   private:
    VServerCache& m_cache;
    std::lock_guard<std::mutex> m_section;
  };

  static constexpr std::int32_t AddHits(std::int32_t hits, std::int32_t step) {
    return hits <= std::numeric_limits<std::int32_t>::max() - step ? hits + step
                                                                   : std::numeric_limits<std::int32_t>::max();
  }

  // Caller reads or changes the shard.
  Entry* Find(const Place& place, const K& key) {
    Map& map = m_gates[place.Shard];
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  }

  // One hit on an entry (the caller reads its shard). Below 2^kExactHitBits
  // every hit counts; above, a hit adds 2^k with probability 2^-k, so the
  // expected count is the number of hits and the entry's line is written
  // once per 2^k hits. Concurrent hits may lose an increment.
  static void RecordHit(Entry& e) {
    const std::int32_t hits = e.Hits.load(std::memory_order_relaxed);
    const int shift = std::bit_width(static_cast<std::uint32_t>(hits)) - kExactHitBits;
    if (shift > 0) {
      const std::uint32_t step = 1u << shift;
      if ((NextSample() & (step - 1)) != 0) return;
      e.Hits.store(AddHits(hits, static_cast<std::int32_t>(step)), std::memory_order_relaxed);
      return;
    }
    e.Hits.store(NextHits(hits), std::memory_order_relaxed);
  }

  static std::uint32_t NextSample() {
    std::uint32_t x = vcache_detail::t_HitSampler;
    if (x == 0) x = 0x9E3779B9u ^ static_cast<std::uint32_t>(VCacheGate::ThreadSlot());
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    vcache_detail::t_HitSampler = x;
    return x;
  }

  // Stamps the entry with the tick; the store is skipped while the coarse
  // tick has not moved, which is nearly always for a hot entry.
  static void Touch(Entry& e, std::uint32_t tick) {
    if (e.LastAccess.load(std::memory_order_relaxed) != tick) e.LastAccess.store(tick, std::memory_order_relaxed);
  }

  // Runs with the whole cache exclusive (ExclusiveScope).
  void EvictEntries() {
    const std::uint32_t now = VTickClock::Now();
    m_maxAge = 0;
    m_maxHits = 0;
    std::vector<PurgeItem> items;
    items.reserve(static_cast<std::size_t>(std::max(GetCount(), 0)));
    for (int shard = 0; shard < Gates::kShards; ++shard) {
      for (const auto& [key, entry] : m_gates[shard]) {
        const PurgeItem item{key, entry.LastAccess.load(std::memory_order_relaxed),
                             entry.Hits.load(std::memory_order_relaxed), now,
                             entry.Invalid.load(std::memory_order_relaxed)};
        items.push_back(item);
        const std::int32_t age = VTickClock::Age(now, item.LastAccess);
        if (age > m_maxAge) m_maxAge = age;
        if (item.Hits > m_maxHits) m_maxHits = item.Hits;
      }
    }
    std::vector<std::pair<float, std::size_t>> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const PurgeItem& it = items[i];
      order.emplace_back(Score(VTickClock::Age(it.Now, it.LastAccess), it.Hits, it.Invalid, m_maxAge, m_maxHits), i);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m_purges.fetch_add(1, std::memory_order_relaxed);
    const std::int32_t mode = m_purgeMode.load();
    const std::int64_t batch = std::max<std::int32_t>(m_evictBatch.load(), 0);
    const std::int64_t maxSize = m_maxSize.load(std::memory_order_relaxed);
    // A map grown past its maximum (while nothing could go) goes back under it.
    const std::int64_t excess = static_cast<std::int64_t>(items.size()) + 1 - maxSize;
    std::int64_t wanted = std::max(batch, excess);
    if (mode == 0 || mode == 1) {
      for (std::size_t i = 0; wanted > 0 && i < order.size(); ++i) {
        const PurgeItem& it = items[order[i].second];
        if (mode == 1 && it.Invalid == 0) continue;
        const Place place(it.Key);
        m_size.fetch_sub(static_cast<std::int32_t>(m_gates[place.Shard].erase(it.Key)), std::memory_order_relaxed);
        --wanted;
      }
    }
    // Still full: nothing more could go now, so the next purge waits for
    // another batch of insertions instead of sorting every entry again at
    // the next one.
    m_purgeAt.store(IsFull() ? m_size.load(std::memory_order_relaxed) + static_cast<std::int32_t>(batch) : 0,
                    std::memory_order_relaxed);
  }

  // Whether an insertion purges first: the cache is full, and past a failed
  // purge another batch has been inserted since.
  bool PurgeDue() const {
    const std::int64_t size = m_size.load(std::memory_order_relaxed);
    const std::int64_t limit =
        std::max(m_maxSize.load(std::memory_order_relaxed), m_purgeAt.load(std::memory_order_relaxed));
    return size + 1 > limit;
  }

  void CountHit(int slot) { Bump(m_counters[slot].Hits); }
  void CountMiss(int slot) { Bump(m_counters[slot].Misses); }
  // A statistic of the slot's own line: no locked read-modify-write, so two
  // threads of one slot may lose an increment.
  static void Bump(std::atomic<std::uint32_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  // Statistics, counted per thread slot so that readers do not contend.
  struct alignas(64) Counters {
    std::atomic<std::uint32_t> Hits{0};
    std::atomic<std::uint32_t> Misses{0};
  };

  Gates m_gates;                        // the map's shards, each behind its gate
  std::atomic<std::int32_t> m_size{0};  // entries in all shards; changed while a shard is closed
  VCacheGate m_walks;                   // walks against purges and clears
  std::mutex m_section;                 // serialises purges and clears
  std::atomic<std::int32_t> m_maxSize{kDefaultMaxSize};
  std::atomic<std::int32_t> m_evictBatch{kDefaultMaxSize / 5};
  std::int32_t m_maxAge = 0;   // written and read only by the eviction (under m_section)
  std::int32_t m_maxHits = 0;  // likewise
  std::atomic<std::int32_t> m_purgeMode{0};
  // The size at which the next purge runs after one that could not bring the
  // map under its maximum (0: at the maximum). Written by purges and clears.
  std::atomic<std::int32_t> m_purgeAt{0};
  std::atomic<std::uint32_t> m_purges{0};
  std::array<Counters, VCacheGate::kSlots> m_counters;
};
