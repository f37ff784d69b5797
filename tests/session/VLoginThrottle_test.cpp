// The pace of failed logins per client host, on a fake clock.
#include "session/VLoginThrottle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST(VLoginThrottle, PauseGrowsPerHostAndIsClearedBySuccessOrTime) {
  uint64_t now = 1000;
  VLoginThrottle throttle;
  throttle.SetClock([&] { return now; });
  std::vector<int> slept;
  throttle.SetSleeper([&](int ms) { slept.push_back(ms); });

  EXPECT_EQ(throttle.PauseFor("a"), 0);
  for (int i = 0; i < 7; ++i) {
    throttle.Wait("a");
    throttle.Failed("a");
  }
  EXPECT_EQ(slept, (std::vector<int>{250, 500, 1000, 2000, 4000, 4000}));
  EXPECT_EQ(throttle.PauseFor("b"), 0) << "hosts apart";
  throttle.Succeeded("a");
  EXPECT_EQ(throttle.PauseFor("a"), 0);

  throttle.Failed("a");
  throttle.Failed("a");
  now += VLoginThrottle::kForgetAfterMs + 1;
  EXPECT_EQ(throttle.PauseFor("a"), 0) << "forgotten after a quiet while";
  throttle.Failed("a");
  EXPECT_EQ(throttle.PauseFor("a"), 250);
}

TEST(VLoginThrottle, TableStaysBounded) {
  uint64_t now = 0;
  VLoginThrottle throttle;
  throttle.SetClock([&] { return now; });
  for (size_t i = 0; i < VLoginThrottle::kMaxHosts + 10; ++i) {
    ++now;
    throttle.Failed("host" + std::to_string(i));
  }
  EXPECT_EQ(throttle.PauseFor("host0"), 0) << "the stalest went";
  EXPECT_EQ(throttle.PauseFor("host" + std::to_string(VLoginThrottle::kMaxHosts + 9)), 250);
}

TEST(VLoginThrottle, ManySessionsAtOnce) {
  VLoginThrottle throttle;
  std::atomic<int> slept{0};
  throttle.SetSleeper([&](int) { ++slept; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string host = "h" + std::to_string(t % 2);
      for (int i = 0; i < 200; ++i) {
        throttle.Wait(host);
        if (i % 10 == 9) {
          throttle.Succeeded(host);
        } else {
          throttle.Failed(host);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GT(slept.load(), 0);
  EXPECT_LE(throttle.PauseFor("h0"), VLoginThrottle::kMaxPauseMs);
}
