#include "session/VProcessObjects.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/VRegistryStore.h"
#include "base/VStopwatch.h"
#include "support/TempDir.h"

namespace {

TEST(VProcessObjects, StartOpensTheSecurityKeyAndClearsTheWakeEvents) {
  TempDir dir;
  VRegistryStore::Instance().SetPath(dir.File("registry.reg"));
  IndexatorWakeEvent.Set();
  VProcessObjects::Start();
  EXPECT_TRUE(g_SecurityKey.IsOpen());
  EXPECT_TRUE(VRegistryStore::Instance().KeyExists(std::string(kServerRegistryRoot) + "Security"));
  EXPECT_FALSE(IndexatorWakeEvent.Wait(0));
  EXPECT_FALSE(RecognizerWakeEvent.Wait(0));
  VProcessObjects::Stop();
  EXPECT_FALSE(g_SecurityKey.IsOpen());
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
  VStopwatch watch;
  EXPECT_LT(watch.Elapsed(), 1000.0);  // under a second: 0 whole seconds
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // no processor time spent
  EXPECT_GE(watch.Elapsed(), 120.0);
  watch.Start();
  EXPECT_LT(watch.Elapsed(), 120.0);
}

}  // namespace
