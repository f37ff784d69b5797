#include "wire/VSubVersionNode.h"

#include <gtest/gtest.h>

#include <string>

#include "GoldenImage.h"

TEST(VSubVersionNode, GoldenImageAndTheCommentCut) {
  EXPECT_EQ(BytesOf(VSubVersionNode()), Bytes(263, 0));

  // "правка 2" in Windows-1251, as the records carry it.
  const std::string comment = "\xEF\xF0\xE0\xE2\xEA\xE0 2";
  GoldenImage expected(263);
  expected.Long(0, 0x01020304).Long(4, -7).Text(8, comment);
  EXPECT_EQ(BytesOf(VSubVersionNode(0x01020304, -7, comment)), expected.GetBytes());

  // 300 characters keep 254 and the terminator; the last byte stays 0.
  const std::string longComment(300, 'x');
  GoldenImage cut(263);
  cut.Long(0, 1).Long(4, 2).Fill(8, 254, 'x');
  EXPECT_EQ(BytesOf(VSubVersionNode(1, 2, longComment)), cut.GetBytes());
}
