#include "session/VLoginThrottle.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/VClock.h"

VLoginThrottle::VLoginThrottle()
    : m_clock([] { return VClock::MonotonicMs(); }),
      m_sleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

int VLoginThrottle::PauseAfter(int failures) {
  if (failures <= 0) return 0;
  int pause = kFirstPauseMs;
  for (int i = 1; i < failures && pause < kMaxPauseMs; ++i) pause *= 2;
  return std::min(pause, kMaxPauseMs);
}

int VLoginThrottle::PauseFor(const std::string& host) {
  std::scoped_lock lock(m_lock);
  const auto it = m_hosts.find(host);
  if (it == m_hosts.end()) return 0;
  if (m_clock() - it->second.lastMs > kForgetAfterMs) {
    m_hosts.erase(it);
    return 0;
  }
  return PauseAfter(it->second.failures);
}

void VLoginThrottle::Wait(const std::string& host) {
  const int pause = PauseFor(host);
  if (pause > 0) m_sleep(pause);
}

void VLoginThrottle::Failed(const std::string& host) {
  std::scoped_lock lock(m_lock);
  const uint64_t now = m_clock();
  if (m_hosts.size() >= kMaxHosts && m_hosts.find(host) == m_hosts.end()) Prune(now);
  Entry& entry = m_hosts[host];
  if (entry.failures > 0 && now - entry.lastMs > kForgetAfterMs) entry.failures = 0;
  if (entry.failures < 1000) ++entry.failures;
  entry.lastMs = now;
}

void VLoginThrottle::Succeeded(const std::string& host) {
  std::scoped_lock lock(m_lock);
  m_hosts.erase(host);
}

void VLoginThrottle::Prune(uint64_t now) {
  for (auto it = m_hosts.begin(); it != m_hosts.end();) {
    it = now - it->second.lastMs > kForgetAfterMs ? m_hosts.erase(it) : std::next(it);
  }
  if (m_hosts.size() < kMaxHosts) return;
  // Still full: the stalest half goes.
  std::vector<uint64_t> times;
  times.reserve(m_hosts.size());
  for (const auto& [host, entry] : m_hosts) times.push_back(entry.lastMs);
  std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
  const uint64_t median = times[times.size() / 2];
  for (auto it = m_hosts.begin(); it != m_hosts.end();) {
    it = it->second.lastMs <= median ? m_hosts.erase(it) : std::next(it);
  }
}
