/*
 * Tests VSecurityCache: stores replace, a miss leaves the output untouched, and each clear drops
 * only what it covers, with ClearAll also emptying principals, members and the user tree. A store
 * carrying a generation taken before a clear is refused.
 */
#include "cache/VSecurityCache.h"

#include <gtest/gtest.h>

TEST(VSecurityCache, StoresReplaceAndClearsDropWhatTheySay) {
  VSecurityCache cache;
  VSecClassInfo record(7, "seven");
  VSecClassInfo out(1, "untouched");
  EXPECT_FALSE(cache.LookupClass(7, out));
  EXPECT_EQ(out.GetName(), "untouched") << "a miss leaves the output as it was";
  EXPECT_TRUE(cache.StoreClass(7, record));
  record.SetName("seven again");
  EXPECT_TRUE(cache.StoreClass(7, record)) << "a store replaces";
  ASSERT_TRUE(cache.LookupClass(7, out));
  EXPECT_EQ(out.GetName(), "seven again");

  const VSecurityForUser key(7, 10, 24);
  cache.StoreRight(key, 1);
  cache.StorePrincipals(10, {10, 2, 40});
  cache.StoreMembers(40, {10});
  cache.StoreFolderClass(VFolderHandle(5), 7);
  // Drops classes and rights only; principals, members and folder classes stay.
  cache.ClearClassesAndRights();
  int32_t granted = 0;
  VSecurityCache::Handles handles;
  int32_t security = 0;
  EXPECT_FALSE(cache.LookupClass(7, out));
  EXPECT_FALSE(cache.LookupRight(key, granted));
  EXPECT_TRUE(cache.LookupPrincipals(10, handles)) << "class changes keep the principals";
  EXPECT_TRUE(cache.LookupMembers(40, handles));
  EXPECT_TRUE(cache.LookupFolderClass(VFolderHandle(5), security));
  // Drops the folder classes that survived the previous clear.
  cache.ClearObjectClasses();
  EXPECT_FALSE(cache.LookupFolderClass(VFolderHandle(5), security));
  {
    // The user tree is changed only while holding TreeLock.
    std::scoped_lock lock(cache.TreeLock());
    cache.UserTree().Add(ShortUserGroupInfo());
  }
  cache.ClearAll();
  EXPECT_FALSE(cache.LookupPrincipals(10, handles));
  EXPECT_FALSE(cache.LookupMembers(40, handles));
  EXPECT_EQ(cache.UserTree().GetSize(), 0);
}

TEST(VSecurityCache, AStoreFromBeforeAClearDoesNotSurviveIt) {
  VSecurityCache cache;
  const VSecurityForUser key(7, 10, 24);
  // A generation taken before ClearClassesAndRights makes the store after it fail.
  const std::uint64_t before = cache.GetGeneration();
  cache.ClearClassesAndRights();  // a change committed while the caller computed
  EXPECT_FALSE(cache.StoreRight(key, 1, before));
  int32_t granted = 0;
  EXPECT_FALSE(cache.LookupRight(key, granted));
  EXPECT_TRUE(cache.StoreRight(key, 1, cache.GetGeneration()));
  EXPECT_TRUE(cache.LookupRight(key, granted));
}
