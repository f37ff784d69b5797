#pragma once
// VAcceptPacer: the pause after each served connection ("Connection
// timeout"), kept per client host. A host's connection is served at once
// when its host's pause is over, else it waits here, in order, for its
// host's turn; connections of other hosts are not held up by it. So one
// host that opens connections faster than the pause (and never speaks on
// them) paces only itself, and for a single host the pause means what it
// always meant: one connection served per pause.
//
// The dispatcher owns the connections that wait here (closed with the
// pacer). A host is forgotten once nothing of it waits and its pause is
// over.
//
// Thread rules: the dispatcher's thread alone.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

class VNetIO;

class VAcceptPacer {
 public:
  explicit VAcceptPacer(uint32_t pauseMs) : m_pause(pauseMs) {}
  VAcceptPacer(const VAcceptPacer&) = delete;
  VAcceptPacer& operator=(const VAcceptPacer&) = delete;
  ~VAcceptPacer();

  // A connection of `host` at `nowMs` (a monotonic clock): given back to be
  // served now when the host's pause is over (its pause starts again), else
  // kept until NextDue gives it (null is returned).
  std::unique_ptr<VNetIO> Offer(const std::string& host, std::unique_ptr<VNetIO> transport, uint64_t nowMs);
  // A kept connection whose host's pause is over at `nowMs` (its pause
  // starts again); null when none is.
  std::unique_ptr<VNetIO> NextDue(uint64_t nowMs);
  // Milliseconds from `nowMs` until a kept connection is due (0: one is);
  // -1 when none is kept.
  int64_t UntilDue(uint64_t nowMs) const;
  // The connections kept for `host`, and for every host.
  size_t Waiting(const std::string& host) const;
  size_t Waiting() const { return m_waiting; }

 private:
  struct Host {
    uint64_t freeAtMs = 0;  // when the host's pause is over
    std::deque<std::unique_ptr<VNetIO>> waiting;
  };

  uint32_t m_pause;
  std::unordered_map<std::string, Host> m_hosts;
  size_t m_waiting = 0;
};
