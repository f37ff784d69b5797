/*
 * Checks that the traffic info struct is 48 bytes laid out as shown, each 64-bit counter with its
 * low 4 bytes first. Copying the golden bytes back gives the same struct.
 */
#include "wire/VServerTrafficInfo.h"

#include <gtest/gtest.h>

#include <cstring>

#include "wire/GoldenImage.h"

TEST(VServerTrafficInfo, GoldenImage) {
  VServerTrafficInfo info;
  info.SessionCount = 7;
  info.BytesReceived = 0x0102030405060708ull;
  info.BytesSent = 0x1112131415161718ull;
  info.SqlStatements = 123456;
  info.Commands = -2;
  info.DocumentCacheFill = 42;
  info.DocumentCacheHitRate = 99;
  info.BusyConnections = 3;

  GoldenImage golden(48);
  // Each 64-bit counter is aligned to 8, which leaves padding after SessionCount and at the end.
  golden.Long(0, 7)
      .Long(8, 0x05060708)
      .Long(12, 0x01020304)
      .Long(16, 0x15161718)
      .Long(20, 0x11121314)
      .Long(24, 123456)
      .Long(28, -2)
      .Long(32, 42)
      .Long(36, 99)
      .Long(40, 3);  // 4..7 and 44..47: padding, sent as 0
  Bytes image(sizeof info);
  std::memcpy(image.data(), &info, sizeof info);
  EXPECT_EQ(image, golden.GetBytes());

  VServerTrafficInfo back;
  std::memcpy(&back, golden.GetBytes().data(), sizeof back);
  EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
}
