// What the dispatchers tell the operator when they cannot listen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "TransportPair.h"
#include "net/VIPConnectionDispatcher.h"
#include "net/VNetSocketIO.h"
#include "net/VPipeConnectionDispatcher.h"
#include "platform/VLocalPipe.h"
#include "platform/VPaths.h"
#include "platform/VSystemThread.h"
#include "runtime/VRegKey.h"
#include "runtime/VThreadsController.h"
#include "support/LogReader.h"
#include "support/ProcessSandbox.h"
#include "support/WaitFor.h"

namespace {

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
    registry.StopAll();
    registry.TerminateAll();
    EXPECT_TRUE(registry.WaitUntilEmpty(kEventLimitMs));
  }
  size_t Position(const std::string& line) {
    const auto shown = sandbox.Shown();
    return static_cast<size_t>(std::find(shown.begin(), shown.end(), line) - shown.begin());
  }

  ProcessSandbox sandbox;
  VThreadsController registry;
  const std::string area = std::string(kServerRegistryRoot) + "IP";
};

TEST_F(DispatcherTest, APortInUseIsReportedOnceAndShownOpenOnlyWhenItListens) {
  auto holder = std::make_unique<VNetSocketIO>();
  ASSERT_EQ(holder->Create(0), 0u);
  const uint16_t port = holder->GetLocalPort();
  VRegKey(area).SetDWORD("Port number", port);

  auto* dispatcher = new CountingDispatcher(area);
  // Several attempts fail for the same reason; then the port comes free.
  dispatcher->onPause = [&](int n) {
    if (n == 5) holder.reset();
  };
  ASSERT_TRUE(dispatcher->Start());
  ASSERT_TRUE(WaitFor([&] { return sandbox.CountShown("Менеджер соединений IP подключен.") == 1; }));
  EXPECT_EQ(dispatcher->GetPort(), port);
  EXPECT_GE(dispatcher->pauses.load(), 5);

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
  auto* dispatcher = new CountingDispatcher(area);
  ASSERT_TRUE(dispatcher->Start());
  ASSERT_TRUE(registry.WaitUntilEmpty(kEventLimitMs));
  EXPECT_EQ(sandbox.Shown(), std::vector<std::string>{"Менеджер соединений IP отключен."});
}

TEST_F(DispatcherTest, APipeThatAnotherServerHoldsEndsThePipeDispatcher) {
  const std::string pipeArea = std::string(kServerRegistryRoot) + "PIPE";
  const std::string name = nettest::UniquePipeName();
  VRegKey(pipeArea).SetString("PipeName", name);
  // The other server: another process's listener on the same socket file.
  const std::string path = VLocalPipe::PathForName(name);
  const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 1), 0);

  ASSERT_TRUE((new VPipeConnectionDispatcher(pipeArea))->Start());
  ASSERT_TRUE(registry.WaitUntilEmpty(kEventLimitMs));  // it ended by itself
  EXPECT_EQ(sandbox.CountShown("Менеджер канальных соединений подключен"), 0u);
  const auto records = ReadLogRecords(sandbox.File("main.slg"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Не могу открыть канальное соединение");
  EXPECT_EQ(records[0].number, 10048u);
  EXPECT_TRUE(VPaths::Exists(path)) << "the other server's pipe is left alone";
  ::close(other);
  ::unlink(path.c_str());
}

}  // namespace
