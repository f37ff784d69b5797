#include "base/VEventHandler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/VPaths.h"
#include "base/VControllableThread.h"
#include "base/VThreadsController.h"
#include "support/ProcessSandbox.h"

namespace {

template <typename T>
T At(const std::string& image, size_t offset) {
  T v;
  std::memcpy(&v, image.data() + offset, sizeof v);
  return v;
}

// A worker that runs one function and ends.
class FunctionThread : public VControllableThread {
 public:
  explicit FunctionThread(std::function<void()> fn) : VControllableThread("fn"), m_fn(std::move(fn)) {}

 protected:
  int Run() override {
    m_fn();
    return 0;
  }

 private:
  std::function<void()> m_fn;
};

class LoggingTest : public ::testing::Test {
 protected:
  std::string Log() { return TempDir::ReadFile(sandbox.File("main.slg")); }
  // Reports on a worker thread and returns the status it was left with.
  int32_t ReportOnWorker(const VLogRecord& record) {
    std::promise<int32_t> status;
    auto* t = new FunctionThread([&] {
      handler.HandleEvent(record);
      status.set_value(VControllableThread::Current()->GetStatus());
    });
    EXPECT_TRUE(t->Start());
    int32_t result = status.get_future().get();
    EXPECT_TRUE(registry.WaitUntilEmpty(5000));  // the worker has left before the registry goes
    return result;
  }

  ProcessSandbox sandbox;
  VThreadsController registry;
  VEventHandler handler;
};

TEST_F(LoggingTest, RecordLayoutIsTheFileLayout) {
  std::string longText(300, 'x');
  std::string longSource(300, 's');
  VLogRecord r(LOG_EXCEPTION, longText.c_str(), 0xA1B2C3D4, "detail", longSource.c_str(), -7);
  std::string image(static_cast<const char*>(r.Bytes()), VLogRecord::Size());
  ASSERT_EQ(image.size(), 812u);
  EXPECT_EQ(At<int32_t>(image, 0), 5);
  EXPECT_EQ(std::string(image.data() + 4), std::string(259, 'x'));  // 259 characters and the NUL
  EXPECT_EQ(At<uint16_t>(image, 264), r.GetTime().year);
  EXPECT_GE(At<uint16_t>(image, 264), 2024);
  EXPECT_EQ(At<uint16_t>(image, 266), r.GetTime().month);
  EXPECT_EQ(At<uint32_t>(image, 280), 0xA1B2C3D4u);
  EXPECT_EQ(std::string(image.data() + 284), "detail");
  EXPECT_EQ(std::string(image.data() + 544), std::string(254, 's'));
  EXPECT_EQ(At<int32_t>(image, 804), -7);
  // Unused bytes are zero: after the detail's NUL up to the source file.
  for (size_t i = 284 + 6; i < 544; ++i) ASSERT_EQ(image[i], 0) << i;
}

// A whole record as the log file gets it, byte for byte: a database failure
// caught in the trash cleaner.
TEST_F(LoggingTest, ARecordIsWrittenByteForByte) {
  errno = 0;
  VLogRecord r(LOG_EXCEPTION, "no such table: FolderInfo", 1, "SELECT hFolder FROM FolderInfo",
               "Server\\dksrv\\Server\\VTrashCleaner", 201);
  handler.HandleEvent(r);
  std::string expected(812, '\0');
  auto put = [&](size_t offset, const void* bytes, size_t size) { std::memcpy(&expected[offset], bytes, size); };
  const int32_t type = 5, line = 201;
  const uint32_t number = 1;
  put(0, &type, 4);
  put(4, "no such table: FolderInfo", 25);
  put(264, &r.GetTime(), 16);
  put(280, &number, 4);
  put(284, "SELECT hFolder FROM FolderInfo", 30);
  put(544, "Server\\dksrv\\Server\\VTrashCleaner", 33);
  put(804, &line, 4);
  EXPECT_EQ(Log(), expected);
}

// The source a record names is the path below src, whatever folder the
// program was built in.
TEST(LogSourceName, TheBuildFolderIsLeftOut) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/builder/p/src/background/VDocumentRecognizer.cpp", "background/VDocumentRecognizer.cpp"},
      {"../../src/db/VDB.cpp", "db/VDB.cpp"},
      {"/a/src/b/src/store/VFolderDB.cpp", "store/VFolderDB.cpp"},
      {"/work/tests/base/X_test.cpp", "X_test.cpp"},
      {"VDB.cpp", "VDB.cpp"},
  };
  for (const Case& c : cases) EXPECT_STREQ(VLogSourceName(c.path), c.name) << c.path;
  static_assert(VLogSourceName("/x/src/db/VDB.cpp")[0] == 'd', "worked out while compiling");
}

TEST_F(LoggingTest, EachTypeIsLoggedShownAndStoredAsTheTable) {
  struct Case {
    int32_t type;
    bool logged;
    bool shownOnConsole;
  } cases[] = {{1, true, false}, {2, false, false}, {3, true, false}, {4, true, true}, {5, true, true}};
  size_t expectedSize = 0;
  for (const Case& c : cases) {
    sandbox.ClearShown();
    uint32_t number = 400 + static_cast<uint32_t>(c.type);
    const char* source = c.type >= 4 ? "X.cpp" : nullptr;
    int32_t status = ReportOnWorker(VLogRecord(c.type, "T", number, "D", source, c.type >= 4 ? 285 : 0));
    EXPECT_EQ(status, static_cast<int32_t>(number)) << c.type;  // every type sets the thread status
    if (c.logged) expectedSize += 812;
    std::string log = Log();
    ASSERT_EQ(log.size(), expectedSize) << c.type;
    if (c.logged) {
      EXPECT_EQ(At<uint32_t>(log, log.size() - 812 + 280), number);
    }
    EXPECT_EQ(sandbox.Shown().size(), c.shownOnConsole ? 1u : 0u) << c.type;
  }
}

TEST_F(LoggingTest, SevereRecordsShowTheFormattedLineVerbatim) {
  handler.HandleEvent(VLogRecord(LOG_EXCEPTION, "T 100%s %d", 2, "D", "X", 285));
  ASSERT_EQ(sandbox.Shown().size(), 1u);
  EXPECT_EQ(sandbox.Shown()[0], "PEL #2 in file X, line 285.  T 100%s %d D");
}

TEST_F(LoggingTest, ReportingOffAWorkerThreadStoresNoStatus) {
  handler.HandleEvent(VLogRecord(LOG_ERROR, "T", 1004));
  EXPECT_EQ(VControllableThread::Current(), nullptr);
  EXPECT_EQ(Log().size(), 812u);
}

// Many threads reporting at the same moment: every record arrives whole.
TEST_F(LoggingTest, ConcurrentReportersLoseNoRecord) {
  constexpr int kThreads = 8, kRecords = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        std::string text = std::string(200, static_cast<char>('a' + t));
        handler.HandleEvent(VLogRecord(LOG_ERROR, text.c_str(), static_cast<uint32_t>(t * 1000 + i)));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string log = Log();
  ASSERT_EQ(log.size(), 812u * kThreads * kRecords);
  std::vector<int> next(kThreads, 0);
  for (size_t off = 0; off < log.size(); off += 812) {
    uint32_t number = At<uint32_t>(log, off + 280);
    int t = static_cast<int>(number / 1000);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(static_cast<int>(number % 1000), next[t]++);  // each thread's records in order
    EXPECT_EQ(std::string(log.data() + off + 4), std::string(200, static_cast<char>('a' + t)));
  }
}

TEST_F(LoggingTest, AnUnwritableLogLosesOnlyTheFileCopy) {
  VPaths::OverrideProgramDirectory(sandbox.File("missing-folder"));
  ReportOnWorker(VLogRecord(LOG_CRITICAL, "T", 7, "D", "F", 1));
  EXPECT_EQ(sandbox.Shown().size(), 1u);
}

}  // namespace
