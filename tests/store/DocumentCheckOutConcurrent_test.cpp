// Sessions checking out the same documents at once: each document goes to
// exactly one of them, the others are refused with 400, and the row holds
// the winner.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store/DocumentFixture.h"
#include "store/VDocumentCheckOut.h"
#include "store/VFolderCaller.h"

namespace {

class DocumentCheckOutConcurrent : public DocumentFixture {};

// Eight sessions each try all twelve documents; every document must be won once, so the others are
// refused 12 × 7 = 84 times.
TEST_P(DocumentCheckOutConcurrent, EachDocumentGoesToExactlyOneSession) {
  constexpr int kThreads = 8;
  constexpr int kDocuments = 12;
  constexpr int32_t kFirstUser = 101;
  AddFolder(10, 0, 0);
  const StoredFile file = WriteStored("a/f.txt", "text");
  for (int d = 0; d < kDocuments; ++d) AddDocumentWithFile(500 + d, 10, &file);
  for (int t = 0; t < kThreads; ++t) {
    const std::string user = std::to_string(kFirstUser + t);
    // Each user gets a group row and a row with right 1 on security class 1 in both RONV and
    // RONRM.
    Exec("INSERT INTO UserGroupInfo (hUG,Name,AsGroup,Type) VALUES (" + user + ",'u" + user + "',0,0)");
    for (const char* table : {"RONV", "RONRM"})
      Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (1," + user + ",1)");
  }
  VDocumentCheckOut store(db, records, documentCache, locks);
  // Sized once at construction, since atomics cannot be moved and the vector is never resized.
  std::vector<std::atomic<int>> wins(kDocuments);
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      VFolderCaller caller(kFirstUser + t);
      for (int i = 0; i < kDocuments; ++i) {
        // Thread t starts at document t, so threads reach the same documents in different orders:
        // thread 3 goes 3, 4, …, 11, 0, 1, 2.
        const int d = (i + t) % kDocuments;  // different orders
        VDocumentCheckOut::Outcome outcome;
        const VStoreResult result =
            store.CheckOut(VDocumentHandle(500 + d), kFirstUser + t, "c", {}, {}, caller, outcome);
        // A success counts as a win only when the outcome changed the row; a success without a
        // change falls into other.
        if (result.IsOk() && outcome.changed) {
          ++wins[d];
        } else if (result.Code() == ERR_CHECKED_OUT_BY_OTHER) {
          ++refused;
        } else {
          ++other;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int d = 0; d < kDocuments; ++d) EXPECT_EQ(wins[d].load(), 1) << d;
  EXPECT_EQ(refused.load(), kDocuments * (kThreads - 1));
  EXPECT_EQ(other.load(), 0);
  // Users 101 to 108 are kFirstUser through kFirstUser + kThreads - 1; twelve SubVersion rows, one
  // per document, must name one of them as keeper.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE hKeeper>=101 AND hKeeper<=108"), kDocuments);
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentCheckOutConcurrent, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
