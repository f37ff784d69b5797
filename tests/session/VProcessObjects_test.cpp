#include "server/VServerObjects.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/VRegistryStore.h"
#include "platform/VClock.h"
#include "base/VStopwatch.h"
#include "support/TempDir.h"

namespace {

TEST(VServerObjects, StartOpensTheSecurityKeyAndClearsTheWakeEvents) {
  TempDir dir;
  VRegistryStore::Instance().SetPath(dir.File("registry.reg"));
  VServerObjects objects;
  objects.GetIndexatorWakeEvent().Set();
  objects.Start();
  EXPECT_TRUE(objects.GetSecurityKey().IsOpen());
  EXPECT_TRUE(VRegistryStore::Instance().KeyExists(std::string(kServerRegistryRoot) + "Security"));
  EXPECT_FALSE(objects.GetIndexatorWakeEvent().Wait(0));
  EXPECT_FALSE(objects.GetRecognizerWakeEvent().Wait(0));
  objects.Stop();
  EXPECT_FALSE(objects.GetSecurityKey().IsOpen());
  VRegistryStore::Instance().SetPath("");
}

TEST(VEvent, ResetsItselfAfterWakingOneWaiter) {
  VEvent event;
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  event.Set();  // a second set before any wait is the same signal
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  std::thread setter([&] { event.Set(); });
  EXPECT_TRUE(event.Wait(5000));
  setter.join();
  event.Set();
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(VStopwatch, MeasuresWallTimeNotProcessorTime) {
  // Each reading is bounded by the monotonic clock read around it, never by
  // a fixed figure: a loaded machine may pause the test anywhere.
  uint64_t before = VClock::MonotonicMs();
  VStopwatch watch;
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // no processor time spent
  double elapsed = watch.Elapsed();
  EXPECT_GE(elapsed, 120.0);
  EXPECT_LE(elapsed, static_cast<double>(VClock::MonotonicMs() - before));

  before = VClock::MonotonicMs();
  watch.Start();
  elapsed = watch.Elapsed();
  EXPECT_GE(elapsed, 0.0);
  EXPECT_LE(elapsed, static_cast<double>(VClock::MonotonicMs() - before));
}

}  // namespace
