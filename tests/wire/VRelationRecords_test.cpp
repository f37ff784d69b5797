// The raw records of composite parts and document links: their golden byte
// images, field by field at the offsets clients use.
#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "wire/VComplicateDocument.h"
#include "wire/VFixedText.h"
#include "wire/VLinkedDocument.h"

TEST(VComplicateDocument, GoldenImageOfDistinctValues) {
  VComplicateDocument part;
  EXPECT_EQ(BytesOf(part), Bytes(522, 0));
  part.hMasterDocument = 0x01020304;
  part.hSlaveDocument = -2;
  VFixedText::Set(part.path, "главы\\первая");
  VFixedText::Set(part.name, "Глава.doc");
  part.types = 0x7F000001;
  GoldenImage expected(522);
  expected.Long(0, 0x01020304).Long(4, -2).Text(8, "главы\\первая").Text(263, "Глава.doc").Long(518, 0x7F000001);
  EXPECT_EQ(BytesOf(part), expected.GetBytes());
  const auto back = FromBytes<VComplicateDocument>(expected.GetBytes());
  EXPECT_EQ(VFixedText::Get(back.path), "главы\\первая");
  EXPECT_EQ(int32_t{back.types}, 0x7F000001);
}

TEST(VLinkedDocument, GoldenImageOfDistinctValues) {
  VLinkedDocument link;
  EXPECT_EQ(BytesOf(link), Bytes(267, 0));
  link.hFirstDocument = 41;
  link.hSecondDocument = 0x10203040;
  VFixedText::Set(link.comment, "см. О'Нил");
  link.types = -7;
  GoldenImage expected(267);
  expected.Long(0, 41).Long(4, 0x10203040).Text(8, "см. О'Нил").Long(263, -7);
  EXPECT_EQ(BytesOf(link), expected.GetBytes());
  // A comment that fills its field to the end is read no further.
  GoldenImage full(267);
  full.Fill(8, 255, 'x');
  EXPECT_EQ(VFixedText::Get(FromBytes<VLinkedDocument>(full.GetBytes()).comment), std::string(254, 'x'));
}
