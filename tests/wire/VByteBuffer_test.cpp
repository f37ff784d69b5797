/*
 * Tests VByteBuffer, a growable byte image with a position. GetSize is the image size, GetLength
 * the position (bytes written or read so far) and GetRemaining what lies past it. The tests cover
 * how the size follows writes, Reserve versus Resize versus Reset, and the image form of longs,
 * strings, dates and keys. A failed read leaves both its target and the position untouched.
 * IsMalformed tells a field that merely ended early from one whose declared length cannot fit.
 * Strings read from a stream's image report an inner NUL back to that stream.
 */
#include "wire/VByteBuffer.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "base/ErrorCodes.h"
#include "net/VIO.h"
#include "support/RecordStream.h"
#include "wire/VURL.h"

namespace {

// A buffer holding exactly these bytes, position 0, as a received image.
void Load(VByteBuffer& buffer, const Bytes& bytes) {
  // Reset(n) makes the image n bytes long with the position at 0, so every copied byte is unread.
  // memcpy is skipped for an empty image, where GetData can be null, as a new buffer's is below.
  ASSERT_TRUE(buffer.Reset(static_cast<int32_t>(bytes.size())));
  if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
}

}  // namespace

TEST(VByteBuffer, GrowsToExactlyWhatIsWritten) {
  // A buffer built with 216 bytes already has that size, so writing 10 bytes moves only the
  // position. An empty buffer grows to exactly the 300 bytes written.
  VByteBuffer sized(216);
  char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_TRUE(sized.Write(ten, 10));
  EXPECT_EQ(sized.GetSize(), 216);
  EXPECT_EQ(sized.GetLength(), 10);

  VByteBuffer empty;
  EXPECT_EQ(empty.GetData(), nullptr);
  char block[300] = {};
  EXPECT_TRUE(empty.Write(block, 300));
  EXPECT_EQ(empty.GetSize(), 300);
  EXPECT_EQ(empty.GetLength(), 300);

  // Negative counts are refused and leave the size as it was.
  EXPECT_FALSE(empty.Write(block, -1));
  EXPECT_FALSE(empty.Reset(-5));
  EXPECT_EQ(empty.GetSize(), 300);
}

// The block beneath grows ahead of the image (Reserve, or doubling as it
// is written), yet a reader sees exactly the bytes written, each where it
// was written, whatever room was set aside.
TEST(VByteBuffer, RoomSetAsideIsNoPartOfTheImage) {
  VByteBuffer buffer;
  EXPECT_TRUE(buffer.Reserve(64));
  EXPECT_EQ(buffer.GetSize(), 0);
  EXPECT_EQ(buffer.GetRemaining(), 0);
  for (int32_t i = 0; i < 1000; ++i) ASSERT_TRUE(buffer.WriteLong(i));
  EXPECT_EQ(buffer.GetSize(), 4000);
  EXPECT_EQ(buffer.GetLength(), 4000);
  // Reserving far more than the image changes neither its size nor its bytes, which the loop below
  // checks value by value.
  EXPECT_TRUE(buffer.Reserve(100000));
  EXPECT_EQ(buffer.GetSize(), 4000);
  int32_t value = -1;
  for (int32_t i = 0; i < 1000; ++i) {
    std::memcpy(&value, buffer.GetData() + 4 * i, 4);
    ASSERT_EQ(value, i);
  }
}

TEST(VByteBuffer, ResizeKeepsThePrefix) {
  VByteBuffer buffer;
  buffer.WriteLong(0x04030201);
  // Resize(2) keeps the first two bytes of the little-endian 0x04030201 (01 02) and pulls the
  // position back to the new end. Reset(8) then sets the position to 0 without clearing the bytes,
  // so data[0] is still 1.
  EXPECT_TRUE(buffer.Resize(2));
  EXPECT_EQ(buffer.GetSize(), 2);
  EXPECT_EQ(buffer.GetLength(), 2);
  EXPECT_EQ(buffer.GetData()[1], 2);
  EXPECT_TRUE(buffer.Reset(8));
  EXPECT_EQ(buffer.GetLength(), 0);
  EXPECT_EQ(buffer.GetData()[0], 1);
}

TEST(VByteBuffer, ValuesRoundTripInTheirImageForm) {
  VByteBuffer buffer;
  buffer.WriteLong(-2);
  // An empty string is written as a zero length alone, so reading it back must clear the "x"
  // already in the target.
  buffer.WriteString("");
  buffer.WriteString("Привет");
  buffer.WriteDate(MakeDate(2026, 12, 14, 7, 20, 0, 999));
  buffer.WriteKey(VURL("D5-V1"));
  Bytes expected =
      ImageWriter().Long(-2).Long(0).Text("Привет").Date(2026, 12, 14, 7, 20, 0, 999).Key("D5-V1").GetBytes();
  ASSERT_EQ(buffer.GetLength(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(Bytes(buffer.GetData(), buffer.GetData() + buffer.GetLength()), expected);

  VByteBuffer in;
  Load(in, expected);
  int32_t number = 0;
  std::string empty = "x", text;
  TIMESTAMP_STRUCT date{};
  VURL key;
  // Reads go in the order written, and after the key nothing remains.
  EXPECT_TRUE(in.ReadLong(number));
  EXPECT_TRUE(in.ReadString(empty));
  EXPECT_TRUE(in.ReadString(text));
  EXPECT_TRUE(in.ReadDate(date));
  EXPECT_TRUE(in.ReadKey(key));
  EXPECT_EQ(number, -2);
  EXPECT_EQ(empty, "");
  EXPECT_EQ(text, "Привет");
  EXPECT_TRUE(SameDate(date, MakeDate(2026, 12, 14, 7, 20, 0, 999)));
  EXPECT_TRUE(key == "D5-V1");
  EXPECT_EQ(in.GetRemaining(), 0);
  EXPECT_FALSE(in.IsMalformed());
}

TEST(VByteBuffer, ReadsThatDoNotFitFailWithoutMoving) {
  struct Case {
    const char* name;
    Bytes image;
    bool malformed;  // false: the image merely ended before the field
  } cases[] = {
      {"nothing left", {}, false},
      {"length cut short", {5, 0}, true},
      {"negative length", ImageWriter().Long(-1).Raw("abc").GetBytes(), true},
      {"length past the end", ImageWriter().Long(10).Raw("abc").GetBytes(), true},
      {"huge length", ImageWriter().Long(INT32_MAX).GetBytes(), true},
  };
  // Each case fails with the text unchanged and the position still 0. Only an empty image counts
  // as simply ended. A length prefix that is itself cut ({5, 0} is two bytes of a four-byte
  // length), negative, past the end or INT32_MAX marks the buffer malformed.
  for (const Case& c : cases) {
    VByteBuffer buffer;
    Load(buffer, c.image);
    std::string text = "unchanged";
    EXPECT_FALSE(buffer.ReadString(text)) << c.name;
    EXPECT_EQ(text, "unchanged") << c.name;
    EXPECT_EQ(buffer.GetLength(), 0) << c.name;
    EXPECT_EQ(buffer.IsMalformed(), c.malformed) << c.name;
  }

  VByteBuffer buffer;
  // Three bytes cannot hold a four-byte long, so ReadLong fails, keeps 77 and marks the buffer
  // malformed. A negative Read count is refused too.
  Load(buffer, {1, 2, 3});
  int32_t value = 77;
  EXPECT_FALSE(buffer.ReadLong(value));
  EXPECT_EQ(value, 77);
  EXPECT_EQ(buffer.GetLength(), 0);
  EXPECT_TRUE(buffer.IsMalformed());
  char byte = 0;
  EXPECT_FALSE(buffer.Read(&byte, -1));
}

// A text's NULs at its end are cut; one with a NUL inside is read whole and
// marks the stream its image came from, which refuses the request.
TEST(VByteBuffer, EndingNulsAreCutAndANulInsideMarksTheStreamOfTheImage) {
  VByteBuffer image;
  ASSERT_TRUE(image.WriteString(std::string("ab\0\0", 4)));
  ASSERT_TRUE(image.WriteString(std::string("x\0y", 3)));
  RecordStream io;
  // PutImage returns 0 on success. Loop turns what was sent into what io delivers, so GetImage
  // reads the same bytes back and the buffer knows io as its source.
  ASSERT_EQ(image.PutImage(io), 0u);
  io.Loop();
  VByteBuffer received;
  ASSERT_EQ(received.GetImage(io), 0u);
  std::string text;
  ASSERT_TRUE(received.ReadString(text));
  EXPECT_EQ(text, "ab");
  // Cutting ending NULs reports nothing to the stream. Only the text with a NUL inside does, and
  // TakeTextWithNul hands back ERR_INVALID_TEXT.
  EXPECT_FALSE(io.HasTextWithNul());
  ASSERT_TRUE(received.ReadString(text));
  EXPECT_EQ(text, std::string("x\0y", 3));
  EXPECT_EQ(io.TakeTextWithNul(), ERR_INVALID_TEXT);
  // An image of the server's own: cut the same way, reported to nobody.
  image.Reset(0);
  ASSERT_TRUE(image.WriteString(std::string("x\0y\0", 4)));
  VByteBuffer own;
  // Load gives a buffer with no stream behind it. The trailing NUL is cut, the inner one kept, and
  // there is nowhere to report it.
  Load(own, Bytes(image.GetData(), image.GetData() + image.GetLength()));
  ASSERT_TRUE(own.ReadString(text));
  EXPECT_EQ(text, std::string("x\0y", 3));
}
