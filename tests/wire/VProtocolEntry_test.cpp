/*
 * Checks the 347-byte raw image of a protocol entry. A new entry is all zeros, and each field sits
 * at a fixed offset. SetText keeps at most 254 characters and empties the text on null.
 */
#include "wire/VProtocolEntry.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "wire/VFixedText.h"

TEST(VProtocolEntry, GoldenImageOfDistinctValues) {
  VProtocolEntry entry;
  EXPECT_EQ(BytesOf(entry), Bytes(347, 0));

  entry.EventId = 65537;
  entry.EventDate = MakeDate(2025, 2, 28, 17, 45, 1, 500);
  entry.hUser = 5;
  entry.VURL.SetFolderDocument(VFolderHandle(3), VDocumentHandle(99), 0);
  entry.SetText("Документ изменён");
  entry.OperationID = 212;

  GoldenImage expected(347);
  expected.Long(0, 65537).Date(4, 2025, 2, 28, 17, 45, 1, 500).Long(20, 5).Text(24, "P3-D99");
  // The message text field runs from 88 for 255 bytes, so the operation id sits at 343, right
  // after it.
  expected.Text(88, "Документ изменён").Long(343, 212);
  EXPECT_EQ(BytesOf(entry), expected.GetBytes());
}

TEST(VProtocolEntry, TextKeeps254Characters) {
  VProtocolEntry entry;
  entry.SetText(std::string(300, 'q').c_str());
  EXPECT_EQ(VFixedText::Get(entry.MsgText), std::string(254, 'q'));
  entry.SetText(nullptr);
  EXPECT_EQ(VFixedText::Get(entry.MsgText), "");
}
