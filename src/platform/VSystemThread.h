#pragma once
// The seam to the system's threads: start a detached thread, set the calling
// thread's priority, sleep, and name the calling thread. Any thread may call.
#include <cstdint>

enum class VThreadPriority { Normal, Lowest };

class VSystemThread {
 public:
  // Runs fn(arg) on a new thread that nobody waits for; false when the
  // system refuses. Its stack and the rest of what the system holds for it
  // return soon after it ends (a reaper thread of this layer joins it), and
  // threads ending together never queue behind one another to free them.
  static bool StartDetached(void (*fn)(void*), void* arg);
  // Waits up to `ms` milliseconds until every thread StartDetached started
  // has returned from its function and been joined; true when none runs.
  static bool WaitForDetachedThreads(uint32_t ms);
  // Lowest: the thread gets the weakest scheduling share the system offers.
  static void SetCurrentPriority(VThreadPriority priority);
  static void SleepMs(uint32_t ms);
  // The kernel's id of the calling thread.
  static uint64_t CurrentId();
};
