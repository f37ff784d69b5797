#pragma once
// An automatic-reset event: Set wakes one waiter (or the next one to wait)
// and the event is then clear again. Any thread may set or wait.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class VEvent {
 public:
  VEvent() = default;
  VEvent(const VEvent&) = delete;
  VEvent& operator=(const VEvent&) = delete;

  void Set();
  void Reset();
  // Waits up to `ms` milliseconds; true when the event was set (and is now
  // clear again).
  bool Wait(uint32_t ms);
  // Waits without a time limit.
  void Wait();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_signalled = false;  // guarded by m_mutex
};
