// Eight clients save one task at the same moment (one version time, to the
// second) on both databases: every save is a version of its own, the
// versions are numbered without a gap, and exactly one of them is the
// task's current version, in the list as in the loader.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/VTaskStore.h"
#include "support/CommandHarness.h"
#include "wire/VURL.h"

namespace {

constexpr int kClients = 8;

class TaskVersionsConcurrent : public ::testing::TestWithParam<DbBackend> {};

TEST_P(TaskVersionsConcurrent, EightSavesInOneSecondLeaveOneCurrentVersion) {
  SKIP_WITHOUT_BACKEND(GetParam());
  CommandHarness h(GetParam().file);
  VTaskStore& store = h.host.objects.GetTasks();
  RecordingHandler reporter;

  VTaskInfo task;
  task.TaskCreated = {2026, 1, 2, 3, 4, 5, 0};
  task.TaskStartTime = {2026, 1, 2, 3, 4, 5, 0};
  task.TaskModifiedTime = {2026, 3, 4, 5, 6, 7, 0};
  task.hTaskAuthor = 5;
  std::vector<VTaskInfo> stored;
  ASSERT_TRUE(store.SaveTask(task, {5}, "первая", "", nullptr, reporter, stored).IsOk());
  ASSERT_EQ(stored.size(), 1u);
  task.hTask = stored[0].hTask;
  const std::string key = "T" + std::to_string(task.hTask.GetValue());

  std::atomic<int> ready{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int i = 1; i <= kClients; ++i) {
    clients.emplace_back([&, i] {
      VTaskInfo version = task;
      version.TaskExecutePercent = i;
      std::vector<VTaskInfo> out;
      ready.fetch_add(1);
      while (ready.load() < kClients) std::this_thread::yield();
      if (!store.SaveTask(version, {5}, "версия " + std::to_string(i), "", nullptr, reporter, out).IsOk())
        failed.fetch_add(1);
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failed.load(), 0);

  const std::string t = std::to_string(task.hTask.GetValue());
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM Tasks WHERE hTask=" + t), kClients + 1);
  EXPECT_EQ(h.Scalar("SELECT COUNT(DISTINCT TaskVersion) FROM Tasks WHERE hTask=" + t), kClients + 1);
  EXPECT_EQ(h.Scalar("SELECT MAX(TaskVersion) FROM Tasks WHERE hTask=" + t), kClients + 1);
  // Every row has the same version time: the old rule would make all current.
  EXPECT_EQ(h.Scalar("SELECT COUNT(DISTINCT TaskModifiedTime) FROM Tasks WHERE hTask=" + t), 1);

  std::vector<VTaskInfo> current;
  ASSERT_TRUE(store.ListTasks(VTaskRequest(), VTaskStore::People(), current).IsOk());
  ASSERT_EQ(current.size(), 1u);
  VTaskInfo loaded;
  std::string text;
  ASSERT_TRUE(store.LoadTask(VURL(key.c_str()), loaded, &text).IsOk());
  EXPECT_EQ(int32_t{loaded.TaskExecutePercent}, int32_t{current[0].TaskExecutePercent});
  EXPECT_EQ(text, "версия " + std::to_string(int32_t{loaded.TaskExecutePercent}));
  const long last = h.Scalar("SELECT TaskExecutePercent FROM Tasks WHERE hTask=" + t + " AND TaskVersion=" +
                             std::to_string(kClients + 1));
  EXPECT_EQ(int32_t{loaded.TaskExecutePercent}, last);
}

INSTANTIATE_TEST_SUITE_P(Databases, TaskVersionsConcurrent, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
