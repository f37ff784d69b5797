#pragma once
// VLoginThrottle: slows down password guessing. Each client host (the
// address of a TCP client, the user name of a pipe client) has a count of
// consecutive failed logins; a login from a host with failures waits before
// its password is checked, 250 ms after the first failure, twice as long
// after each further one, at most 4 s. A successful login from the host
// clears its count; a host without failures for 15 minutes is forgotten.
// The replies stay what they are: only their pace changes.
//
// The process objects hold the one instance. Thread rules: any session
// thread, at once; m_lock guards the table, and nobody sleeps under it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

class VLoginThrottle {
 public:
  static constexpr int kFirstPauseMs = 250;
  static constexpr int kMaxPauseMs = 4000;
  static constexpr uint64_t kForgetAfterMs = 15 * 60 * 1000;
  // Hosts kept at most; beyond that the stalest entries go.
  static constexpr size_t kMaxHosts = 10000;

  using Sleeper = std::function<void(int milliseconds)>;
  using Clock = std::function<uint64_t()>;  // milliseconds of a monotonic clock

  VLoginThrottle();
  VLoginThrottle(const VLoginThrottle&) = delete;
  VLoginThrottle& operator=(const VLoginThrottle&) = delete;

  // Tests: a fake clock and a recording sleeper (set before use).
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  void SetSleeper(Sleeper sleeper) { m_sleep = std::move(sleeper); }

  // The pause a login from `host` waits now (0 without failures).
  int PauseFor(const std::string& host);
  // Waits that pause, outside the lock.
  void Wait(const std::string& host);
  void Failed(const std::string& host);
  void Succeeded(const std::string& host);

  // The pause after `failures` consecutive failures.
  static int PauseAfter(int failures);

 private:
  struct Entry {
    int failures = 0;
    uint64_t lastMs = 0;
  };
  void Prune(uint64_t now);  // expects m_lock held

  std::mutex m_lock;
  std::unordered_map<std::string, Entry> m_hosts;  // guarded by m_lock
  Clock m_clock;
  Sleeper m_sleep;
};
