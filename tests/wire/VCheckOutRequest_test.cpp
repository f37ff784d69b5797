/*
 * Pins the 351-byte image of VCheckOutRequest: key text at 0, comment at 64, check-out date at 319
 * and return date at 335. Clear keeps only the key.
 */
#include "wire/VCheckOutRequest.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "wire/VFixedText.h"

TEST(VCheckOutRequest, GoldenImageOfDistinctValues) {
  VCheckOutRequest request;
  EXPECT_EQ(BytesOf(request), Bytes(351, 0));

  request.Key.SetDocument(VDocumentHandle(42), 0);
  VFixedText::Set(request.CheckOutComment, "беру на правку");
  request.CheckOutDate = MakeDate(2026, 1, 2, 3, 4, 5, 6);
  // Extreme values in every date part (year -1, all-ones fraction) must come back bit for bit.
  request.ReturnDate = MakeDate(-1, 0xFFFF, 31, 23, 59, 58, 0xFFFFFFFF);

  GoldenImage expected(351);
  expected.Text(0, "D42").Text(64, "беру на правку").Date(319, 2026, 1, 2, 3, 4, 5, 6);
  expected.Date(335, -1, 0xFFFF, 31, 23, 59, 58, 0xFFFFFFFF);
  EXPECT_EQ(BytesOf(request), expected.GetBytes());

  auto back = FromBytes<VCheckOutRequest>(expected.GetBytes());
  TIMESTAMP_STRUCT returnDate = back.ReturnDate;
  EXPECT_TRUE(SameDate(returnDate, MakeDate(-1, 0xFFFF, 31, 23, 59, 58, 0xFFFFFFFF)));
  back.Clear();
  EXPECT_TRUE(back.Key == "D42");
  EXPECT_EQ(BytesOf(back), GoldenImage(351).Text(0, "D42").GetBytes());
}
