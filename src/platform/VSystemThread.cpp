#include "platform/VSystemThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace {
struct StartArgs {
  void (*fn)(void*);
  void* arg;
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

void* Trampoline(void* p) {
  StartArgs args = *static_cast<StartArgs*>(p);
  delete static_cast<StartArgs*>(p);
  args.fn(args.arg);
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
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* args = new StartArgs{fn, arg};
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
