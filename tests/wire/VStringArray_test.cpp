#include "wire/VStringArray.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "support/RecordStream.h"
#include "net/VIOException.h"

TEST(VStringArray, WireFormIsCountThenStrings) {
  VStringArray array;
  array.Add("ab");
  array.Add("");
  array.Add(nullptr);  // an absent item goes as the empty string
  RecordStream io;
  ASSERT_EQ(array.Put(io), 0u);
  EXPECT_EQ(io.Sent(), ImageWriter().Long(3).Text("ab").Text("").Text("").GetBytes());

  io.Loop();
  VStringArray back;
  back.Add("old");
  ASSERT_EQ(back.Get(io), 0u);
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_STREQ(back.GetAt(0), "ab");
  EXPECT_STREQ(back.GetAt(1), "");
  EXPECT_EQ(back.GetAt(5), nullptr);
}

TEST(VStringArray, CountZeroGivesAnEmptyArray) {
  RecordStream io(ImageWriter().Long(0).GetBytes());
  VStringArray array;
  array.Add("x");
  EXPECT_EQ(array.Get(io), 0u);
  EXPECT_EQ(array.GetCount(), 0);
}

TEST(VStringArray, SetSizeKeepsTheFirstItems) {
  VStringArray array;
  for (const char* text : {"a", "b", "c"}) array.Add(text);
  array.SetSize(2);
  ASSERT_EQ(array.GetCount(), 2);
  EXPECT_STREQ(array.GetAt(1), "b");
  array.SetSize(4);
  EXPECT_EQ(array.GetAt(3), nullptr);
  EXPECT_STREQ(array.GetAt(0), "a");
}

TEST(VStringArray, HostileCountsFailWithoutHugeAllocations) {
  // Negative and oversized counts are refused by the stream before anything
  // is allocated; a large count with few texts behind it fails at the first
  // missing text and keeps what arrived.
  for (int32_t count : {-1, INT32_MAX}) {
    RecordStream io(ImageWriter().Long(count).GetBytes());
    io.SetThrowMode(0);
    VStringArray array;
    EXPECT_EQ(array.Get(io), VIOERR_BUFFER_TOO_SMALL) << count;
  }
  RecordStream io(ImageWriter().Long(0x00FFFFFF).Text("one").GetBytes());
  io.SetThrowMode(0);
  VStringArray array;
  EXPECT_EQ(array.Get(io), VIOERR_CONNECTION_CLOSED);
  ASSERT_EQ(array.GetCount(), 1);
  EXPECT_STREQ(array.GetAt(0), "one");
}
