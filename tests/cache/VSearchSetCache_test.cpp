#include "cache/VSearchSetCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace {

VSearchSet SetWithId(std::int32_t id) {
  VSearchSet set;
  set.Id = id;
  return set;
}

// Feeds the given draws, in order, to a cache.
void Script(VSearchSetCache& cache, std::deque<int> draws) {
  auto queue = std::make_shared<std::deque<int>>(std::move(draws));
  cache.SetRandomSource([queue] {
    const int v = queue->front();
    queue->pop_front();
    return v;
  });
}

TEST(VSearchSetCache, KeysAreMadeOfThreeFifteenBitDraws) {
  const struct {
    int r1, r2, r3;
    long key;
  } cases[] = {
      {5, 2, 3, (1L << 30) + 2 * 32768 + 3},
      {32767, 32767, 32767, -1},
      {0, 0, 0, 0},
      {2, 0, 1, static_cast<std::int32_t>(0x80000001u)},
      {3, 1, 0, static_cast<std::int32_t>(0xC0008000u)},
  };
  for (const auto& c : cases) EXPECT_EQ(VSearchSetCache::MakeKey(c.r1, c.r2, c.r3), c.key) << c.r1;
}

TEST(VSearchSetCache, StoreFetchRelease) {
  VSearchSetCache cache;
  const long key = cache.AddSearchSet(SetWithId(11));
  VSearchSet out;
  ASSERT_TRUE(cache.GetSearchSet(key, out));
  EXPECT_EQ(out.Id, 11);
  EXPECT_TRUE(cache.RemoveSearchSet(key));
  EXPECT_TRUE(cache.RemoveSearchSet(key)) << "releasing an unknown key succeeds";
  EXPECT_FALSE(cache.GetSearchSet(key, out));
}

TEST(VSearchSetCache, ADrawnKeyOfAStoredSetIsDrawnAgainAndAReleasedOneIsTakenOver) {
  VSearchSetCache cache;
  Script(cache, {0, 0, 7, 0, 0, 7, 0, 0, 8});
  EXPECT_EQ(cache.AddSearchSet(SetWithId(1)), 7);
  EXPECT_EQ(cache.AddSearchSet(SetWithId(2)), 8) << "key 7 is taken: drawn again";
  VSearchSet out;
  ASSERT_TRUE(cache.GetSearchSet(7, out));
  EXPECT_EQ(out.Id, 1) << "the stored set stays untouched";

  cache.RemoveSearchSet(7);
  Script(cache, {0, 0, 7});
  EXPECT_EQ(cache.AddSearchSet(SetWithId(3)), 7);
  ASSERT_TRUE(cache.GetSearchSet(7, out));
  EXPECT_EQ(out.Id, 3);
  EXPECT_EQ(cache.GetCount(), 2);
}

VSearchSet SetOf(std::uint64_t session, std::int32_t id = 0) {
  VSearchSet set = SetWithId(id);
  set.Session = session;
  return set;
}

// A full table makes room for a new set with one set of the session that
// holds the most (the new one counted), the one it used least recently;
// among sessions holding as many, the one whose sets were used least
// recently.
TEST(VSearchSetCache, AFullTableMakesRoomAmongTheSetsOfTheSessionHoldingTheMost) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, int>> filled;  // (session, sets) in the order added
    int fetched;                                         // the set (in the order added) fetched then, or -1
    std::uint64_t adding;
    int gone;  // the set (in the order added) that goes
  };
  const Case cases[] = {
      {"the session that searches loses its own oldest", {{1, 1}, {2, 99}}, -1, 2, 1},
      {"another's search takes the one holding the most", {{1, 1}, {2, 99}}, -1, 1, 1},
      {"a new session takes from the one holding the most", {{1, 40}, {2, 60}}, -1, 3, 40},
      {"a session holding fewer, the new one counted, keeps its sets", {{1, 60}, {2, 40}}, -1, 2, 0},
      {"equal holdings: the one used least recently", {{1, 50}, {2, 50}}, -1, 3, 0},
      {"a set fetched since is used more recently", {{1, 100}}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    VSearchSetCache cache;
    std::vector<long> keys;
    for (const auto& [session, n] : c.filled)
      for (int i = 0; i < n; ++i) keys.push_back(cache.AddSearchSet(SetOf(session, static_cast<int>(keys.size()))));
    ASSERT_EQ(cache.GetCount(), VSearchSetCache::kMaxSets) << c.what;
    VSearchSet out;
    if (c.fetched >= 0) {
      ASSERT_TRUE(cache.GetSearchSet(keys[static_cast<size_t>(c.fetched)], out));
    }
    const long added = cache.AddSearchSet(SetOf(c.adding));
    EXPECT_EQ(cache.GetCount(), VSearchSetCache::kMaxSets) << c.what;
    EXPECT_TRUE(cache.GetSearchSet(added, out)) << c.what;
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(cache.GetSearchSet(keys[i], out), static_cast<int>(i) != c.gone) << c.what << ": set " << i;
  }
}

// One session searching without end never takes another session's set.
TEST(VSearchSetCache, OneSessionsSearchesLeaveAnothersSetReadable) {
  VSearchSetCache cache;
  const long kept = cache.AddSearchSet(SetOf(1, 7));
  for (int i = 0; i < 300; ++i) cache.AddSearchSet(SetOf(2));
  VSearchSet out;
  ASSERT_TRUE(cache.GetSearchSet(kept, out));
  EXPECT_EQ(out.Id, 7);
  EXPECT_EQ(cache.GetCount(), VSearchSetCache::kMaxSets);
}

// Sessions searching at once on a full table: each reads its newest set
// back, and the table stays within its bound.
TEST(VSearchSetCache, SessionsSearchingAtOnceEachKeepTheirNewestSet) {
  VSearchSetCache cache;
  std::atomic<int> lost{0};
  std::vector<std::thread> sessions;
  for (std::uint64_t session = 1; session <= 8; ++session) {
    sessions.emplace_back([&, session] {
      for (int i = 0; i < 200; ++i) {
        const long key = cache.AddSearchSet(SetOf(session, i));
        VSearchSet out;
        if (!cache.GetSearchSet(key, out) || out.Id != i) ++lost;
        if (i % 10 == 0) cache.RemoveSearchSet(key);
      }
    });
  }
  for (auto& s : sessions) s.join();
  EXPECT_EQ(lost, 0);
  EXPECT_LE(cache.GetCount(), VSearchSetCache::kMaxSets);
}

}  // namespace

TEST(VSearchSetCache, ASetIsGivenToItsOwnerAlone) {
  VSearchSetCache cache;
  VSearchSet set;
  set.Owner = 5;
  set.Hits.resize(2);
  const long key = cache.AddSearchSet(set);
  VSearchSet out;
  EXPECT_FALSE(cache.GetOwnSearchSet(key, 100, out));
  cache.RemoveOwnSearchSet(key, 100);  // another user's release does nothing
  ASSERT_TRUE(cache.GetOwnSearchSet(key, 5, out));
  EXPECT_EQ(out.Hits.size(), 2u);
  cache.RemoveOwnSearchSet(key, 5);
  EXPECT_FALSE(cache.GetOwnSearchSet(key, 5, out));
}
