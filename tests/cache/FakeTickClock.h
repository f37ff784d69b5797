#pragma once
// A settable tick source for cache tests: install with FakeTickClock scope;
// the real clock comes back when the scope ends.
#include <atomic>
#include <cstdint>

#include "cache/VTickClock.h"

class FakeTickClock {
 public:
  explicit FakeTickClock(std::uint32_t start) {
    Ticks().store(start);
    VTickClock::SetSource(&Read);
  }
  ~FakeTickClock() { VTickClock::SetSource(nullptr); }
  FakeTickClock(const FakeTickClock&) = delete;
  FakeTickClock& operator=(const FakeTickClock&) = delete;

  void Set(std::uint32_t ticks) { Ticks().store(ticks); }
  void Advance(std::uint32_t ms) { Ticks().fetch_add(ms); }

 private:
  static std::atomic<std::uint32_t>& Ticks() {
    static std::atomic<std::uint32_t> ticks{0};
    return ticks;
  }
  static std::uint32_t Read() { return Ticks().load(); }
};
