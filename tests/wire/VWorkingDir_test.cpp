/*
 * Tests VWorkingDir as a fixed 260-byte record. It holds a 4-byte type at offset 0 and path text
 * from offset 4. SetPath cuts long input, GetPath reads an unterminated field within its bounds,
 * and Put and Get send the record as its raw bytes.
 */
#include "wire/VWorkingDir.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "support/RecordStream.h"

TEST(VWorkingDir, GoldenImageOfDistinctValues) {
  VWorkingDir dir;
  EXPECT_TRUE(dir.IsEmpty());
  // A fresh record is 260 zero bytes and counts as empty.
  EXPECT_EQ(BytesOf(dir), Bytes(260, 0));

  dir.Type = 0x0A0B0C0D;
  dir.SetPath("D:\\Работа\\проект");
  EXPECT_FALSE(dir.IsEmpty());
  EXPECT_EQ(BytesOf(dir), GoldenImage(260).Long(0, 0x0A0B0C0D).Text(4, "D:\\Работа\\проект").GetBytes());
}

TEST(VWorkingDir, LongPathsKeep254Characters) {
  VWorkingDir dir;
  // SetPath keeps only 254 of the 300 characters, and a copy keeps the same 254.
  dir.SetPath(std::string(300, 'x').c_str());
  EXPECT_EQ(dir.GetPath(), std::string(254, 'x'));
  VWorkingDir copy = dir;
  EXPECT_EQ(copy.GetPath(), std::string(254, 'x'));

  // A path that came raw from a peer without a terminator is read within the field.
  auto raw = FromBytes<VWorkingDir>(GoldenImage(260).Fill(4, 256, 'y').GetBytes());
  // The 256 'y' bytes fill the path field to offset 260 with no terminator, yet GetPath yields 255
  // of them.
  EXPECT_EQ(raw.GetPath(), std::string(255, 'y'));
}

TEST(VWorkingDir, TravelsAsItsRawBytes) {
  VWorkingDir dir;
  dir.Type = 2;
  dir.SetPath("/home/u");
  RecordStream io;
  ASSERT_EQ(dir.Put(io), 0u);
  EXPECT_EQ(io.Sent(), GoldenImage(260).Long(0, 2).Text(4, "/home/u").GetBytes());
  // Loop turns what was sent into the input that Get then reads.
  io.Loop();
  VWorkingDir back;
  ASSERT_EQ(back.Get(io), 0u);
  EXPECT_EQ(back.GetPath(), "/home/u");
}
