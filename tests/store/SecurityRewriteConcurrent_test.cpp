// A class rewritten again and again while eight threads check rights under
// it, on both databases: every read of the class is the old list set or the
// new one, never a mixture, and no check grants a mask that neither grants.
// The old class lets the user view, the new one lets the user open, so a
// read mixing the two lists would grant view and open together. Runs in the
// ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "db/VDBTransaction.h"
#include "store/SecurityFixture.h"
#include "wire/VPrincipals.h"

namespace {

constexpr int32_t kClass = 77;
constexpr int32_t kUser = 100;

class SecurityRewriteConcurrent : public SecurityFixture {};

VSecClassInfo Version(bool second) {
  VSecClassInfo record(kClass, "c77");
  record.AddRight(second ? VSecRights::RONO : VSecRights::RONV, kUser, 1);
  // Padding rows in every table, so a rewrite takes its time between tables.
  for (int32_t principal = 300; principal < 306; ++principal)
    for (int32_t bit : VSecRights::kMemberBits) record.AddRight(bit, principal, second ? -1 : 1);
  return record;
}

// The same lists, in any row order.
bool SameLists(const VSecClassInfo& a, const VSecClassInfo& b) {
  for (int i = 0; i < VSecRights::kCount; ++i) {
    if (a.MemberList(i).size() != b.MemberList(i).size()) return false;
    if (VSecurityDB::IsRightListChanged(a.MemberList(i), b.MemberList(i))) return false;
  }
  return true;
}

TEST_P(SecurityRewriteConcurrent, ChecksSeeTheOldClassOrTheNewNeverAMixture) {
  constexpr int kThreads = 8;
  constexpr int kRewrites = 60;
  Exec("INSERT INTO UserGroupInfo (hUG,Name,AsGroup,Type) VALUES (100,'u',0,0)");
  const VSecClassInfo first = Version(false);
  const VSecClassInfo second = Version(true);
  VSecClassInfo stored = first;
  ASSERT_TRUE(store.CreateSecClass(kClass, stored));

  std::atomic<bool> done{false};
  std::atomic<int> mixtures{0};
  std::atomic<int> grants{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!done.load()) {
        if (t % 2 == 0) {
          // Straight from the database: one of the two, whole.
          VSecClassInfo record;
          if (store.LoadSecClassInfo(kClass, record).IsOk()) {
            ++reads;
            if (!SameLists(record, first) && !SameLists(record, second)) ++mixtures;
          }
        } else if (checks.CheckRight(kClass, kUser, VSecRights::kOpen, false, nullptr)) {
          ++grants;  // view and open: neither class grants both
        }
      }
    });
  }
  for (int n = 0; n < kRewrites; ++n) {
    {
      // The statements of a change of an object's class, on its transaction.
      VDBTransaction transaction(db);
      store.ReplaceRightRowsOn(transaction, n % 2 == 0 ? second : first);
      transaction.Commit();
    }
    cache.ClearClassesAndRights();
  }
  done.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mixtures.load(), 0);
  EXPECT_EQ(grants.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // After the last rewrite (the first version) and its clear, the checks
  // see it at once.
  EXPECT_TRUE(checks.CheckRight(kClass, kUser, VSecRights::kView, false, nullptr));
  EXPECT_FALSE(checks.CheckRight(kClass, kUser, VSecRights::RONO, false, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Databases, SecurityRewriteConcurrent, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
