/*
 * Pins the 311-byte image of VDocumentFileInfo and its transfer as exactly those raw bytes through
 * Put and Get. The image holds nine 4-byte counts from 0 to 36, a presentation format text from 36
 * to 291, then five more 4-byte values.
 */
#include "wire/VDocumentFileInfo.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "support/RecordStream.h"
#include "wire/VFixedText.h"

TEST(VDocumentFileInfo, ClearedRecordIsFourteenMinusOnesAndAnEmptyFormat) {
  VDocumentFileInfo info;
  GoldenImage expected(311);
  // A new record has each of its fourteen numbers set to -1 and the format text empty, all zero
  // bytes.
  for (size_t offset : {0, 4, 8, 12, 16, 20, 24, 28, 32, 291, 295, 299, 303, 307}) expected.Long(offset, -1);
  EXPECT_EQ(BytesOf(info), expected.GetBytes());
}

TEST(VDocumentFileInfo, GoldenImageOfDistinctValues) {
  VDocumentFileInfo info;
  info.DFIPages = 1;
  info.DFIParagraphs = 2;
  info.DFIChars = 3;
  info.DFIWords = 4;
  info.DFILines = 5;
  info.DFISlides = 6;
  info.DFINotes = 7;
  info.DFIHiddenSlides = 8;
  info.DFIMultimediaClips = 9;
  VFixedText::Set(info.DFIPresentationFormat, "Экран 4:3");
  info.DFIColorNum = 0x01020304;
  info.DFIWidth = 1024;
  info.DFIHeight = 768;
  info.DFIDPI = 300;
  info.DFIBytes = -2;

  GoldenImage expected(311);
  // The nine counts set to 1 through 9 sit at offsets 0, 4, … 32.
  for (int i = 0; i < 9; ++i) expected.Long(static_cast<size_t>(4 * i), i + 1);
  expected.Text(36, "Экран 4:3").Long(291, 0x01020304).Long(295, 1024).Long(299, 768).Long(303, 300).Long(307, -2);
  EXPECT_EQ(BytesOf(info), expected.GetBytes());

  auto back = FromBytes<VDocumentFileInfo>(expected.GetBytes());
  EXPECT_EQ(int32_t{back.DFIMultimediaClips}, 9);
  EXPECT_EQ(VFixedText::Get(back.DFIPresentationFormat), "Экран 4:3");
  EXPECT_EQ(int32_t{back.DFIBytes}, -2);
}

TEST(VDocumentFileInfo, TravelsAsItsRawBytes) {
  VDocumentFileInfo info;
  info.DFIWords = 1234;
  RecordStream io;
  ASSERT_EQ(info.Put(io), 0u);
  // Put sends the record's bytes with no length frame. Get after Loop fills them back, overwriting
  // the 0 set just before.
  EXPECT_EQ(io.Sent(), BytesOf(info));
  io.Loop();
  VDocumentFileInfo back;
  back.DFIWords = 0;
  ASSERT_EQ(back.Get(io), 0u);
  EXPECT_EQ(int32_t{back.DFIWords}, 1234);
}
