#pragma once
// Waiting for an event in a test: polls `done` until it holds. The limit
// only ends a test whose event never comes; it is far above any time the
// event takes, even on a loaded machine, so no test depends on speed.
#include <chrono>
#include <functional>
#include <thread>

inline constexpr int kEventLimitMs = 30000;
// How long a test server may take to end all its sessions.
inline constexpr int kShutdownLimitMs = 180000;

inline bool WaitFor(const std::function<bool()>& done, int limitMs = kEventLimitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waiting for a count to reach `target` where the work takes time in
// proportion to the machine's speed (a queue worked through one item at a
// time): the wait goes on while the count still moves, and fails only when
// it stood still for `stallLimitMs`, so a loaded machine only takes longer.
inline bool WaitForCount(const std::function<long()>& count, long target, int stallLimitMs = kEventLimitMs) {
  long last = count();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallLimitMs);
  while (last != target) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long now = count();
    if (now != last) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallLimitMs);
    last = now;
  }
  return true;
}
