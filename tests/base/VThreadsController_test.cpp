#include "base/VThreadsController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/VClock.h"
#include "platform/VSystemThread.h"
#include "base/VControllableThread.h"
#include "base/VRegKey.h"
#include "base/VSMPManager.h"
#include "support/ProcessSandbox.h"
#include "support/WaitFor.h"

namespace {

// A client session as the watchdog sees it: stamps and a status line; it
// ends when asked to stop (or terminated).
class FakeSession : public VControllableThread {
 public:
  FakeSession() : VControllableThread("Session") {}
  std::string GetStatusText() override { return " CMD 42"; }
  std::atomic<bool> woken{false};

 protected:
  int Run() override {
    while (!IsStopRequested()) VSystemThread::SleepMs(1);
    return 0;
  }
  void WakeUp() override { woken = true; }
};

// A dispatcher or background worker: always alive.
class FakeWorker : public FakeSession {
 public:
  bool IsAlive() override { return true; }
};

class ShortWatchdog : public VSMPManager {
 public:
  using VSMPManager::VSMPManager;

 protected:
  uint32_t MinuteMs() override { return 5; }
};

class ThreadsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    registry.StopAll();
    EXPECT_TRUE(registry.WaitUntilEmpty(5000));
  }
  template <typename T>
  T* StartNew() {
    T* t = new T;
    EXPECT_TRUE(t->Start());
    return t;
  }
  bool WaitUnregistered(VControllableThread* t) {
    return WaitFor([&] { return !registry.IsRegistered(t); });
  }
  size_t CountShown(const std::string& text) { return sandbox.CountShown(text); }

  ProcessSandbox sandbox;
  VThreadsController registry;
};

TEST_F(ThreadsTest, AWatchdogPassEndsOnlyHungSessions) {
  FakeSession* idle = StartNew<FakeSession>();
  FakeSession* hung = StartNew<FakeSession>();
  FakeSession* finished = StartNew<FakeSession>();
  FakeWorker* worker = StartNew<FakeWorker>();
  hung->Heartbeat();
  finished->Heartbeat();

  registry.CheckThreads();  // every stamp is new: all alive, stamps remembered
  EXPECT_EQ(registry.GetCount(), 4u);
  finished->ResetHeartbeat();  // its command ended between the passes
  registry.CheckThreads();

  EXPECT_TRUE(WaitUnregistered(hung));  // the hung session ended itself and left
  EXPECT_EQ(registry.GetCount(), 3u);
  for (VControllableThread* alive : std::vector<VControllableThread*>{idle, finished, worker})
    EXPECT_TRUE(registry.IsRegistered(alive));
  EXPECT_EQ(CountShown("Поток Session принудительно завершен: CMD 42"), 1u);
}

TEST_F(ThreadsTest, ASessionIdleFor1800SecondsIsEnded) {
  FakeSession* idle = StartNew<FakeSession>();
  FakeWorker* worker = StartNew<FakeWorker>();
  VClock::AdvanceForTests(1799);
  registry.CheckThreads();
  EXPECT_TRUE(registry.IsRegistered(idle));  // 29 minutes and 59 seconds: alive
  VClock::AdvanceForTests(1);
  registry.CheckThreads();
  EXPECT_TRUE(WaitUnregistered(idle));
  EXPECT_TRUE(registry.IsRegistered(worker));
}

TEST_F(ThreadsTest, TheWatchdogEndsAHungSessionAndLeavesTheWorkers) {
  VRegKey(std::string(kServerRegistryRoot) + "SMP").SetDWORD("Check thread timeout", 2);
  FakeWorker* dispatcher = StartNew<FakeWorker>();
  FakeSession* hung = StartNew<FakeSession>();
  hung->Heartbeat();
  auto* watchdog = new ShortWatchdog(std::string(kServerRegistryRoot) + "SMP");
  ASSERT_TRUE(watchdog->Start(VThreadPriority::Lowest));

  EXPECT_TRUE(WaitUnregistered(hung));
  EXPECT_TRUE(registry.IsRegistered(dispatcher));
  EXPECT_TRUE(registry.IsRegistered(watchdog));

  // A stop request cuts the watchdog's sleep short.
  VRegKey(std::string(kServerRegistryRoot) + "SMP").SetDWORD("Check thread timeout", 1440);
  VSystemThread::SleepMs(50);
  registry.StopAll();
  // The sleep lasts a day: only the stop request can end it.
  EXPECT_TRUE(registry.WaitUntilEmpty(kEventLimitMs));
}

TEST_F(ThreadsTest, ACheckIntervalOutsideItsRangeBecomes30) {
  struct Case {
    uint32_t stored;
    uint32_t used;
  } cases[] = {{1, 30}, {2, 2}, {30, 30}, {1440, 1440}, {1441, 30}, {0, 30}, {0xFFFFFFFF, 30}};
  const std::string key = std::string(kServerRegistryRoot) + "SMP";
  for (const Case& c : cases) {
    sandbox.ClearShown();
    VRegKey(key).SetDWORD("Check thread timeout", c.stored);
    VSMPManager watchdog(key);
    EXPECT_EQ(watchdog.ReadCheckInterval(), c.used) << c.stored;
    EXPECT_EQ(sandbox.Shown().size(), c.used == c.stored ? 0u : 1u) << c.stored;
    uint32_t kept = 0;
    VRegKey(key).GetDWORD("Check thread timeout", kept, 7);
    EXPECT_EQ(kept, c.stored);  // the registry keeps the wrong value
  }
  VRegKey(key).SetDWORD("Check thread timeout", 1441);
  sandbox.ClearShown();
  VSMPManager(key).ReadCheckInterval();
  EXPECT_EQ(CountShown("Неверно установлен интервал проверки потоков (1441)."), 1u);
}

// Threads come and go while others walk the registry: a walker never meets a
// freed thread (AddressSanitizer would report it).
TEST_F(ThreadsTest, WalksAreSafeWhileThreadsEnd) {
  std::atomic<bool> done{false};
  std::thread walker([&] {
    while (!done) {
      registry.ForEach([](VControllableThread& t) {
        (void)t.GetName();
        (void)t.IsAlive();
        (void)t.GetStatusText();
      });
      registry.CheckThreads();
    }
  });
  for (int round = 0; round < 50; ++round) {
    std::vector<FakeSession*> sessions;
    for (int i = 0; i < 8; ++i) sessions.push_back(StartNew<FakeSession>());
    registry.StopAll();
    EXPECT_TRUE(registry.WaitUntilEmpty(5000));
  }
  done = true;
  walker.join();
}

// A session of a client host, as the registry counts it.
class HostSession : public FakeSession {
 public:
  explicit HostSession(std::string host) : m_host(std::move(host)) {}
  bool GetRegistryGroup(std::string& group) const override {
    group = m_host;
    return true;
  }

 private:
  const std::string m_host;
};

// The counts by host follow every way a thread comes and goes: started and
// stopped, registered and deleted by its owner (whose base destructor can
// no longer ask the thread its group), and many at once from many threads.
TEST_F(ThreadsTest, GroupCountsFollowThreadsThatComeAndGo) {
  std::vector<HostSession*> a = {new HostSession("a"), new HostSession("a"), new HostSession("a")};
  for (HostSession* t : a) ASSERT_TRUE(t->Start());
  ASSERT_TRUE((new HostSession("b"))->Start());
  StartNew<FakeWorker>();  // names no group
  auto* unstarted = new HostSession("b");
  registry.Register(unstarted);
  struct Expected {
    const char* group;
    size_t count;
  };
  auto expect = [&](size_t grouped, std::initializer_list<Expected> groups) {
    EXPECT_EQ(registry.GroupedCount(), grouped);
    for (const Expected& e : groups) EXPECT_EQ(registry.GroupCount(e.group), e.count) << e.group;
  };
  expect(5, {{"a", 3}, {"b", 2}, {"", 0}, {"c", 0}});
  delete unstarted;
  expect(4, {{"a", 3}, {"b", 1}});
  // Asked through the registry, as the server asks: the thread may end and
  // delete itself as soon as its flag is set, and the registry holds it
  // until the request is made.
  HostSession* const stopped = a[0];
  registry.ForEach([stopped](VControllableThread& t) {
    if (&t == stopped) t.RequestStop();
  });
  ASSERT_TRUE(WaitUnregistered(a[0]));
  expect(3, {{"a", 2}, {"b", 1}});
  EXPECT_EQ(registry.GetCount(), 4u);

  // Sessions that end as soon as they run, started from many threads.
  class BriefSession : public HostSession {
   public:
    using HostSession::HostSession;

   protected:
    int Run() override { return 0; }
  };
  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i)
    starters.emplace_back([i] {
      for (int round = 0; round < 20; ++round) (new BriefSession("x" + std::to_string(i % 2)))->Start();
    });
  for (std::thread& t : starters) t.join();
  ASSERT_TRUE(WaitFor([&] { return registry.GetCount() == 4; }));
  expect(3, {{"a", 2}, {"b", 1}, {"x0", 0}, {"x1", 0}});
  registry.StopAll();
  ASSERT_TRUE(registry.WaitUntilEmpty(5000));
  expect(0, {{"a", 0}, {"b", 0}});
}

// A thread that registers after the termination (a session accepted while
// the server stops) is terminated before it runs: it can never miss it and
// outlive the shutdown. A stop concerns only the threads there at the time,
// so a stopped worker can be started anew.
TEST_F(ThreadsTest, AThreadStartedAfterTheTerminationIsTerminatedAtOnce) {
  struct Seen {
    std::atomic<bool> stop{false}, terminated{false}, woken{false};
  };
  class LateSession : public FakeSession {
   public:
    explicit LateSession(Seen& seen) : m_seen(seen) {}

   protected:
    int Run() override {
      m_seen.stop = IsStopRequested();
      m_seen.terminated = IsTerminated();
      m_seen.woken = woken.load();
      return 0;
    }

   private:
    Seen& m_seen;
  };
  for (bool terminate : {false, true}) {
    if (terminate)
      registry.TerminateAll();
    else
      registry.StopAll();
    Seen seen;
    ASSERT_TRUE((new LateSession(seen))->Start());
    ASSERT_TRUE(registry.WaitUntilEmpty(kEventLimitMs));
    EXPECT_EQ(seen.stop, terminate);
    EXPECT_EQ(seen.terminated, terminate);
    EXPECT_EQ(seen.woken, terminate);
  }
}

// Sessions start while the registry is terminated: whichever side of the
// walk each one registers on, every one ends.
TEST_F(ThreadsTest, NoThreadStartedDuringTheTerminationOutlivesIt) {
  class WaitingSession : public FakeSession {
   protected:
    int Run() override {
      while (!IsTerminated()) VSystemThread::SleepMs(1);
      return 0;
    }
  };
  std::vector<std::thread> starters;
  for (int s = 0; s < 4; ++s) {
    starters.emplace_back([] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE((new WaitingSession)->Start());
    });
  }
  EXPECT_TRUE(WaitFor([&] { return registry.GetCount() > 0; }));
  registry.TerminateAll();
  for (std::thread& t : starters) t.join();
  EXPECT_TRUE(registry.WaitUntilEmpty(kEventLimitMs));
}

TEST_F(ThreadsTest, ASecondControllerIsRefused) {
  VThreadsController second;
  EXPECT_EQ(VThreadsController::GetInstance(), &registry);
  EXPECT_EQ(CountShown("Критическая ошибка: повторная инициалиация контроллера потоков."), 1u);
}

}  // namespace
