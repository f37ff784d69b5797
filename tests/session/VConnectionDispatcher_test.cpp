// What the dispatchers tell the operator when they cannot listen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "session/VIPConnectionDispatcher.h"
#include "net/VNetSocketIO.h"
#include "session/VPipeConnectionDispatcher.h"
#include "platform/VLocalPipe.h"
#include "platform/VPaths.h"
#include "platform/VSystemThread.h"
#include "base/VRegKey.h"
#include "base/VThreadsController.h"
#include "support/LogReader.h"
#include "support/ProcessSandbox.h"
#include "support/TestHost.h"
#include "support/WaitFor.h"

namespace {

// A host that records what the dispatchers report of their listening.
class ReportingHost : public TestHost {
 public:
  void ReportDispatcherState(bool serving) override {
    std::scoped_lock lock(m_mutex);
    m_reports.push_back(serving);
  }
  std::vector<bool> Reports() {
    std::scoped_lock lock(m_mutex);
    return m_reports;
  }

 private:
  std::mutex m_mutex;
  std::vector<bool> m_reports;
};

// A TCP dispatcher whose pauses the test counts; at a chosen pause the test
// may free the port.
class CountingDispatcher : public VIPConnectionDispatcher {
 public:
  using VIPConnectionDispatcher::VIPConnectionDispatcher;
  void SleepTimeout() override {
    const int n = ++pauses;
    if (onPause) onPause(n);
    VSystemThread::SleepMs(1);
  }
  std::atomic<int> pauses{0};
  std::function<void(int)> onPause;  // runs on the dispatcher's thread
};

class DispatcherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    host.threads.StopAll();
    host.threads.TerminateAll();
    EXPECT_TRUE(host.threads.WaitUntilEmpty(kEventLimitMs));
  }
  size_t Position(const std::string& line) {
    const auto shown = sandbox.Shown();
    return static_cast<size_t>(std::find(shown.begin(), shown.end(), line) - shown.begin());
  }

  ProcessSandbox sandbox;
  ReportingHost host;
  const std::string area = std::string(kServerRegistryRoot) + "IP";
};

TEST_F(DispatcherTest, APortInUseIsReportedOnceAndShownOpenOnlyWhenItListens) {
  auto holder = std::make_unique<VNetSocketIO>();
  ASSERT_EQ(holder->Create(0), 0u);
  const uint16_t port = holder->GetLocalPort();
  VRegKey(area).SetDWORD("Port number", port);

  auto* dispatcher = new CountingDispatcher(area, host);
  // Several attempts fail for the same reason; then the port comes free.
  dispatcher->onPause = [&](int n) {
    if (n == 5) holder.reset();
  };
  ASSERT_TRUE(dispatcher->Start());
  ASSERT_TRUE(WaitFor([&] { return sandbox.CountShown("Менеджер соединений IP подключен.") == 1; }));
  EXPECT_EQ(dispatcher->GetPort(), port);
  EXPECT_GE(dispatcher->pauses.load(), 5);
  EXPECT_EQ(host.Reports(), std::vector<bool>{false}) << "only the first attempt counts";

  const std::string failure = "Не могу открыть порт TCP/IP " + std::to_string(port) +
                              ": VNetSocketIO::Create()->bind(): Address already in use (ошибка 10048). "
                              "Попытки повторяются.";
  EXPECT_EQ(sandbox.CountShown(failure), 1u);
  EXPECT_LT(Position(failure), Position("IP порт открыт."));
  EXPECT_LT(Position("IP порт открыт."), Position("Менеджер соединений IP подключен."));
  const auto records = ReadLogRecords(sandbox.File("main.slg"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, 3);
  EXPECT_EQ(records[0].number, 10048u);
  EXPECT_EQ(records[0].text, "Не могу открыть порт TCP/IP");
  EXPECT_EQ(records[0].detail, "VNetSocketIO::Create()->bind(): Address already in use");
}

TEST_F(DispatcherTest, ADisabledDispatcherNeverClaimsItsPortIsOpen) {
  VRegKey(area).SetDWORD("Enable", 0);
  auto* dispatcher = new CountingDispatcher(area, host);
  ASSERT_TRUE(dispatcher->Start());
  ASSERT_TRUE(host.threads.WaitUntilEmpty(kEventLimitMs));
  EXPECT_EQ(sandbox.Shown(), std::vector<std::string>{"Менеджер соединений IP отключен."});
  EXPECT_EQ(host.Reports(), std::vector<bool>{false});
}

TEST_F(DispatcherTest, APipeThatAnotherServerHoldsEndsThePipeDispatcher) {
  const std::string pipeArea = std::string(kServerRegistryRoot) + "PIPE";
  const std::string name = "\\\\.\\pipe\\HeldElsewhere";
  VRegKey(pipeArea).SetString("PipeName", name);
  setenv("DKSRV_PIPE_DIR", sandbox.File("pipe").c_str(), 1);
  std::filesystem::create_directories(sandbox.File("pipe"));
  // The other server: another process's listener on the same socket file.
  const std::string path = VLocalPipe::PathForName(name);
  const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 1), 0);

  ASSERT_TRUE((new VPipeConnectionDispatcher(pipeArea, host))->Start());
  ASSERT_TRUE(host.threads.WaitUntilEmpty(kEventLimitMs));  // it ended by itself
  EXPECT_EQ(sandbox.CountShown("Менеджер канальных соединений подключен"), 0u);
  EXPECT_EQ(host.Reports(), std::vector<bool>{false});
  const auto records = ReadLogRecords(sandbox.File("main.slg"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Не могу открыть канальное соединение");
  EXPECT_EQ(records[0].number, 10048u);
  EXPECT_TRUE(VPaths::Exists(path)) << "the other server's pipe is left alone";
  ::close(other);
  ::unlink(path.c_str());
}

}  // namespace
