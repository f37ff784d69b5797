/*
 * Pins the fixed 272-byte image a ShortUserGroupInfo builds from a VUserGroupInfo. It checks which
 * fields are copied and at which offsets, when the display name falls back to the login name, and
 * how an unterminated full name is cut to fit its field.
 */
#include "wire/ShortUserGroupInfo.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "wire/VFixedText.h"

TEST(ShortUserGroupInfo, GoldenImageOfAnAssignedGroup) {
  VUserGroupInfo group;
  group.hUG = 2;
  VFixedText::Set(group.Name, "all");
  VFixedText::Set(group.FullName, "Все пользователи");
  group.AsGroup = 1;
  group.MemberCount = 40;
  group.Predefined = 1;
  group.Type = 0x11;  // not part of the short entry

  ShortUserGroupInfo entry(group);
  GoldenImage expected(272);
  // Layout: the handle is at 0 and a display text runs from 4 up to 260. AsGroup, MemberCount and
  // Predefined follow as 4-byte values at 260, 264 and 268, ending at 272. The login name "all"
  // appears nowhere, because a full name is set.
  expected.Long(0, 2).Text(4, "Все пользователи").Long(260, 1).Long(264, 40).Long(268, 1);
  EXPECT_EQ(BytesOf(entry), expected.GetBytes());
  // A default entry is 272 zero bytes.
  EXPECT_EQ(BytesOf(ShortUserGroupInfo()), Bytes(272, 0));
}

TEST(ShortUserGroupInfo, DisplayNameFallsBackToTheLoginName) {
  struct Case {
    const char* fullName;
    std::string shown;
  } cases[] = {
      {"", "petrov"},
      {" ", "petrov"},
      {"  ", "  "},
      {"Петров П.", "Петров П."},
  };
  // Only an empty full name or a single space falls back to the login name. Two spaces are kept as
  // given, so the rule is not a general blank test.
  for (const Case& c : cases) {
    VUserGroupInfo user;
    VFixedText::Set(user.Name, "petrov");
    VFixedText::Set(user.FullName, c.fullName);
    EXPECT_EQ(VFixedText::Get(ShortUserGroupInfo(user).DisplayName), c.shown) << '"' << c.fullName << '"';
  }
}

TEST(ShortUserGroupInfo, DisplayNameKeeps254Characters) {
  VUserGroupInfo user;
  std::memset(user.FullName, 'z', sizeof user.FullName);  // unterminated, as a peer may send it
  ShortUserGroupInfo entry(user);
  // With no terminator in FullName, DisplayName still holds exactly 254 characters and a NUL at
  // index 254.
  EXPECT_EQ(VFixedText::Get(entry.DisplayName), std::string(254, 'z'));
  EXPECT_EQ(entry.DisplayName[254], '\0');
}
