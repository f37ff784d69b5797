/*
 * Tests VOnlineMessage's stream image: author, addressee, date, text, priority and key in that
 * order, with no length frame. A zero date is replaced by the current time on both Put and Get.
 */
#include "wire/VOnlineMessage.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "support/RecordStream.h"

TEST(VOnlineMessage, WireOrderIsAuthorAddresseeDateTextPriorityKey) {
  VOnlineMessage message;
  message.hAuthor = 5;
  message.hAddressee = 6;
  message.SendDate = MakeDate(2026, 12, 14, 6, 0, 1, 0);
  message.SetText("Зайдите ко мне");
  message.Priority = 2;
  message.Vurl.SetDocument(VDocumentHandle(12), 0);
  RecordStream io;
  ASSERT_EQ(message.Put(io), 0u);
  EXPECT_EQ(io.Sent(), ImageWriter()
                           .Long(5)
                           .Long(6)
                           .Date(2026, 12, 14, 6, 0, 1, 0)
                           .Text("Зайдите ко мне")
                           .Long(2)
                           .Key("D12")
                           .GetBytes());

  io.Loop();
  VOnlineMessage back;
  ASSERT_EQ(back.Get(io), 0u);
  EXPECT_EQ(back.hAddressee, 6);
  EXPECT_EQ(back.GetText(), "Зайдите ко мне");
  EXPECT_TRUE(SameDate(back.SendDate, message.SendDate));
  EXPECT_TRUE(back.Vurl == "D12");
}

TEST(VOnlineMessage, ZeroDateTravelsAsNow) {
  VOnlineMessage message;
  // A new message already carries a nonzero date whose fraction is 0.
  EXPECT_NE(message.SendDate.year, 0);
  EXPECT_EQ(message.SendDate.fraction, 0u);
  message.SendDate = TIMESTAMP_STRUCT{};
  message.SetText(nullptr);  // changes nothing
  RecordStream io;
  ASSERT_EQ(message.Put(io), 0u);
  // Put writes the replacement date back into the message itself, so the year check sees it here.
  EXPECT_GE(message.SendDate.year, 2024);

  RecordStream in(ImageWriter().Long(1).Long(2).Date(0, 0, 0, 0, 0, 0, 0).Text("").Long(0).Key("").GetBytes());
  VOnlineMessage received;
  received.SendDate = TIMESTAMP_STRUCT{};
  // Reading an all-zero date replaces it in the same way, giving a real year and month.
  ASSERT_EQ(received.Get(in), 0u);
  EXPECT_GE(received.SendDate.year, 2024);
  EXPECT_GE(received.SendDate.month, 1);
}
