/*
 * Runs the watchdog loop. Each round rereads the interval, sleeps on a condition variable that a
 * stop request or wake-up signals, then has the thread registry check every registered thread.
 */
#include "base/VSMPManager.h"

#include <chrono>

#include "base/VThreadsController.h"

namespace {
constexpr uint32_t kDefaultMinutes = 30;
constexpr uint32_t kMinMinutes = 2;
constexpr uint32_t kMaxMinutes = 1440;
}  // namespace

VSMPManager::VSMPManager(const std::string& keyPath) : VControllableThread("SMP"), VRegKey(keyPath) {}

uint32_t VSMPManager::ReadCheckInterval() {
  uint32_t minutes = kDefaultMinutes;
  GetDWORD("Check thread timeout", minutes, kDefaultMinutes);
  // A stored value such as 0 or 1441 brings the message and 30 minutes for this round only, since
  // nothing is written back.
  if (minutes > kMaxMinutes || minutes < kMinMinutes) {
    VControllableThread::Show("Неверно установлен интервал проверки потоков (" +
                              std::to_string(static_cast<int32_t>(minutes)) + ").");
    minutes = kDefaultMinutes;
  }
  return minutes;
}

void VSMPManager::Interrupt() {
  // Notifying while holding the sleep mutex means a stop request cannot fall between Run's check
  // of the predicate and the start of its wait.
  std::scoped_lock lock(m_sleepMutex);
  m_sleepEnd.notify_all();
}

int VSMPManager::Run() {
  while (!IsStopRequested()) {
    // The interval is read again each round, so a changed setting takes effect from the next
    // sleep.
    uint64_t ms = static_cast<uint64_t>(ReadCheckInterval()) * MinuteMs();
    {
      std::unique_lock lock(m_sleepMutex);
      // The predicate covers spurious wake-ups and a stop requested before the wait began.
      m_sleepEnd.wait_for(lock, std::chrono::milliseconds(ms), [this] { return IsStopRequested(); });
    }
    if (IsStopRequested()) break;
    // With no controller instance, the round only sleeps.
    if (VThreadsController* registry = VThreadsController::GetInstance()) registry->CheckThreads();
  }
  return 0;
}
