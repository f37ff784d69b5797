/*
 * Pins the 610-byte image of VChangeFileRequest: all zero when new, each field at a fixed offset,
 * and read back by FromBytes. It also checks that Clear wipes everything but Key, and that texts
 * filled to their last byte are read no further than their field.
 */
#include "wire/VChangeFileRequest.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "wire/VFixedText.h"

TEST(VChangeFileRequest, NewRequestIsAllZero) {
  VChangeFileRequest request;
  EXPECT_EQ(BytesOf(request), Bytes(610, 0));
}

TEST(VChangeFileRequest, GoldenImageOfDistinctValues) {
  VChangeFileRequest request;
  request.Key.SetFolderDocument(VFolderHandle(7), VDocumentHandle(12), 3);
  VFixedText::Set(request.RealFileName, "C:\\Документы\\отчёт.doc");
  request.RealFileAttr = 0x21;
  VFixedText::Set(request.UserComment, "правка");
  request.Modified = MakeDate(2026, 12, 14, 5, 30, 59, 123456);
  request.SubVersionFileSize = 100000;
  request.BlockSize = 4096;
  request.Mode = VChangeFileRequest::kModeCopyCurrent;
  request.Reserved = 0x7F7F7F7F;

  GoldenImage expected(610);
  // Offsets: Key text at 0, RealFileName at 64, RealFileAttr at 319 and UserComment at 323. The
  // date is at 578, then size, block size, mode and reserved at 594, 598, 602 and 606.
  // kModeCopyCurrent is stored as 2, and folder 7, document 12, version 3 gives the key
  // "P7-D12-V3".
  expected.Text(0, "P7-D12-V3").Text(64, "C:\\Документы\\отчёт.doc").Long(319, 0x21).Text(323, "правка");
  expected.Date(578, 2026, 12, 14, 5, 30, 59, 123456).Long(594, 100000).Long(598, 4096).Long(602, 2);
  expected.Long(606, 0x7F7F7F7F);
  EXPECT_EQ(BytesOf(request), expected.GetBytes());

  auto back = FromBytes<VChangeFileRequest>(expected.GetBytes());
  EXPECT_TRUE(back.Key == "P7-D12-V3");
  EXPECT_EQ(int32_t{back.BlockSize}, 4096);
  EXPECT_EQ(VFixedText::Get(back.UserComment), "правка");
}

TEST(VChangeFileRequest, ClearKeepsTheKey) {
  VChangeFileRequest request;
  request.Key.SetDocument(VDocumentHandle(5), 0);
  request.BlockSize = 9;
  VFixedText::Set(request.RealFileName, "a.txt");
  // Clear zeroes the numbers and texts yet keeps Key.
  request.Clear();
  EXPECT_TRUE(request.Key == "D5");
  EXPECT_EQ(int32_t{request.BlockSize}, 0);
  EXPECT_EQ(VFixedText::Get(request.RealFileName), "");
}

TEST(VChangeFileRequest, UnterminatedTextsFromAPeerAreReadWithinTheirFields) {
  // A hostile client fills every byte with 'A': nothing reads past a field.
  auto request = FromBytes<VChangeFileRequest>(GoldenImage(610).Fill(0, 610, 'A').GetBytes());
  // Each 255-byte text field filled with 'A' reads as 254 characters and the 64-byte key as 63, so
  // each read stops one byte short of its field's end.
  EXPECT_EQ(VFixedText::Get(request.RealFileName).size(), 254u);
  EXPECT_EQ(VFixedText::Get(request.UserComment).size(), 254u);
  EXPECT_EQ(std::string(request.Key.GetText()).size(), 63u);
}
