// Threads that nobody waits for, ending together (sessions whose clients all
// left at once): every one runs to its end, the process's thread count comes
// back, and their stacks are returned, not kept for threads long gone.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/VSystemThread.h"

namespace {

// A number from /proc/self/status ("Threads").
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
  std::vector<uintptr_t> stacks;  // guarded by lock: the top page of each thread's stack
};

// The last page of the calling thread's stack block (where the C library
// keeps the thread's own record); 0 when the system does not say.
uintptr_t StackTopPage() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* base = nullptr;
  size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return 0;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return (reinterpret_cast<uintptr_t>(base) + size - 1) / page * page;
}

// Whether the page at `address` is mapped in the process (mincore answers
// ENOMEM for an address that is not).
bool IsMapped(uintptr_t address) {
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(address), 1, &resident) == 0;
}

void WaitAtGate(void* p) {
  auto& gate = *static_cast<Gate*>(p);
  const uintptr_t stack = StackTopPage();
  std::unique_lock lock(gate.lock);
  gate.stacks.push_back(stack);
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

  Gate gate;
  gate.stacks.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(VSystemThread::StartDetached(WaitAtGate, &gate));
  ASSERT_TRUE(Eventually([&] { return gate.waiting.load() == kThreads; }));
  EXPECT_FALSE(VSystemThread::WaitForDetachedThreads(0));
  EXPECT_EQ(Status("Threads"), threadsBefore + kThreads);
  std::vector<uintptr_t> stacks;
  {
    std::scoped_lock lock(gate.lock);
    stacks = gate.stacks;
    gate.released = true;
  }
  ASSERT_EQ(stacks.size(), static_cast<size_t>(kThreads));
  for (const uintptr_t stack : stacks) ASSERT_TRUE(stack != 0 && IsMapped(stack)) << "a running thread's stack";
  gate.open.notify_all();
  ASSERT_TRUE(VSystemThread::WaitForDetachedThreads(60000));
  EXPECT_EQ(gate.ran.load(), kThreads);
  EXPECT_TRUE(Eventually([&] { return Status("Threads") <= threadsBefore; }))
      << Status("Threads") << " threads, " << threadsBefore << " before";
  // The stacks themselves, not the process's size: without a sanitizer the
  // C library's allocator keeps the arenas the threads' first allocation or
  // free reserved (up to eight per core, 64 MB of address space each), and
  // a sanitizer's allocator keeps what it likes. The C library may keep a
  // small cache of stacks for threads to come; more than half of them are
  // unmapped once their threads are gone.
  auto stillMapped = [&] {
    size_t mapped = 0;
    for (const uintptr_t stack : stacks) mapped += IsMapped(stack) ? 1 : 0;
    return mapped;
  };
  EXPECT_TRUE(Eventually([&] { return stillMapped() < stacks.size() / 2; }))
      << stillMapped() << " of " << stacks.size() << " stacks still mapped";
}

}  // namespace
