// Threads that nobody waits for, ending together (sessions whose clients all
// left at once): every one runs to its end, the process's thread count comes
// back, and their stacks are returned, not kept for threads long gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/VSystemThread.h"

namespace {

// A number from /proc/self/status ("Threads", "VmSize" in kB).
long Status(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

struct Gate {
  std::mutex lock;
  std::condition_variable open;
  bool released = false;
  std::atomic<int> waiting{0};
  std::atomic<int> ran{0};
};

void WaitAtGate(void* p) {
  auto& gate = *static_cast<Gate*>(p);
  std::unique_lock lock(gate.lock);
  ++gate.waiting;
  gate.open.wait(lock, [&] { return gate.released; });
  ++gate.ran;
}

// Polls `done` for up to a minute (a loaded machine is slow, never wrong).
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(SystemThreadTest, ThreadsEndingTogetherAllRunAndLeaveNothingBehind) {
  constexpr int kThreads = 300;
  // One thread first: whatever the layer starts once is then in the baseline.
  Gate warmUp;
  warmUp.released = true;
  ASSERT_TRUE(VSystemThread::StartDetached(WaitAtGate, &warmUp));
  ASSERT_TRUE(VSystemThread::WaitForDetachedThreads(60000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long threadsBefore = Status("Threads");
  const long sizeBefore = Status("VmSize");

  Gate gate;
  for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(VSystemThread::StartDetached(WaitAtGate, &gate));
  ASSERT_TRUE(Eventually([&] { return gate.waiting.load() == kThreads; }));
  EXPECT_FALSE(VSystemThread::WaitForDetachedThreads(0));
  // Each thread's stack is mapped while it runs.
  const long sizeRunning = Status("VmSize");
  {
    std::scoped_lock lock(gate.lock);
    gate.released = true;
  }
  gate.open.notify_all();
  ASSERT_TRUE(VSystemThread::WaitForDetachedThreads(60000));
  EXPECT_EQ(gate.ran.load(), kThreads);
  EXPECT_TRUE(Eventually([&] { return Status("Threads") <= threadsBefore; }))
      << Status("Threads") << " threads, " << threadsBefore << " before";
  // At most a small cache of stacks stays mapped: more than half of what the
  // running threads added comes back once they are gone.
  const long added = sizeRunning - sizeBefore;
  ASSERT_GT(added, 0);
  EXPECT_TRUE(Eventually([&] { return Status("VmSize") - sizeBefore < added / 2; }))
      << "VmSize " << Status("VmSize") << " kB, " << sizeBefore << " kB before, " << sizeRunning << " kB running";
}

}  // namespace
