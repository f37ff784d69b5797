#include "platform/VSystemThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <vector>

namespace {
struct Reaper;

struct StartArgs {
  void (*fn)(void*);
  void* arg;
  Reaper* reaper;  // joins the thread once it ends; null: the thread is detached
};

// The detached threads started and not ended. Never destroyed: a thread may
// still be leaving while the process ends.
struct Running {
  std::mutex lock;
  std::condition_variable changed;
  size_t count = 0;  // guarded by lock
};
Running& TheRunning() {
  static Running* running = new Running;
  return *running;
}

// The threads StartDetached started are joinable, and one reaper thread
// joins each as it ends. A detached thread frees its own stack as it leaves,
// under the C library's one lock of thread stacks (unmapping the stack
// there once the library's cache of stacks is full): thousands of sessions
// ending at once queued on that lock for many seconds, one at a time, while
// their threads could not end. A thread handed to the reaper ends at once;
// the reaper then returns the stacks one after another, with nobody queued
// behind it. Never destroyed, like Running.
struct Reaper {
  std::mutex lock;
  std::condition_variable ended;
  std::vector<pthread_t> threads;  // guarded by lock: ended (or ending), not yet joined
};

void* ReapEndedThreads(void* p) {
  auto& reaper = *static_cast<Reaper*>(p);
  std::vector<pthread_t> batch;
  for (;;) {
    {
      std::unique_lock lock(reaper.lock);
      reaper.ended.wait(lock, [&] { return !reaper.threads.empty(); });
      batch.swap(reaper.threads);
    }
    for (pthread_t thread : batch) pthread_join(thread, nullptr);
    // Counted as ended once joined, so a process that waited for its
    // threads leaves none unjoined behind.
    Running& running = TheRunning();
    {
      std::scoped_lock lock(running.lock);
      running.count -= batch.size();
    }
    running.changed.notify_all();
    batch.clear();
  }
  return nullptr;
}

// The reaper, started with the first thread that needs it; null when the
// system refused it (threads are then started detached).
Reaper* TheReaper() {
  static Reaper* reaper = [] {
    auto* r = new Reaper;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0) return static_cast<Reaper*>(nullptr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int rc = pthread_create(&thread, &attr, ReapEndedThreads, r);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      delete r;
      return static_cast<Reaper*>(nullptr);
    }
    return r;
  }();
  return reaper;
}

void* Trampoline(void* p) {
  StartArgs args = *static_cast<StartArgs*>(p);
  delete static_cast<StartArgs*>(p);
  args.fn(args.arg);
  if (args.reaper != nullptr) {
    // The reaper joins this thread (its join waits the moment this thread
    // takes to leave after the hand-over) and counts it as ended.
    std::scoped_lock lock(args.reaper->lock);
    args.reaper->threads.push_back(pthread_self());
    args.reaper->ended.notify_one();
    return nullptr;
  }
  Running& running = TheRunning();
  std::scoped_lock lock(running.lock);
  --running.count;
  running.changed.notify_all();
  return nullptr;
}
}  // namespace

bool VSystemThread::WaitForDetachedThreads(uint32_t ms) {
  Running& running = TheRunning();
  std::unique_lock lock(running.lock);
  return running.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return running.count == 0; });
}

bool VSystemThread::StartDetached(void (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  Reaper* reaper = TheReaper();
  if (reaper == nullptr) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* args = new StartArgs{fn, arg, reaper};
  Running& running = TheRunning();
  {
    std::scoped_lock lock(running.lock);
    ++running.count;
  }
  pthread_t t;
  int rc = pthread_create(&t, &attr, Trampoline, args);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete args;
    std::scoped_lock lock(running.lock);
    --running.count;
    return false;
  }
  return true;
}

void VSystemThread::SetCurrentPriority(VThreadPriority priority) {
  // On Linux the nice value of a thread id applies to that thread alone.
  int nice = priority == VThreadPriority::Lowest ? 19 : 0;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

void VSystemThread::SleepMs(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

uint64_t VSystemThread::CurrentId() {
  return static_cast<uint64_t>(syscall(SYS_gettid));
}
