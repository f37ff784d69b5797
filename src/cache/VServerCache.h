#pragma once
// VServerCache<K, V>: a process-wide, thread-safe, bounded map from keys to
// copied values, with lazy removal and batch eviction.
//
// What it is for: the server's keyed in-memory caches (the cache manager's
// caches, the security caches, the search-set cache) and the key-lock tables.
//
// Semantics:
// - Values are copied in (SetAt) and out (Lookup); callers never hold a
//   reference into the cache.
// - Invalidate only marks an entry; a marked entry answers no lookup and is
//   revived by the next SetAt of its key. Entries leave the map only through a
//   purge (eviction) or Clear.
// - SetAt never overwrites a valid entry: replacing a value is Invalidate, then
//   SetAt.
// - An insertion into a full cache (size >= maximum) first evicts the
//   lowest-scoring batch (a fifth of the maximum, at least one) by validity,
//   recency and frequency; in purge mode 1 only invalidated entries of that
//   batch go, in any mode other than 0 and 1 nothing goes. The maximum is soft:
//   when nothing can be evicted the map grows past it.
//
// Thread rules: every operation may be called from any thread at any time.
// Purges and clears are exclusive: they serialise on m_Section, close
// m_Operations so that new operations wait, and wait until every operation
// inside the map has left. All other operations run side by side: each
// structural step on the map (a find, an insertion, taking the keys for a
// walk) passes m_MapGate briefly (an insertion closes it for its one step), and
// an entry's fields are read and written under its own spin flag. Inside
// ForEachEntry the visitor may call Lookup, Contains and Invalidate of the
// same cache (they neither wait for a pending purge nor count as a second
// reader), but never SetAt or Clear of that cache.
//
// The map is hashed for fast lookups; walks visit keys in the keys' order
// (operator<, or the value of a handle), which is what callers see.
//
// K needs a copy constructor and operator< (a strict weak order) or, for the
// handle classes, GetValue(); a composite key must be a plain record without
// padding (it is hashed by its bytes). V needs a copy constructor and copy
// assignment.
#include <algorithm>
#include <array>
#include <limits>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <thread>
#include <utility>
#include <vector>

#include "cache/VCacheGate.h"
#include "cache/VCacheKeyTraits.h"
#include "cache/VTickClock.h"

namespace vcache_detail {
// The caches the calling thread is walking with ForEachEntry; an operation on
// one of them from inside the walk is already covered by the walk's registration.
inline thread_local std::vector<const void*> t_WalkedCaches;
}  // namespace vcache_detail

template <class K, class V>
class VServerCache {
public:
    // One key's entry. It keeps its address while it stays in the map.
    struct Entry {
        Entry(const V& value, std::uint32_t tick) : Value(value), LastAccess(tick) {}
        V Value;                          // guarded by Lock
        std::uint32_t LastAccess;         // tick of insertion, revival or last hit; guarded by Lock
        std::int32_t Hits = 1;            // guarded by Lock
        std::atomic<std::uint32_t> Lock{0};
        std::atomic<std::uint32_t> Invalid{0};  // written under Lock; read once without it as a quick test
    };

    // A hot entry of a long-running server can be hit more than 2^31 times; the
    // count stops at its maximum instead of wrapping to the lowest score.
    static constexpr std::int32_t NextHits(std::int32_t hits) {
        return hits < std::numeric_limits<std::int32_t>::max() ? hits + 1 : hits;
    }

    // The snapshot of one entry taken by an eviction.
    struct PurgeItem {
        K Key;
        std::uint32_t LastAccess;
        std::int32_t Hits;
        std::uint32_t Now;
        std::uint32_t Invalid;
    };

    static constexpr std::int32_t kDefaultMaxSize = 5000;

    VServerCache() = default;
    virtual ~VServerCache() = default;
    VServerCache(const VServerCache&) = delete;
    VServerCache& operator=(const VServerCache&) = delete;

    // Maximum number of entries; the eviction batch becomes n / 5, at least 1.
    void SetMaxSize(std::int32_t n) {
        m_MaxSize.store(n);
        m_EvictBatch.store(n / 5 > 1 ? n / 5 : 1);
    }
    std::int32_t GetMaxSize() const { return m_MaxSize.load(); }
    std::int32_t GetEvictBatch() const { return m_EvictBatch.load(); }

    // 0: a purge may evict any entry; 1: only invalidated entries; other: none.
    void SetPurgeMode(std::int32_t mode) { m_PurgeMode.store(mode); }
    std::int32_t GetPurgeMode() const { return m_PurgeMode.load(); }

    static constexpr std::size_t GetKeySize() { return sizeof(K); }
    static constexpr std::size_t GetValueSize() { return sizeof(V); }

    // Copies the value of a valid entry into `out` (left untouched otherwise).
    bool Lookup(const K& key, V& out) {
        ReaderScope reader(*this);
        Entry* e = Find(key);
        if (e == nullptr || e->Invalid.load() != 0) {
            CountMiss();
            return false;
        }
        EntryGuard guard(*e);
        if (e->Invalid.load() != 0) return false;  // lost a race with Invalidate: no count
        out = e->Value;
        e->Hits = NextHits(e->Hits);
        e->LastAccess = VTickClock::Now();
        CountHit();
        return true;
    }

    // Copies the value of a valid entry without counting a lookup or touching
    // the entry's statistics (for owners that check an entry before changing it).
    bool Peek(const K& key, V& out) {
        ReaderScope reader(*this);
        Entry* e = Find(key);
        if (e == nullptr || e->Invalid.load() != 0) return false;
        EntryGuard guard(*e);
        if (e->Invalid.load() != 0) return false;
        out = e->Value;
        return true;
    }

    // Whether a valid entry exists; the entry itself is not touched.
    bool Contains(const K& key) {
        ReaderScope reader(*this);
        Entry* e = Find(key);
        if (e != nullptr && e->Invalid.load() == 0) {
            CountHit();
            return true;
        }
        CountMiss();
        return false;
    }

    // Inserts a copy of `value`, or revives an invalidated entry with it.
    // False when a valid entry for the key exists (its value stays).
    bool SetAt(const K& key, const V& value) {
        if (IsFull()) Purge();
        ReaderScope reader(*this);
        Entry* e = Find(key);
        if (e != nullptr && e->Invalid.load() == 0) return false;
        const std::uint32_t tick = VTickClock::Now();
        if (e == nullptr) {
            // The node (and the copy of the value) is made outside the map lock.
            Map scratch;
            scratch.try_emplace(key, value, tick);
            auto node = scratch.extract(scratch.begin());
            MapWriteScope structure(*this);
            auto result = m_Map.insert(std::move(node));
            if (result.inserted) return true;
            e = &result.position->second;  // another thread inserted it meanwhile
        }
        if (e->Invalid.load() == 0) return false;
        EntryGuard guard(*e);
        if (e->Invalid.load() == 0) return false;
        e->Value = value;
        e->Hits = NextHits(e->Hits);
        e->LastAccess = tick;
        e->Invalid.store(0);
        return true;
    }

    // Marks a valid entry invalid. True when it did so (or when another thread
    // invalidated it while this call waited for the entry); false when absent
    // or already invalid.
    bool Invalidate(const K& key) {
        ReaderScope reader(*this);
        Entry* e = Find(key);
        if (e == nullptr || e->Invalid.load() != 0) return false;
        EntryGuard guard(*e);
        e->Invalid.store(1);
        return true;
    }

    // Removes every entry; counters, maximum and purge mode stay.
    void Clear() {
        std::lock_guard section(m_Section);
        PurgingScope purging(*this);
        MapWriteScope structure(*this);
        m_Map.clear();
    }

    bool IsFull() {
        MapReadScope structure(*this);
        return IsFullLocked();
    }

    // Evicts a batch when the cache is (still) full.
    void Purge() {
        std::lock_guard section(m_Section);
        PurgingScope purging(*this);
        if (!IsFullLocked()) return;  // another thread purged meanwhile
        EvictEntries();
    }

    std::uint32_t GetHitCount() const {
        std::uint32_t hits = 0;
        for (const Counters& c : m_Counters) hits += c.Hits.load(std::memory_order_relaxed);
        return hits;
    }
    std::uint32_t GetLookupCount() const {
        std::uint32_t lookups = 0;
        for (const Counters& c : m_Counters)
            lookups += c.Hits.load(std::memory_order_relaxed) + c.Misses.load(std::memory_order_relaxed);
        return lookups;
    }

    // Number of valid entries.
    std::int32_t GetValidCount() {
        ReaderScope reader(*this);
        MapReadScope structure(*this);
        std::int32_t n = 0;
        for (const auto& [key, entry] : m_Map)
            if (entry.Invalid.load() == 0) ++n;
        return n;
    }

    // Number of entries, valid or not.
    std::int32_t GetCount() {
        MapReadScope structure(*this);
        return static_cast<std::int32_t>(m_Map.size());
    }

    // Visits the key of every entry, valid or not, in key order, as one
    // registered operation. The visitor runs without any lock of the cache and
    // may call Invalidate (or Lookup, Contains) on this cache.
    template <class Visitor>
    void ForEachEntry(Visitor&& visit) {
        ReaderScope reader(*this);
        WalkScope walk(this);
        // The keys are taken in one structural step and visited in key order;
        // their entries are not removed while we are registered.
        std::vector<K> keys;
        {
            MapReadScope structure(*this);
            keys.reserve(m_Map.size());
            for (const auto& item : m_Map) keys.push_back(item.first);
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
        if (maxAge != 0)
            r = static_cast<float>((static_cast<double>(maxAge) - static_cast<double>(age)) / maxAge);
        float f = r;
        if (maxHits != 0) {
            const float h = static_cast<float>(static_cast<double>(hits) / maxHits);
            f = static_cast<float>(static_cast<double>(h) + static_cast<double>(r));
        }
        return static_cast<float>(static_cast<double>(1 - static_cast<std::int64_t>(invalid)) +
                                  static_cast<double>(f));
    }

private:
    using Map = std::unordered_map<K, Entry, VCacheKeyHash<K>, VCacheKeyEqual<K>>;

    // Registers the calling thread as an operation inside the map for its
    // scope (see VCacheGate: registration comes before the purge test, so no
    // purge starts while a registered operation is inside). A thread walking
    // this cache is registered already.
    class ReaderScope {
    public:
        explicit ReaderScope(VServerCache& cache) : m_Cache(cache) {
            const auto& walked = vcache_detail::t_WalkedCaches;
            if (!walked.empty() && std::find(walked.begin(), walked.end(), &cache) != walked.end()) return;
            cache.m_Operations.Enter();
            m_Counted = true;
        }
        ~ReaderScope() {
            if (m_Counted) m_Cache.m_Operations.Leave();
        }
        ReaderScope(const ReaderScope&) = delete;
        ReaderScope& operator=(const ReaderScope&) = delete;

    private:
        VServerCache& m_Cache;
        bool m_Counted = false;
    };

    // Marks the calling thread as walking a cache for its scope.
    class WalkScope {
    public:
        explicit WalkScope(const void* cache) { vcache_detail::t_WalkedCaches.push_back(cache); }
        ~WalkScope() { vcache_detail::t_WalkedCaches.pop_back(); }
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;
    };

    // Stops new operations and waits until none is inside the map; caller
    // holds m_Section.
    class PurgingScope {
    public:
        explicit PurgingScope(VServerCache& cache) : m_Cache(cache) { cache.m_Operations.Close(); }
        ~PurgingScope() { m_Cache.m_Operations.Open(); }
        PurgingScope(const PurgingScope&) = delete;
        PurgingScope& operator=(const PurgingScope&) = delete;

    private:
        VServerCache& m_Cache;
    };

    // One structural read of the map (find, size, one step of a walk).
    class MapReadScope {
    public:
        explicit MapReadScope(VServerCache& cache) : m_Cache(cache) { cache.m_MapGate.Enter(); }
        ~MapReadScope() { m_Cache.m_MapGate.Leave(); }
        MapReadScope(const MapReadScope&) = delete;
        MapReadScope& operator=(const MapReadScope&) = delete;

    private:
        VServerCache& m_Cache;
    };

    // One structural change of the map (an insertion, an erasure, a clear).
    class MapWriteScope {
    public:
        explicit MapWriteScope(VServerCache& cache) : m_Cache(cache), m_Lock(cache.m_MapWriter) {
            cache.m_MapGate.Close();
        }
        ~MapWriteScope() { m_Cache.m_MapGate.Open(); }
        MapWriteScope(const MapWriteScope&) = delete;
        MapWriteScope& operator=(const MapWriteScope&) = delete;

    private:
        VServerCache& m_Cache;
        std::lock_guard<std::mutex> m_Lock;
    };

    // Holds an entry's spin flag for its scope.
    class EntryGuard {
    public:
        explicit EntryGuard(Entry& e) : m_Entry(e) {
            for (int spins = 0; m_Entry.Lock.exchange(1, std::memory_order_acquire) != 0; ++spins) {
                if (spins < 16)
                    std::this_thread::yield();
                else
                    Pause();
            }
        }
        ~EntryGuard() { m_Entry.Lock.store(0, std::memory_order_release); }
        EntryGuard(const EntryGuard&) = delete;
        EntryGuard& operator=(const EntryGuard&) = delete;

    private:
        Entry& m_Entry;
    };

    static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

    // One structural step: find under the short map lock. The entry stays
    // usable while the caller is registered.
    Entry* Find(const K& key) {
        MapReadScope structure(*this);
        auto it = m_Map.find(key);
        return it == m_Map.end() ? nullptr : &it->second;
    }

    // Caller is inside m_MapGate or changing the map.
    bool IsFullLocked() const {
        const auto size = static_cast<std::uint32_t>(m_Map.size());
        return size + 1 > static_cast<std::uint32_t>(m_MaxSize.load());
    }

    // Runs with m_Section held and no operation inside the map.
    void EvictEntries() {
        const std::uint32_t now = VTickClock::Now();
        m_MaxAge = 0;
        m_MaxHits = 0;
        std::vector<PurgeItem> items;
        items.reserve(m_Map.size());
        for (const auto& [key, entry] : m_Map) {
            items.push_back(PurgeItem{key, entry.LastAccess, entry.Hits, now, entry.Invalid.load()});
            const std::int32_t age = VTickClock::Age(now, entry.LastAccess);
            if (age > m_MaxAge) m_MaxAge = age;
            if (entry.Hits > m_MaxHits) m_MaxHits = entry.Hits;
        }
        std::vector<std::pair<float, std::size_t>> order;
        order.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const PurgeItem& it = items[i];
            order.emplace_back(Score(VTickClock::Age(it.Now, it.LastAccess), it.Hits, it.Invalid, m_MaxAge, m_MaxHits),
                               i);
        }
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::int32_t mode = m_PurgeMode.load();
        const std::size_t batch = static_cast<std::size_t>(std::max<std::int32_t>(m_EvictBatch.load(), 0));
        MapWriteScope structure(*this);
        for (std::size_t i = 0; i < batch && i < order.size(); ++i) {
            const PurgeItem& it = items[order[i].second];
            if (mode == 0 || (mode == 1 && it.Invalid != 0)) m_Map.erase(it.Key);
        }
    }

    void CountHit() { m_Counters[VCacheGate::ThreadSlot()].Hits.fetch_add(1, std::memory_order_relaxed); }
    void CountMiss() { m_Counters[VCacheGate::ThreadSlot()].Misses.fetch_add(1, std::memory_order_relaxed); }

    // Statistics, counted per thread slot so that readers do not contend.
    struct alignas(64) Counters {
        std::atomic<std::uint32_t> Hits{0};
        std::atomic<std::uint32_t> Misses{0};
    };

    Map m_Map;               // structure: read inside m_MapGate, changed under MapWriteScope;
                             // entries erased only by purges and clears
    VCacheGate m_MapGate;    // short structural steps against insertions
    std::mutex m_MapWriter;  // serialises structural changes
    VCacheGate m_Operations; // operations inside the map against purges and clears
    std::mutex m_Section;    // serialises purges and clears
    std::atomic<std::int32_t> m_MaxSize{kDefaultMaxSize};
    std::atomic<std::int32_t> m_EvictBatch{kDefaultMaxSize / 5};
    std::int32_t m_MaxAge = 0;   // written and read only by the eviction (under m_Section)
    std::int32_t m_MaxHits = 0;  // likewise
    std::atomic<std::int32_t> m_PurgeMode{0};
    std::array<Counters, VCacheGate::kSlots> m_Counters;
};
