#include "cache/VSearchSetCache.h"

#include <gtest/gtest.h>

#include <deque>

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
  EXPECT_EQ(cache.Cache().GetMaxSize(), 100);
  EXPECT_EQ(cache.Cache().GetEvictBatch(), 20);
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
  EXPECT_EQ(cache.Cache().GetCount(), 2);
}

TEST(VSearchSetCache, TheHundredAndFirstSetEvictsTwenty) {
  VSearchSetCache cache;
  for (int i = 0; i < 100; ++i) cache.AddSearchSet(SetWithId(i));
  EXPECT_EQ(cache.Cache().GetCount(), 100);
  const long key = cache.AddSearchSet(SetWithId(100));
  EXPECT_EQ(cache.Cache().GetCount(), 81);
  VSearchSet out;
  EXPECT_TRUE(cache.GetSearchSet(key, out));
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
