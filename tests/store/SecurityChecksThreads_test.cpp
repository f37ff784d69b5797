// The right checks under many threads, over a store in memory: a decision is
// computed once per key however many threads ask for it at once, and a
// change followed by its clear leaves no "allowed" of the old class behind,
// while other threads keep checking. Runs in the ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "db/VDB.h"
#include "store/VSecurityChecks.h"
#include "store/VSecurityDB.h"
#include "wire/VPrincipals.h"

namespace {

// Classes and memberships in memory; counts its class loads.
class MemoryStore : public VSecurityDB {
 public:
  explicit MemoryStore(VDB& db) : VSecurityDB(db) {}
  void Put(const VSecClassInfo& record) {
    std::scoped_lock lock(m_lock);
    m_classes[record.hSecClass] = record;
  }
  VStoreResult ReadSecClassInfo(int32_t handle, VSecClassInfo& record, bool& found) override {
    loads.fetch_add(1);
    std::scoped_lock lock(m_lock);
    auto it = m_classes.find(handle);
    found = it != m_classes.end();
    if (found) record = it->second;
    return VStoreResult::Ok();
  }
  VStoreResult GetPrincipals(int32_t user, std::vector<int32_t>& principals) override {
    principals = {user, VPrincipals::ALL_USERS_GROUP};
    return VStoreResult::Ok();
  }
  std::atomic<int> loads{0};

 private:
  std::mutex m_lock;  // guards m_classes
  std::map<int32_t, VSecClassInfo> m_classes;
};

class NoObjects : public VSecuredObjects {
 public:
  VStoreResult ReadFolder(int32_t, Folder&, bool& found) override {
    found = false;
    return VStoreResult::Ok();
  }
  VStoreResult ReadDocument(int32_t, int32_t, Document&, bool& found) override {
    found = false;
    return VStoreResult::Ok();
  }
};

VSecClassInfo Class(int32_t handle, int32_t openRight) {
  VSecClassInfo record(handle, "c");
  record.AddRight(VSecRights::RONV, VPrincipals::ALL_USERS_GROUP, 1);
  record.AddRight(VSecRights::RONO, VPrincipals::ALL_USERS_GROUP, openRight);
  return record;
}

struct Checks {
  VDB db;  // never connected
  MemoryStore store{db};
  VSecurityCache cache;
  VLockTables locks;
  NoObjects objects;
  VSecurityChecks checks{store, cache, locks, objects};
};

constexpr int kThreads = 8;

}  // namespace

TEST(SecurityChecksThreads, OneComputationPerKeyHoweverManyAsk) {
  Checks c;
  c.store.Put(Class(3, 1));
  std::atomic<int> ready{0};
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      if (c.checks.CheckRight(3, 10, VSecRights::kOpen, false, nullptr)) granted.fetch_add(1);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(granted.load(), kThreads);
  EXPECT_EQ(c.store.loads.load(), 1);
}

TEST(SecurityChecksThreads, NoAllowedSurvivesAChangeAndItsClear) {
  Checks c;
  for (int32_t handle = 1; handle <= 4; ++handle) c.store.Put(Class(handle, 1));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads - 1; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        const int32_t handle = 1 + (i + t) % 4;
        c.checks.CheckRight(handle, 10 + (i % 5), (i % 2) != 0 ? VSecRights::kOpen : VSecRights::kView, false, nullptr);
      }
    });
  }
  // The writer flips class 3's open right many times, each change followed
  // by the clear that its command makes; the last change denies it.
  for (int round = 0; round < 200; ++round) {
    c.store.Put(Class(3, round % 2 == 0 ? -1 : 1));
    c.cache.ClearClassesAndRights();
    if (round % 50 == 0) c.cache.ClearAll();
  }
  c.store.Put(Class(3, -1));
  c.cache.ClearClassesAndRights();
  // Readers go on after the last change; none of them may bring back "allowed".
  for (int user = 10; user < 15; ++user)
    EXPECT_FALSE(c.checks.CheckRight(3, user, VSecRights::kOpen, false, nullptr)) << user;
  stop.store(true);
  for (auto& thread : readers) thread.join();
  for (int user = 10; user < 15; ++user) {
    EXPECT_FALSE(c.checks.CheckRight(3, user, VSecRights::kOpen, false, nullptr)) << user;
    EXPECT_TRUE(c.checks.CheckRight(3, user, VSecRights::kView, false, nullptr)) << user;
  }
}
