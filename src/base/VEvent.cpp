/*
 * Keeps the flag under the mutex, and each successful wait clears it, so one Set releases at most
 * one waiter.
 */
#include "base/VEvent.h"

#include <chrono>

void VEvent::Set() {
  std::scoped_lock lock(m_mutex);
  m_signalled = true;
  m_cv.notify_one();
}

void VEvent::Reset() {
  std::scoped_lock lock(m_mutex);
  m_signalled = false;
}

bool VEvent::Wait(uint32_t ms) {
  std::unique_lock lock(m_mutex);
  // The predicate form ignores spurious wakeups and returns at once when Set came before the wait.
  if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_signalled; })) return false;
  m_signalled = false;
  return true;
}

void VEvent::Wait() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [this] { return m_signalled; });
  m_signalled = false;
}
