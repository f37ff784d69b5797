#include "cache/VTickClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeTickClock.h"

namespace {

TEST(VTickClock, TheTimerKeepsTheCountMoving) {
  const std::uint32_t start = VTickClock::Now();
  // Waits for the event, not for a time: the bound only ends a broken run.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (VTickClock::Now() == start && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(VTickClock::Now(), start);
  EXPECT_GT(VTickClock::Age(VTickClock::Now(), start), 0);
}

TEST(VTickClock, AFakeSourceStandsInUntilItsScopeEnds) {
  {
    FakeTickClock clock(0xFFFFFFF0u);
    EXPECT_EQ(VTickClock::Now(), 0xFFFFFFF0u);
    clock.Advance(0x20);
    EXPECT_EQ(VTickClock::Now(), 0x10u);
    EXPECT_EQ(VTickClock::Age(VTickClock::Now(), 0xFFFFFFF0u), 0x20) << "ages survive the wrap";
  }
}

}  // namespace
