/*
 * Tests per-key locks kept in a VLockTable, whose cache maps each key to its holder's VLockOwner
 * id. A VKeyLock waits while another live thread holds its key. It returns at once, acquiring
 * nothing, when its own thread already holds the key, and it releases only what it acquired.
 * Released entries stay in the cache as invalid entries that relocking revives or purging removes,
 * and held entries are never purged. A key whose holder's thread has ended can be taken over.
 * VLockTables keeps one table per key type.
 */
#include "cache/VKeyLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "FakeTickClock.h"

namespace {

using Table = VLockTable<long>;
using Lock = VKeyLock<long>;

// The outcome of one attempt by a thread other than the caller.
template <class K>
typename VLockTable<K>::Attempt AttemptFromAnotherThread(VLockTable<K>& table, const K& key) {
  typename VLockTable<K>::Attempt result{};
  // The attempt runs in a separate thread, so it is seen as another owner; join finishes before
  // result is read.
  std::thread([&] {
    result = table.TryAcquire(key, VLockOwner::Current());
    // A taken key is released at once, so the probe leaves the table as it found it.
    if (result == VLockTable<K>::Attempt::Taken) table.Release(key, VLockOwner::Current());
  }).join();
  return result;
}

TEST(VKeyLock, SecondThreadWaitsUntilTheFirstLockEnds) {
  Table table;
  std::atomic<int> step{0};
  std::atomic<int> orderOfSecond{-1};
  std::optional<Lock> first;
  first.emplace(7L, 1, table);
  std::thread second([&] {
    step = 1;
    Lock lock(7L, 1, table);  // same key, mode 1: still exclusive
    orderOfSecond = step.load();
  });
  while (step.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(orderOfSecond.load(), -1) << "the second lock returned while the first was held";
  // Step is set to 2 before the release, so a second lock that returns only after the release
  // records 2, not 1.
  step = 2;
  first.reset();
  second.join();
  EXPECT_EQ(orderOfSecond.load(), 2);
}

TEST(VKeyLock, NestedLockOfTheHolderReturnsAtOnceAndReleasesNothing) {
  Table table;
  {
    Lock outer(5L, 2, table);
    EXPECT_TRUE(outer.IsAcquired());
    {
      Lock inner(5L, 1, table);
      // The inner lock reports not acquired, so its destruction must leave the outer hold in
      // place.
      EXPECT_FALSE(inner.IsAcquired());
      EXPECT_EQ(inner.GetMode(), 1);
    }
    EXPECT_EQ(AttemptFromAnotherThread(table, 5L), Table::Attempt::HeldByOther);
  }
  EXPECT_EQ(AttemptFromAnotherThread(table, 5L), Table::Attempt::Taken);
}

TEST(VKeyLock, RelockingRevivesTheReleasedEntry) {
  Table table;
  { Lock a(3L, 1, table); }
  // A released key keeps its entry: one entry, none valid.
  EXPECT_EQ(table.Cache().GetCount(), 1);
  EXPECT_EQ(table.Cache().GetValidCount(), 0);
  {
    Lock b(3L, 1, table);
    EXPECT_EQ(table.Cache().GetValidCount(), 1);
  }
  EXPECT_EQ(table.Cache().GetCount(), 1) << "at most one entry per key";
}

TEST(VKeyLock, HeldKeysAreNeverEvicted) {
  FakeTickClock clock(500);  // every entry the same age: scores are validity and hits
  Table table;
  table.Cache().SetMaxSize(10);
  table.SetPurgeMode(1);
  std::vector<std::unique_ptr<Lock>> held;
  // Twelve held keys exceed the maximum of 10, and the table grows rather than evicting any.
  for (long k = 0; k < 12; ++k) held.push_back(std::make_unique<Lock>(k, 1, table));
  EXPECT_EQ(table.Cache().GetCount(), 12) << "a table full of held keys grows";
  // Shrinking the vector destroys locks 4 to 11, releasing eight keys.
  held.resize(4);  // release keys 4 to 11
  // 4 held plus 8 released plus this new key make 13, so three released entries are purged to get
  // back to 10.
  Lock fresh(100L, 1, table);
  EXPECT_EQ(table.Cache().GetCount(), 10) << "released keys go until the table is back under its maximum";
  for (long k = 0; k < 4; ++k) EXPECT_EQ(AttemptFromAnotherThread(table, k), Table::Attempt::HeldByOther);
}

TEST(VKeyLock, KeyOfAThreadThatEndedWithoutReleasingIsTakenOver) {
  Table table;
  // A lock object outliving its thread stands for a thread that ended while
  // holding the key.
  std::optional<Lock> stale;
  // The lock is taken inside a thread that then ends, so its owner id is no longer alive.
  std::thread([&] { stale.emplace(9L, 1, table); }).join();
  std::atomic<bool> took{false};
  std::optional<Lock> current;
  std::thread waiter([&] {
    current.emplace(9L, 1, table);
    took = true;
  });
  waiter.join();
  EXPECT_TRUE(took.load());
  EXPECT_TRUE(current->IsAcquired());
  // The stale lock's end must not free the key for the new holder... whose
  // thread has ended too, so check against the table directly.
  long holder = 0;
  // Destroying the stale lock must not free the key, because the entry now names the waiter as
  // holder.
  stale.reset();
  ASSERT_TRUE(table.Cache().Lookup(9, holder));
  EXPECT_NE(holder, 0);
  current.reset();
  EXPECT_FALSE(table.Cache().Lookup(9, holder));
}

TEST(VKeyLock, ManyThreadsNeverShareAKey) {
  Table table;
  std::atomic<int> inside[4] = {};
  std::atomic<int> violations{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        // Eight threads cycle over four keys, so every key is contended by several threads.
        const long key = (t + i) % 4;
        Lock lock(key, 1, table);
        // Same thread, same key: this nested lock returns at once and releases nothing.
        Lock nested(key, 2, table);
        // A counter above zero on entry means two threads were inside the same key at once.
        if (inside[key].fetch_add(1) != 0) ++violations;
        std::this_thread::yield();
        inside[key].fetch_sub(1);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(table.Cache().GetValidCount(), 0);
}

TEST(VLockOwner, IdsAreUniqueAndLiveOnlyWhileTheirThreadRuns) {
  const long mine = VLockOwner::Current();
  EXPECT_NE(mine, 0);
  EXPECT_EQ(VLockOwner::Current(), mine);
  // An id is alive only while its thread runs, and it is never reused after the thread ends.
  EXPECT_TRUE(VLockOwner::IsAlive(mine));
  long other = 0;
  std::thread([&] { other = VLockOwner::Current(); }).join();
  EXPECT_NE(other, mine);
  EXPECT_FALSE(VLockOwner::IsAlive(other));
  long third = 0;
  std::thread([&] { third = VLockOwner::Current(); }).join();
  EXPECT_NE(third, other) << "ids are never reused";
}

}  // namespace

#include "cache/VLockTables.h"

namespace {

TEST(VLockTables, EachKeyTypeLocksInItsOwnTable) {
  VLockTables tables;
  // Purge mode starts at 0, and SetPurgeMode without an argument sets 1 in the tables checked
  // here.
  EXPECT_EQ(tables.For<VDocumentHandle>().Cache().GetPurgeMode(), 0);
  tables.SetPurgeMode();
  EXPECT_EQ(tables.For<VDocumentHandle>().Cache().GetPurgeMode(), 1);
  EXPECT_EQ(tables.For<VSecurityForUser>().Cache().GetPurgeMode(), 1);
  {
    // The value 4 is locked under six key types; each goes to its own table, so none blocks
    // another.
    VKeyLock<VFolderHandle> folder(VFolderHandle(4), 1, tables);  // a folder before a document
    VKeyLock<VDocumentHandle> document(VDocumentHandle(4), 1, tables);
    VKeyLock<std::int32_t> user(4, 2, tables);
    VKeyLock<FolderForUser> folderForUser(FolderForUser(VFolderHandle(4), 1), 1, tables);
    VKeyLock<DocumentForUser> documentForUser(DocumentForUser(VDocumentHandle(4), 1), 1, tables);
    VKeyLock<VSecurityForUser> security(VSecurityForUser(4, 1, 8), 1, tables);
    for (bool acquired : {folder.IsAcquired(), document.IsAcquired(), user.IsAcquired(), folderForUser.IsAcquired(),
                          documentForUser.IsAcquired(), security.IsAcquired()})
      EXPECT_TRUE(acquired) << "the same number in different tables is a different key";
    EXPECT_EQ(AttemptFromAnotherThread(tables.For<VDocumentHandle>(), VDocumentHandle(4)),
              VLockTable<VDocumentHandle>::Attempt::HeldByOther);
  }
  // Leaving the scope releases every lock, leaving no valid entries.
  EXPECT_EQ(tables.For<VDocumentHandle>().Cache().GetValidCount(), 0);
  EXPECT_EQ(tables.For<VSecurityForUser>().Cache().GetValidCount(), 0);
}

}  // namespace
