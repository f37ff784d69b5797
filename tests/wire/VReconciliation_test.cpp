/*
 * Checks a reconciliation record's stream form: a 64-byte key, a length-prefixed text, a date and
 * a second key, sent as one framed image that reads back equal. A received key with no terminator
 * is cut to 63 characters. An image whose text length runs past its end throws, and the record is
 * left as it was.
 */
#include "wire/VReconciliation.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "support/RecordStream.h"
#include "net/VIOException.h"

TEST(VReconciliation, GoldenImageRoundTrips) {
  VReconciliation rec;
  rec.DocumentKey.SetDocument(VDocumentHandle(12), 0);
  rec.RecText = "abc";
  rec.DT = MakeDate(2026, 7, 8, 9, 10, 11, 12);
  rec.UserKey.SetUser(5);

  RecordStream io;
  ASSERT_EQ(rec.Put(io), 0u);
  Bytes image = ImageWriter().Key("D12").Text("abc").Date(2026, 7, 8, 9, 10, 11, 12).Key("U5").GetBytes();
  ASSERT_EQ(image.size(), 151u);  // 64 + 4 + 3 + 16 + 64
  EXPECT_EQ(io.Sent(), Framed(image));

  // Loop turns what was sent into input, so Get reads back the same framed image.
  io.Loop();
  VReconciliation back;
  ASSERT_EQ(back.Get(io), 0u);
  EXPECT_TRUE(back.DocumentKey == "D12");
  EXPECT_EQ(back.RecText, "abc");
  EXPECT_TRUE(SameDate(back.DT, rec.DT));
  EXPECT_TRUE(back.UserKey == "U5");
}

TEST(VReconciliation, ReceivedKeysWithoutTerminatorAreCutAndMalformedImagesRefused) {
  Bytes image = ImageWriter().Raw(std::string(64, 'D')).Text("").Date(1, 1, 1, 1, 1, 1, 1).Key("U1").GetBytes();
  RecordStream io(Framed(image));
  VReconciliation rec;
  ASSERT_EQ(rec.Get(io), 0u);
  EXPECT_EQ(std::string(rec.DocumentKey.GetText()), std::string(63, 'D'));
  // The last of the 64 bytes is forced to the terminator, which cuts the 64 'D's to 63.
  EXPECT_EQ(rec.DocumentKey.RawBytes()[63], '\0');

  // The text's length runs past the end of the image.
  Bytes bad = ImageWriter().Key("D1").Long(500).Raw("xy").GetBytes();
  RecordStream badIo(Framed(bad));
  VReconciliation untouched;
  EXPECT_THROW(untouched.Get(badIo), VIOException);
  // Get assigns nothing when the image is malformed, so even the key, which comes first, stays
  // invalid.
  EXPECT_FALSE(untouched.DocumentKey.IsValid());
}
