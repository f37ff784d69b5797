/*
 * Checks the 296-byte server info reply. The name field is at 0, and two time blocks of eight
 * 2-byte words start at 255 and 280. Between them are two longs, which a new reply sets to 55 and
 * 2.
 */
#include "wire/VServerInfoReply.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "wire/VFixedText.h"

TEST(VServerInfoReply, GoldenImageOfDistinctValues) {
  VServerInfoReply reply;
  GoldenImage fresh(296);
  fresh.Long(272, 55).Long(276, 2);
  EXPECT_EQ(BytesOf(reply), fresh.GetBytes());

  VFixedText::Set(reply.ServerName, "Архив ДК");
  reply.UtcTime = VLocalTime{2026, 12, 1, 14, 5, 6, 7, 890};
  reply.LocalTime = VLocalTime{2026, 12, 1, 14, 8, 6, 7, 891};

  GoldenImage expected(296);
  expected.Text(0, "Архив ДК");
  // The UTC block starts at 255, straight after the name field, with no padding to align it.
  expected.Word(255, 2026).Word(257, 12).Word(259, 1).Word(261, 14).Word(263, 5).Word(265, 6).Word(267, 7);
  expected.Word(269, 890);
  expected.Long(272, 55).Long(276, 2);
  expected.Word(280, 2026).Word(282, 12).Word(284, 1).Word(286, 14).Word(288, 8).Word(290, 6).Word(292, 7);
  expected.Word(294, 891);
  EXPECT_EQ(BytesOf(reply), expected.GetBytes());
}
