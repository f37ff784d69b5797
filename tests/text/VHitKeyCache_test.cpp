#include "text/VHitKeyCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

FullTextHit Hit(const std::string& key) {
  FullTextHit hit;
  hit.SetKey(key);
  return hit;
}

// The key of each id as the cache finds it ("" when not found).
std::vector<std::string> Find(VHitKeyCache& cache, VHitKeyCache::Ticket ticket, const std::vector<uint32_t>& ids) {
  std::vector<FullTextHit> hits;
  std::vector<bool> found;
  cache.Find(ticket, ids, hits, found);
  std::vector<std::string> out;
  for (size_t i = 0; i < ids.size(); ++i) out.push_back(found[i] ? hits[i].GetKey() : "");
  return out;
}

constexpr uint32_t kSlots = static_cast<uint32_t>(VHitKeyCache::kSlots);

TEST(VHitKeyCache, AnIdFindsOnlyItsOwnKey) {
  VHitKeyCache cache;
  const VHitKeyCache::Ticket ticket = cache.Begin("db-1", cache.Take());
  EXPECT_EQ(Find(cache, ticket, {7}), std::vector<std::string>{""}) << "nothing before the first store";
  cache.Store(ticket, {{7, Hit("D7-V1")}, {9, Hit("D9-V2")}, {0, Hit("D0-V0")}});
  EXPECT_EQ(Find(cache, ticket, {9, 7, 8, 0}), (std::vector<std::string>{"D9-V2", "D7-V1", "", ""}));
  // An id of the same slot is another entry: never its key; stored, it
  // takes the slot over.
  EXPECT_EQ(Find(cache, ticket, {7 + kSlots}), std::vector<std::string>{""});
  cache.Store(ticket, {{7 + kSlots, Hit("D77-V1")}});
  EXPECT_EQ(Find(cache, ticket, {7, 7 + kSlots}), (std::vector<std::string>{"", "D77-V1"}));
}

TEST(VHitKeyCache, KeysOfAnotherDatabaseOrEpochAreNeverGiven) {
  struct Case {
    const char* name;
    void (*change)(VHitKeyCache&);
  };
  for (const Case& c : {Case{"cleared", [](VHitKeyCache& k) { k.Clear(); }},
                        Case{"another database", [](VHitKeyCache& k) { k.Begin("db-2", k.Take()); }}}) {
    SCOPED_TRACE(c.name);
    VHitKeyCache cache;
    const VHitKeyCache::Ticket old = cache.Begin("db-1", cache.Take());
    cache.Store(old, {{1, Hit("D1-V1")}});
    c.change(cache);
    // A walk that began before the change keeps and finds nothing.
    cache.Store(old, {{2, Hit("D2-V1")}});
    EXPECT_EQ(Find(cache, old, {1, 2}), (std::vector<std::string>{"", ""}));
    // One that begins after it sees none of the old keys.
    const VHitKeyCache::Ticket now = cache.Begin("db-2", cache.Take());
    EXPECT_EQ(Find(cache, now, {1, 2}), (std::vector<std::string>{"", ""}));
    cache.Store(now, {{1, Hit("D5-V1")}});
    EXPECT_EQ(Find(cache, now, {1}), std::vector<std::string>{"D5-V1"});
  }
}

// Walks on many threads store ids that share slots while others look them
// up and a clear comes now and then: every key found is the key of its id.
TEST(VHitKeyCache, ManyThreadsFindOnlyTheKeysOfTheirIds) {
  VHitKeyCache cache;
  std::atomic<int> wrong{0};
  std::atomic<long> found{0};
  const auto key = [](uint32_t id) { return "K" + std::to_string(id); };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const VHitKeyCache::Ticket ticket = cache.Begin("db", cache.Take());
        std::vector<uint32_t> ids;
        std::vector<std::pair<uint32_t, FullTextHit>> read;
        for (uint32_t i = 1; i <= 64; ++i) {
          const uint32_t id = i + static_cast<uint32_t>((round + t) % 3) * kSlots;
          ids.push_back(id);
          read.emplace_back(id, Hit(key(id)));
        }
        std::vector<FullTextHit> hits;
        std::vector<bool> known;
        cache.Find(ticket, ids, hits, known);
        for (size_t i = 0; i < ids.size(); ++i) {
          if (!known[i]) continue;
          ++found;
          if (hits[i].GetKey() != key(ids[i])) ++wrong;
        }
        cache.Store(ticket, read);
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    cache.Clear();
    std::this_thread::yield();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(found.load(), 0);
}

}  // namespace
