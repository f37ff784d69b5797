/*
 * Checks a signature's stream form: the user handle, the date and the resolution text as three
 * stream values, which read back equal. With throw mode off, a stream holding only the handle
 * makes Get return the connection-closed code.
 */
#include "wire/VSignatureInfo.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "support/RecordStream.h"

TEST(VSignatureInfo, TravelsAsThreeStreamValues) {
  VSignatureInfo signature(42, MakeDate(2026, 3, 4, 5, 6, 7, 8), "Утверждаю");
  RecordStream io;
  ASSERT_EQ(signature.Put(io), 0u);
  EXPECT_EQ(io.Sent(), ImageWriter().Long(42).Date(2026, 3, 4, 5, 6, 7, 8).Text("Утверждаю").GetBytes());

  io.Loop();
  VSignatureInfo back;
  ASSERT_EQ(back.Get(io), 0u);
  EXPECT_EQ(back.hSignUser, 42);
  EXPECT_TRUE(SameDate(back.SignDate, signature.SignDate));
  EXPECT_EQ(back.SignResolution, "Утверждаю");
}

TEST(VSignatureInfo, AFailedTransferIsReportedWhenTheStreamDoesNotRaise) {
  RecordStream io(ImageWriter().Long(42).GetBytes());
  io.SetThrowMode(0);
  VSignatureInfo back;
  EXPECT_EQ(back.Get(io), VIOERR_CONNECTION_CLOSED);
}
