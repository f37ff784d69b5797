// Activity-protocol rows recorded on their own by many threads at once (the
// rows of sessions ending together) are written in groups: every row is
// stored exactly once, each thread's rows in the order it recorded them,
// and a group whose transaction fails falls back to writing its rows one
// by one, so a row that still cannot be written is reported to its own
// caller and lost alone, as before.
//
// The groups are forced: the first row's write is held (through the commit
// fault hook, which is asked before every write) until every other thread's
// row waits behind it, so the rest go in one group.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/VDBTransaction.h"
#include "store/SecurityFixture.h"
#include "store/VActivityProtocol.h"

namespace {

class ActivityProtocolConcurrent : public SecurityFixture {
 protected:
  void TearDown() override { VDBTransaction::SetCommitFault(nullptr); }

  // `threads` threads record `rows` rows each (user = thread + 1, operation
  // = row number); the first thread's first row is held until the first
  // `queued` other rows wait behind it. `fail(n)` answers the n-th commit
  // (0 the held one). The handlers get each thread's failure reports.
  void RecordAtOnce(int threads, int rows, size_t queued, std::function<bool(int)> fail) {
    std::atomic<int> commits{0};
    std::atomic<bool> firstStarted{false};
    VDBTransaction::SetCommitFault([&, fail] {
      const int n = commits.fetch_add(1);
      if (n == 0) {
        // The first thread's first row is held here; only now do the others
        // start, so that theirs queue behind it.
        firstStarted = true;
        for (int i = 0; i < 3000 && protocol.GetQueuedCount() < queued; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(protocol.GetQueuedCount(), queued) << "the other rows never queued";
      }
      return fail(n);
    });
    handlers.clear();
    for (int t = 0; t < threads; ++t) handlers.push_back(std::make_unique<RecordingHandler>());
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        if (t != 0)
          while (!firstStarted.load()) std::this_thread::yield();
        for (int r = 0; r < rows; ++r) {
          VProtocolRow row;
          row.user = t + 1;
          row.objectKey = "D" + std::to_string(r);
          row.text = "session end " + std::to_string(t) + "/" + std::to_string(r);
          row.operation = r + 1;
          protocol.Record(row, *handlers[static_cast<size_t>(t)]);
        }
      });
    }
    for (auto& worker : workers) worker.join();
    VDBTransaction::SetCommitFault(nullptr);
  }

  long Rows() { return Scalar("SELECT COUNT(*) FROM UserActivityProtocol"); }
  long DistinctRows() {
    return Scalar("SELECT COUNT(*) FROM (SELECT DISTINCT hUser, OperationID, MsgText FROM UserActivityProtocol) d");
  }
  // Pairs of one thread's rows stored in the other order than recorded.
  long OutOfOrder() {
    return Scalar(
        "SELECT COUNT(*) FROM UserActivityProtocol a, UserActivityProtocol b "
        "WHERE a.hUser = b.hUser AND a.OperationID < b.OperationID AND a.EventId > b.EventId");
  }
  size_t Reports(int thread) { return handlers[static_cast<size_t>(thread)]->Records().size(); }

  VActivityProtocol protocol{db};
  std::vector<std::unique_ptr<RecordingHandler>> handlers;
};

TEST_P(ActivityProtocolConcurrent, EveryRowStoredOnceInTheOrderOfEachThread) {
  constexpr int kThreads = 24, kRows = 30;
  // The first group holds the first row of each other thread; the rest
  // form groups as they come.
  RecordAtOnce(kThreads, kRows, kThreads - 1, [](int) { return false; });
  EXPECT_EQ(Rows(), kThreads * kRows);
  EXPECT_EQ(DistinctRows(), kThreads * kRows);
  EXPECT_EQ(OutOfOrder(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(Reports(t), 0u) << "thread " << t;
  // What the rows hold is what was recorded.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE hUser = 5 AND OperationID = 7 AND VURL = 'D6'"),
            1);
}

TEST_P(ActivityProtocolConcurrent, RowsComingWhileTheWriterLeavesAreNeitherLostNorStranded) {
  // Nothing is held: groups start and end all the time, so rows keep
  // arriving just as a writer finds nothing more to write and gives the
  // role up, or just after; each must still be written once, and every
  // caller must come back.
  constexpr int kThreads = 16, kRows = 60;
  RecordAtOnce(kThreads, kRows, 0, [](int) { return false; });
  EXPECT_EQ(Rows(), kThreads * kRows);
  EXPECT_EQ(DistinctRows(), kThreads * kRows);
  EXPECT_EQ(OutOfOrder(), 0);
  EXPECT_EQ(protocol.GetQueuedCount(), 0u);
}

TEST_P(ActivityProtocolConcurrent, AFailedGroupIsWrittenRowByRow) {
  constexpr int kThreads = 8;
  // The group's commit (the second) fails; its rows are then written one by
  // one, none twice, and nothing is reported.
  RecordAtOnce(kThreads, 1, kThreads - 1, [](int n) { return n == 1; });
  EXPECT_EQ(Rows(), kThreads);
  EXPECT_EQ(DistinctRows(), kThreads);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(Reports(t), 0u) << "thread " << t;
}

TEST_P(ActivityProtocolConcurrent, ARowThatCannotBeWrittenIsReportedToItsCallerAlone) {
  constexpr int kThreads = 8;
  // Every commit after the first fails: the group, then each of its rows.
  RecordAtOnce(kThreads, 1, kThreads - 1, [](int n) { return n > 0; });
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE hUser = 1"), 1);
  EXPECT_EQ(Reports(0), 0u);
  for (int t = 1; t < kThreads; ++t) {
    ASSERT_EQ(Reports(t), 1u) << "thread " << t;
    const auto report = handlers[static_cast<size_t>(t)]->Records()[0];
    EXPECT_EQ(report.number, 1u);
    // The statement of this thread's own row is the detail.
    EXPECT_NE(report.detail.find("session end " + std::to_string(t) + "/0"), std::string::npos) << report.detail;
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, ActivityProtocolConcurrent, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
