#include "session/VAcceptPacer.h"

#include <algorithm>

#include "net/VNetIO.h"

VAcceptPacer::~VAcceptPacer() = default;

std::unique_ptr<VNetIO> VAcceptPacer::Offer(const std::string& host, std::unique_ptr<VNetIO> transport,
                                            uint64_t nowMs) {
  Host& h = m_hosts[host];
  if (h.waiting.empty() && h.freeAtMs <= nowMs) {
    h.freeAtMs = nowMs + m_pause;
    return transport;
  }
  h.waiting.push_back(std::move(transport));
  ++m_waiting;
  return nullptr;
}

std::unique_ptr<VNetIO> VAcceptPacer::NextDue(uint64_t nowMs) {
  for (auto it = m_hosts.begin(); it != m_hosts.end();) {
    Host& h = it->second;
    if (h.freeAtMs > nowMs) {
      ++it;
      continue;
    }
    if (h.waiting.empty()) {
      it = m_hosts.erase(it);  // nothing waits and its pause is over
      continue;
    }
    std::unique_ptr<VNetIO> due = std::move(h.waiting.front());
    h.waiting.pop_front();
    --m_waiting;
    h.freeAtMs = nowMs + m_pause;
    return due;
  }
  return nullptr;
}

int64_t VAcceptPacer::UntilDue(uint64_t nowMs) const {
  int64_t until = -1;
  for (const auto& [host, h] : m_hosts) {
    if (h.waiting.empty()) continue;
    const int64_t wait = h.freeAtMs > nowMs ? static_cast<int64_t>(h.freeAtMs - nowMs) : 0;
    until = until < 0 ? wait : std::min(until, wait);
  }
  return until;
}

size_t VAcceptPacer::Waiting(const std::string& host) const {
  const auto it = m_hosts.find(host);
  return it == m_hosts.end() ? 0 : it->second.waiting.size();
}
