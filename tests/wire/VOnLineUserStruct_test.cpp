/*
 * Pins the 566-byte image of VOnLineUserStruct, all zero when new. It holds the user handle, a
 * display text from 4 to 259, then state, CPS and transport as 4-byte values, and a peer address
 * text from 271 to 526. Eight 2-byte local time parts and six 4-byte numbers follow.
 */
#include "wire/VOnLineUserStruct.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "wire/VFixedText.h"

TEST(VOnLineUserStruct, GoldenImageOfDistinctValues) {
  VOnLineUserStruct session;
  EXPECT_EQ(BytesOf(session), Bytes(566, 0));

  session.hUser = 77;
  VFixedText::Set(session.DisplayName, "Сидоров");
  session.SessionState = VOnLineUserStruct::kStateAlive;
  session.CPS = 12;
  session.TransportKind = VOnLineUserStruct::kTransportSocket;
  VFixedText::Set(session.PeerAddress, "10.0.0.5:50123(WS-12)");
  session.ConnectTime = VLocalTime{2026, 12, 1, 14, 5, 6, 7, 890};
  session.ThreadId = 0x1234;
  session.Language = 1;
  session.ClientVersion = 300;
  session.LoginValue = -9;
  session.MessageCount = 3;
  session.Account = 1000000;

  GoldenImage expected(566);
  // kStateAlive is stored as 3 and kTransportSocket as 1.
  expected.Long(0, 77).Text(4, "Сидоров").Long(259, 3).Long(263, 12).Long(267, 1);
  expected.Text(271, "10.0.0.5:50123(WS-12)");
  // Each local time part takes two bytes, from 526 up to 542.
  expected.Word(526, 2026).Word(528, 12).Word(530, 1).Word(532, 14).Word(534, 5).Word(536, 6).Word(538, 7);
  expected.Word(540, 890);
  expected.Long(542, 0x1234).Long(546, 1).Long(550, 300).Long(554, -9).Long(558, 3).Long(562, 1000000);
  EXPECT_EQ(BytesOf(session), expected.GetBytes());
}
