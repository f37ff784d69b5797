/*
 * Tests VParameterList's framed image: the list name as a text, a count, then per item a kind
 * number, a name, and a value whose form the kind selects. Kind 1 is a long, 2 an unsigned long, 3
 * a text, 4 a date, and 0 has no value. Get fills the list from a whole image. A zero length
 * leaves the list as it was, and a malformed image throws while the list keeps its name and gains
 * no items. Typed access, out-of-range indexes and removal are also covered.
 */
#include "wire/VParameterList.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "support/RecordStream.h"
#include "wire/VByteBuffer.h"
#include "net/VIOException.h"

TEST(VParameterList, GoldenImageOfTheExample) {
  VParameterList list("abc");
  list.Add(VParameter(7, "x"));
  RecordStream io;
  ASSERT_EQ(list.Put(io), 0u);
  Bytes image = ImageWriter().Text("abc").Long(1).Long(1).Text("x").Long(7).GetBytes();
  // Name text 4+3, count 4, kind 4, item name 4+1 and the long 4 make 24 bytes.
  ASSERT_EQ(image.size(), 24u);
  EXPECT_EQ(io.Sent(), Framed(image));
}

TEST(VParameterList, EveryKindRoundTrips) {
  VParameterList list("Отчёт");
  list.Add(VParameter(-7, "long"));
  // 0xFFFFFFFE is stored as four bytes, so its image is the long -2, which GetLong2 returns after
  // reading.
  list.Add(VParameter(uint32_t{0xFFFFFFFE}, "long2"));
  list.Add(VParameter("текст", "string"));
  list.Add(VParameter(MakeDate(2026, 12, 14, 1, 2, 3, 4), "date"));
  list.Add(VParameter());

  RecordStream io;
  ASSERT_EQ(list.Put(io), 0u);
  Bytes image = ImageWriter()
                    .Text("Отчёт")
                    .Long(5)
                    .Long(1)
                    .Text("long")
                    .Long(-7)
                    .Long(2)
                    .Text("long2")
                    .Long(-2)
                    .Long(3)
                    .Text("string")
                    .Text("текст")
                    .Long(4)
                    .Text("date")
                    .Date(2026, 12, 14, 1, 2, 3, 4)
                    .Long(0)
                    .Text("")
                    .GetBytes();
  EXPECT_EQ(io.Sent(), Framed(image));

  io.Loop();
  VParameterList back;
  ASSERT_EQ(back.Get(io), 0u);
  EXPECT_EQ(back.GetName(), "Отчёт");
  ASSERT_EQ(back.GetCount(), 5);
  EXPECT_EQ(back.GetAt(0).GetLong(), -7);
  EXPECT_EQ(back.GetAt(1).GetLong2(), -2);
  EXPECT_STREQ(back.GetAt(2).GetString(), "текст");
  TIMESTAMP_STRUCT date{};
  back.GetAt(3).GetDate(date);
  EXPECT_TRUE(SameDate(date, MakeDate(2026, 12, 14, 1, 2, 3, 4)));
  EXPECT_EQ(back.GetAt(4).GetKind(), VParameter::kNone);
  // An accessor of the wrong kind gives null or 0 rather than failing.
  EXPECT_EQ(back.GetAt(0).GetString(), nullptr);
  EXPECT_EQ(back.GetAt(2).GetLong(), 0);
}

TEST(VParameterList, TypedAccessAndRemoval) {
  VParameterList list;
  list.Add(VParameter(1, "a"));
  list.Add(VParameter("s", "b"));
  VParameter out("keep", "out");
  // GetTyped fails for index 5 and -1 without touching out. For a valid index of another kind, it
  // copies the item into out before returning false.
  EXPECT_FALSE(list.GetTyped(5, out, VParameter::kLong));
  EXPECT_STREQ(out.GetString(), "keep");
  EXPECT_FALSE(list.GetTyped(-1, out, VParameter::kLong));
  EXPECT_FALSE(list.GetTyped(1, out, VParameter::kLong));
  EXPECT_EQ(out.GetName(), "b");  // filled although the kind differs
  EXPECT_TRUE(list.GetTyped(0, out, VParameter::kLong));
  // GetAt past the end yields an item of kind kNone, and RemoveAt past the end reports false.
  EXPECT_EQ(list.GetAt(9).GetKind(), VParameter::kNone);
  EXPECT_FALSE(list.RemoveAt(2));
  EXPECT_TRUE(list.RemoveAt(0));
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetAt(0).GetName(), "b");
}

TEST(VParameterList, UnknownKindWritesKindAndNameAndReportsFalse) {
  VByteBuffer buffer;
  // An item of kind 0 writes its kind and empty name, then returns false since it has no value
  // form.
  EXPECT_FALSE(VParameter().WriteTo(buffer));
  EXPECT_EQ(Bytes(buffer.GetData(), buffer.GetData() + buffer.GetLength()), ImageWriter().Long(0).Text("").GetBytes());

  // A list holding an item of unknown kind keeps it and reads on.
  Bytes image = ImageWriter().Text("").Long(2).Long(9).Text("odd").Long(1).Text("n").Long(3).GetBytes();
  RecordStream io(Framed(image));
  VParameterList list;
  // Kind 9 is kept as read with no value bytes taken, so the next item starts right after its name
  // "odd".
  ASSERT_EQ(list.Get(io), 0u);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetAt(0).GetKind(), 9);
  EXPECT_EQ(list.GetAt(1).GetLong(), 3);
}

TEST(VParameterList, LengthZeroLeavesTheListUnchanged) {
  VParameterList list("kept");
  list.Add(VParameter(1, "a"));
  // An unframed Long(0) is a zero-length frame: Get returns 0 and keeps both the name and the
  // item.
  RecordStream io(ImageWriter().Long(0).GetBytes());
  ASSERT_EQ(list.Get(io), 0u);
  EXPECT_EQ(list.GetName(), "kept");
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(VParameterList, MalformedImagesAreRefusedWithoutHugeAllocations) {
  struct Case {
    const char* name;
    Bytes image;
  } cases[] = {
      {"count would overflow", ImageWriter().Text("n").Long(INT32_MAX).GetBytes()},
      {"negative count", ImageWriter().Text("n").Long(-1).GetBytes()},
      {"count beyond the image", ImageWriter().Text("n").Long(3).Long(1).Text("a").Long(1).GetBytes()},
      {"name length past the end", ImageWriter().Long(100).Raw("abc").GetBytes()},
      {"string value cut", ImageWriter().Text("").Long(1).Long(3).Text("s").Long(50).Raw("x").GetBytes()},
      {"date value cut", ImageWriter().Text("").Long(1).Long(4).Text("d").Raw("0123456789").GetBytes()},
  };
  // Each case throws VIOException. A count of INT32_MAX, a negative count, or one larger than the
  // bytes left is refused like a cut value.
  for (const Case& c : cases) {
    RecordStream io(Framed(c.image));
    VParameterList list("before");
    EXPECT_THROW(list.Get(io), VIOException) << c.name;
    EXPECT_EQ(list.GetName(), "before") << c.name;
    EXPECT_EQ(list.GetCount(), 0) << c.name;
  }
}

TEST(VParameterList, FuzzedImagesAreReadOrRefusedCleanly) {
  VParameterList list("fuzz");
  list.Add(VParameter(1, "a"));
  list.Add(VParameter(uint32_t{2}, "b"));
  list.Add(VParameter("text", "c"));
  list.Add(VParameter(MakeDate(2026, 1, 2, 3, 4, 5, 6), "d"));
  VByteBuffer buffer;
  list.WriteTo(buffer);
  Bytes image(buffer.GetData(), buffer.GetData() + buffer.GetLength());

  ImageMutator mutator(7);
  for (int i = 0; i < 3000; ++i) {
    RecordStream io(Framed(mutator.Mutate(image)));
    VParameterList back;
    try {
      EXPECT_EQ(back.Get(io), 0u);
      // A successful read cannot hold more items than the four encoded plus one per 8 bytes of
      // image. Eight bytes is the least an item takes: kind 4 plus an empty name's length 4.
      EXPECT_LE(back.GetCount(), 4 + static_cast<int32_t>(image.size()) / 8);
    } catch (const VIOException&) {
      // A throw leaves the new list empty.
      EXPECT_EQ(back.GetCount(), 0);
    }
  }
}
