#include "cache/VServerCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "FakeTickClock.h"

namespace {

using Cache = VServerCache<long, std::string>;

TEST(VServerCache, SetAtNeverOverwritesAValidEntryAndRevivesAnInvalidOne) {
  Cache cache;
  std::string out = "untouched";
  EXPECT_FALSE(cache.Lookup(1, out));
  EXPECT_EQ(out, "untouched");

  EXPECT_TRUE(cache.SetAt(1, "first"));
  EXPECT_FALSE(cache.SetAt(1, "second"));
  ASSERT_TRUE(cache.Lookup(1, out));
  EXPECT_EQ(out, "first");

  EXPECT_TRUE(cache.Invalidate(1));
  EXPECT_FALSE(cache.Invalidate(1)) << "already invalid";
  EXPECT_FALSE(cache.Invalidate(2)) << "absent";
  EXPECT_FALSE(cache.Lookup(1, out));
  EXPECT_FALSE(cache.Contains(1));
  EXPECT_EQ(cache.GetCount(), 1) << "an invalid entry stays in the map";
  EXPECT_EQ(cache.GetValidCount(), 0);

  EXPECT_TRUE(cache.SetAt(1, "second"));
  ASSERT_TRUE(cache.Lookup(1, out));
  EXPECT_EQ(out, "second");
  EXPECT_EQ(cache.GetCount(), 1);
}

TEST(VServerCache, CountsHitsAndLookups) {
  Cache cache;
  cache.SetAt(1, "a");
  cache.SetAt(2, "b");
  cache.Invalidate(2);
  std::string out;
  cache.Lookup(1, out);  // hit
  cache.Contains(1);     // hit
  cache.Lookup(2, out);  // miss: invalid
  cache.Contains(2);     // miss: invalid
  cache.Lookup(3, out);  // miss: absent
  EXPECT_EQ(cache.GetHitCount(), 2u);
  EXPECT_EQ(cache.GetLookupCount(), 5u);
  EXPECT_EQ(cache.GetValidCount(), 1);
  EXPECT_EQ(cache.GetCount(), 2);

  cache.Clear();
  EXPECT_EQ(cache.GetCount(), 0);
  EXPECT_EQ(cache.GetLookupCount(), 5u) << "Clear keeps the counters";
}

TEST(VServerCache, EvictionBatchIsAFifthOfTheMaximumAndAtLeastOne) {
  const struct { std::int32_t max, batch; } cases[] = {{5000, 1000}, {100, 20}, {10, 2}, {9, 1}, {7, 1}, {1, 1}};
  for (const auto& c : cases) {
    Cache cache;
    cache.SetMaxSize(c.max);
    EXPECT_EQ(cache.GetMaxSize(), c.max);
    EXPECT_EQ(cache.GetEvictBatch(), c.batch) << "max " << c.max;
  }
  Cache fresh;
  EXPECT_EQ(fresh.GetMaxSize(), 5000);
  EXPECT_EQ(fresh.GetEvictBatch(), 1000);
}

TEST(VServerCache, FullCachePurgesAFifthBeforeInserting) {
  VServerCache<long, long> cache;
  for (long k = 0; k < 5000; ++k) ASSERT_TRUE(cache.SetAt(k, k));
  EXPECT_EQ(cache.GetCount(), 5000) << "fills to its maximum without a purge";
  EXPECT_TRUE(cache.IsFull());
  EXPECT_TRUE(cache.SetAt(5000, 5000));
  EXPECT_EQ(cache.GetCount(), 4001);
}

TEST(VServerCache, ScoreOfValidityRecencyAndFrequency) {
  // maxAge 1000, maxHits 4
  const struct {
    std::int32_t age, hits;
    std::uint32_t invalid;
    float score;
  } cases[] = {
      {1000, 1, 1, 0.25f}, {500, 2, 0, 2.0f}, {0, 4, 1, 2.0f}, {0, 4, 0, 3.0f}, {1000, 4, 0, 2.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(Cache::Score(c.age, c.hits, c.invalid, 1000, 4), c.score) << c.age << "/" << c.hits;
  // No recency term when every entry was touched at the snapshot's tick.
  EXPECT_FLOAT_EQ(Cache::Score(0, 2, 0, 0, 4), 1.5f);
  EXPECT_FLOAT_EQ(Cache::Score(0, 2, 1, 0, 0), 0.0f);
}

TEST(VServerCache, HitCountOfAHotEntryStopsAtItsMaximum) {
  constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(Cache::NextHits(1), 2);
  EXPECT_EQ(Cache::NextHits(top - 1), top);
  EXPECT_EQ(Cache::NextHits(top), top);  // never wraps to the lowest score
}

// Fills a cache of maximum 5 (batch 1) and reports which key the next
// insertion evicts.
class EvictionOrder : public ::testing::Test {
 protected:
  std::vector<long> Survivors(VServerCache<long, long>& cache) {
    std::vector<long> keys;
    for (long k = 0; k < 100; ++k) {
      long v;
      if (cache.Contains(k))
        keys.push_back(k);
      else if (cache.Lookup(k, v))
        keys.push_back(k);
    }
    return keys;
  }
  FakeTickClock clock{1000};
};

TEST_F(EvictionOrder, InvalidEntriesGoFirstThenOldAndRarelyUsed) {
  VServerCache<long, long> cache;
  cache.SetMaxSize(5);
  long v;
  for (long k = 1; k <= 5; ++k) {
    cache.SetAt(k, k);
    clock.Advance(100);
  }
  // Key 1 is the oldest but often looked up; key 4 is recent but invalid.
  for (int i = 0; i < 5; ++i) cache.Lookup(1, v);
  cache.Invalidate(4);
  cache.SetAt(6, 6);
  EXPECT_EQ(Survivors(cache), (std::vector<long>{1, 2, 3, 5, 6}));
  // Now key 2 is the oldest valid entry never looked up.
  clock.Advance(100);
  cache.SetAt(7, 7);
  EXPECT_EQ(Survivors(cache), (std::vector<long>{1, 3, 5, 6, 7}));
}

TEST_F(EvictionOrder, RevivalKeepsTheHitCountAndAddsOne) {
  VServerCache<long, long> cache;
  cache.SetMaxSize(2);  // batch 1; every entry the same age: scores are validity and hits
  long v;
  cache.SetAt(1, 1);
  for (int i = 0; i < 3; ++i) cache.Lookup(1, v);  // 4 hits
  cache.Invalidate(1);
  EXPECT_TRUE(cache.SetAt(1, 10));  // revived: 5 hits, not 1
  cache.SetAt(2, 2);
  for (int i = 0; i < 2; ++i) cache.Lookup(2, v);  // 3 hits
  cache.SetAt(3, 3);
  EXPECT_EQ(Survivors(cache), (std::vector<long>{1, 3}));
  ASSERT_TRUE(cache.Lookup(1, v));
  EXPECT_EQ(v, 10);
}

TEST_F(EvictionOrder, TickCountWrapKeepsAgesRight) {
  VServerCache<long, long> cache;
  cache.SetMaxSize(3);
  clock.Set(0xFFFFFF00u);  // 256 ms before the 32-bit counter wraps
  cache.SetAt(1, 1);
  clock.Set(0x00000100u);  // 512 ms later, after the wrap
  cache.SetAt(2, 2);
  clock.Set(0x00000200u);
  cache.SetAt(3, 3);
  clock.Set(0x00000300u);
  cache.SetAt(4, 4);  // full: evicts one, the oldest (inserted before the wrap)
  EXPECT_EQ(Survivors(cache), (std::vector<long>{2, 3, 4}));
}

TEST_F(EvictionOrder, HotEntriesRankByTheirSampledHitCounts) {
  // Counts this high are sampled, not exact; they must still rank the
  // entries as the numbers of hits do.
  VServerCache<long, long> cache;
  cache.SetMaxSize(3);  // batch 1; every entry the same age
  const long hits[] = {0, 20000, 5000, 10000};
  long v;
  for (long k = 1; k <= 3; ++k) {
    cache.SetAt(k, k);
    for (long i = 0; i < hits[k]; ++i) cache.Lookup(k, v);
  }
  cache.SetAt(4, 4);
  EXPECT_EQ(Survivors(cache), (std::vector<long>{1, 3, 4}));
  for (long i = 0; i < 30000; ++i) cache.Lookup(4, v);
  cache.SetAt(5, 5);
  EXPECT_EQ(Survivors(cache), (std::vector<long>{1, 4, 5})) << "key 3 had the fewest hits of the old ones";
}

TEST(VServerCache, PurgeModeOneEvictsOnlyInvalidEntries) {
  VServerCache<long, long> cache;
  cache.SetMaxSize(10);  // batch 2
  cache.SetPurgeMode(1);
  for (long k = 0; k < 10; ++k) cache.SetAt(k, k);
  EXPECT_TRUE(cache.SetAt(10, 10)) << "the insertion still takes place";
  EXPECT_EQ(cache.GetCount(), 11) << "nothing valid is evicted: the map grows past its maximum";

  cache.Invalidate(3);
  cache.Invalidate(5);
  EXPECT_TRUE(cache.SetAt(11, 11));
  EXPECT_EQ(cache.GetCount(), 12) << "the purge that found nothing waits for another batch";
  EXPECT_TRUE(cache.SetAt(12, 12));
  EXPECT_EQ(cache.GetCount(), 11) << "then only the two released entries go";
  EXPECT_FALSE(cache.Invalidate(3)) << "the released entry is gone";
  EXPECT_FALSE(cache.Invalidate(5));
  for (long k : {0L, 4L, 6L, 11L}) EXPECT_TRUE(cache.Contains(k)) << k;

  cache.SetPurgeMode(2);
  for (long k = 0; k < 10; ++k) cache.Invalidate(k);
  for (long k = 20; k < 30; ++k) cache.SetAt(k, k);
  EXPECT_EQ(cache.GetCount(), 21) << "mode 2 evicts nothing";
}

// A caller that holds many keys at once (a listing of thousands of
// documents) fills a table of held keys far past its maximum: a purge that
// can evict nothing is not run again at every insertion, and once the keys
// are released one purge brings the table back under its maximum.
TEST(VServerCache, AMapOfHeldKeysPurgesOncePerBatchAndShrinksWhenReleased) {
  VServerCache<long, long> cache;
  cache.SetMaxSize(100);  // batch 20
  cache.SetPurgeMode(1);
  constexpr long kHeld = 10000;
  for (long k = 0; k < kHeld; ++k) ASSERT_TRUE(cache.SetAt(k, k));
  EXPECT_EQ(cache.GetCount(), kHeld);
  EXPECT_LE(cache.GetPurgeCount(), (kHeld - 100) / 20 + 1) << "a purge per batch, not per insertion";

  for (long k = 0; k < kHeld; ++k) cache.Invalidate(k);
  for (long k = kHeld; k < kHeld + 40; ++k) cache.SetAt(k, k);
  EXPECT_LE(cache.GetCount(), 100) << "the released keys went";
  for (long k = kHeld; k < kHeld + 40; ++k) EXPECT_TRUE(cache.Contains(k)) << "held key " << k << " stays";
}

TEST(VServerCache, WalkVisitsEveryKeyInOrderAndMayInvalidate) {
  VServerCache<long, long> cache;
  for (long k : {5, -3, 9, 1}) cache.SetAt(k, k);
  cache.Invalidate(9);
  std::vector<long> seen;
  cache.ForEachEntry([&](long key) {
    seen.push_back(key);
    if (key != 1) cache.Invalidate(key);
  });
  EXPECT_EQ(seen, (std::vector<long>{-3, 1, 5, 9}));
  EXPECT_EQ(cache.GetValidCount(), 1);
}

TEST(VServerCache, InvalidationInsideAWalkDoesNotWaitForAPendingPurge) {
  VServerCache<long, long> cache;
  cache.SetMaxSize(4);
  for (long k = 0; k < 4; ++k) cache.SetAt(k, k);
  std::atomic<bool> walking{false};
  std::thread inserter;
  cache.ForEachEntry([&](long key) {
    if (!walking.exchange(true)) {
      // The cache is full: this insertion purges, and the purge waits for the walk.
      inserter = std::thread([&] { cache.SetAt(100, 100); });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    cache.Invalidate(key);  // would deadlock if it waited for the purge
  });
  inserter.join();
  long v;
  EXPECT_TRUE(cache.Lookup(100, v));
  EXPECT_EQ(cache.GetCount(), 4);
}

// Many threads insert, look up, invalidate, walk and clear one small cache
// whose values own heap memory. Every value read must be the one written for
// its key; under AddressSanitizer a read of a freed entry fails the run.
TEST(VServerCacheStress, ConcurrentReadersWritersPurgesAndClears) {
  VServerCache<long, std::string> cache;
  cache.SetMaxSize(64);
  const auto valueOf = [](long k) {
    return std::string(40 + k % 7, static_cast<char>('a' + k % 26)) + std::to_string(k);
  };
  std::atomic<long> bad{0};
  std::atomic<long> hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      unsigned seed = 12345u + static_cast<unsigned>(t);
      std::string out;
      for (int i = 0; i < 5000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const long key = static_cast<long>((seed >> 8) % 200);
        switch ((seed >> 20) % 16) {
          case 0:
          case 1:
          case 2:
          case 3:
            cache.SetAt(key, valueOf(key));
            break;
          case 4:
            cache.Invalidate(key);
            break;
          case 5:
            cache.Contains(key);
            break;
          case 6:
            if (i % 50 == 0)
              cache.ForEachEntry([&](long k) {
                if (k % 3 == 0) cache.Invalidate(k);
              });
            break;
          case 7:
            if (i % 500 == 0) cache.Clear();
            break;
          default:
            if (cache.Lookup(key, out)) {
              ++hits;
              if (out != valueOf(key)) ++bad;
            }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(hits.load(), 0);
  EXPECT_LE(cache.GetValidCount(), cache.GetCount());
}

// Revivals write a new value while other threads look the same keys up: a
// reader sees either no entry or a whole value, never one half written
// (under ThreadSanitizer an unguarded write is reported as a race).
TEST(VServerCacheStress, RevivalsNeverShowAReaderAHalfWrittenValue) {
  VServerCache<long, std::string> cache;
  for (long k = 0; k < 8; ++k) cache.SetAt(k, std::string(64, 'a'));
  std::atomic<int> writersLeft{2}, readersReady{0};
  std::atomic<long> bad{0}, hits{0};
  std::vector<std::thread> threads;
  // On a busy machine with few cores the writers could otherwise finish
  // before any reader is scheduled, and nothing would run side by side.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      while (readersReady.load() < 4) std::this_thread::yield();
      for (int round = 0; round < 3000; ++round) {
        const long key = (round + t) % 8;
        cache.Invalidate(key);
        cache.SetAt(key, std::string(64 + round % 5, static_cast<char>('a' + round % 26)));
      }
      --writersLeft;
    });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      std::string out;
      auto pass = [&] {
        for (long k = 0; k < 8; ++k)
          if (cache.Lookup(k, out)) {
            ++hits;
            if (out.size() < 64 || out.find_first_not_of(out[0]) != std::string::npos) ++bad;
          }
      };
      ++readersReady;
      while (writersLeft.load() > 0) pass();
      // Every key holds a value once the writers are done.
      pass();
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(hits.load(), 0);
  EXPECT_EQ(cache.GetCount(), 8);
}

// More threads than there are slots of their own: the later ones share
// slots. Every count a thread leaves in a slot must come back to zero, or the
// clears at the end would wait for ever.
TEST(VServerCacheStress, ThreadsBeyondTheOwnedSlotsShareSlotsSafely) {
  VServerCache<long, long> cache;
  cache.SetMaxSize(32);
  std::atomic<long> bad{0};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < VCacheGate::kSlots + 8; ++t)
      threads.emplace_back([&, t] {
        long v;
        for (long i = 0; i < 300; ++i) {
          const long key = (i * 7 + t) % 48;
          cache.SetAt(key, key * 3);
          if (cache.Lookup(key, v) && v != key * 3) ++bad;
          if (i % 5 == 0) cache.Invalidate(key);
        }
      });
    for (auto& th : threads) th.join();
    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0);
  }
  EXPECT_EQ(bad.load(), 0);
}

TEST(VServerCacheStress, ClearWhileLookingUpNeverReadsAFreedEntry) {
  VServerCache<long, std::string> cache;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      std::string out;
      while (!stop.load())
        for (long k = 0; k < 50; ++k) {
          if (cache.Lookup(k, out)) {
            EXPECT_EQ(out, std::string(100, 'x') + std::to_string(k));
          }
        }
    });
  for (int round = 0; round < 200; ++round) {
    for (long k = 0; k < 50; ++k) cache.SetAt(k, std::string(100, 'x') + std::to_string(k));
    cache.Clear();
  }
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(cache.GetCount(), 0);
}

}  // namespace
