/*
 * A single timer thread, created on the first StartTimer call, stores the steady clock's
 * milliseconds into s_Ticks every kPeriodMs. The function-local static guarantees one timer when
 * threads race. s_Running is set after the first tick is stored, and at process exit the timer's
 * destructor stops and joins the thread.
 */
#include "cache/VTickClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::uint32_t MonotonicTicks() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // Truncation keeps the count modulo 2^32, matching Age's wrap arithmetic.
  return static_cast<std::uint32_t>(ms);
}

// Publishes the monotonic clock every period until the process ends.
class TickTimer {
 public:
  explicit TickTimer(std::atomic<std::uint32_t>& ticks) : m_ticks(ticks) {
    m_ticks.store(MonotonicTicks(), std::memory_order_relaxed);
    m_thread = std::thread([this] { Run(); });
  }
  ~TickTimer() {
    {
      std::lock_guard lock(m_mutex);
      // Setting the flag under the mutex keeps Run from missing the notify between its predicate
      // check and its wait.
      m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;

 private:
  void Run() {
    std::unique_lock lock(m_mutex);
    // wait_for returns true only once m_stop is set; each timeout publishes one tick.
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(VTickClock::kPeriodMs), [this] { return m_stop; }))
      m_ticks.store(MonotonicTicks(), std::memory_order_relaxed);
  }

  std::atomic<std::uint32_t>& m_ticks;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;  // guarded by m_mutex
  std::thread m_thread;
};

}  // namespace

std::uint32_t VTickClock::StartTimer() {
  static TickTimer timer(s_Ticks);
  s_Running.store(true, std::memory_order_release);
  return s_Ticks.load(std::memory_order_relaxed);
}
