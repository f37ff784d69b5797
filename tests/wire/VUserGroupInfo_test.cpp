/*
 * Checks the 2092-byte user/group record: its defaults, each field's offset, reading it back, and
 * the administrator test on Type.
 */
#include "wire/VUserGroupInfo.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "wire/VFixedText.h"

TEST(VUserGroupInfo, NewRecordHasNoFoldersAndZeroReservedBytes) {
  VUserGroupInfo info;
  GoldenImage expected(2092);
  // The three folder handles default to -1; every other byte, reserved ones included, is 0.
  expected.Long(520, -1).Long(524, -1).Long(528, -1);
  EXPECT_EQ(BytesOf(info), expected.GetBytes());
}

TEST(VUserGroupInfo, GoldenImageOfDistinctValues) {
  VUserGroupInfo info;
  info.hUG = 1001;
  VFixedText::Set(info.Name, "ivanov");
  VFixedText::Set(info.Password, "секрет");
  info.hSecurity = 17;
  info.hWorkingFolder = VFolderHandle(300);
  info.hSearchFolder = VFolderHandle(301);
  info.hRecentListFolder = VFolderHandle(0);
  info.AsGroup = 1;
  info.Type = 0x11;
  info.Priority = 2;
  info.MaxLoginCount = 3;
  info.MemberCount = 4;
  info.Predefined = 5;
  VFixedText::Set(info.FullName, "Иванов Иван");
  VFixedText::Set(info.Descr, "бухгалтерия");
  VFixedText::Set(info.EMail, "ivanov@example.org");
  VFixedText::Set(info.VelkorMail, "ivanov@velkor");
  info.ICQ = 123456789;
  VFixedText::Set(info.PagerNum, "555-01");
  VFixedText::Set(info.PagerCompanyName, "Пейджер");

  GoldenImage expected(2092);
  expected.Long(0, 1001).Text(4, "ivanov").Text(259, "секрет").Long(516, 17).Long(520, 300).Long(524, 301);
  expected.Long(528, 0).Long(532, 1).Long(536, 0x11).Long(540, 2).Long(544, 3).Long(548, 4).Long(552, 5);
  expected.Text(556, "Иванов Иван").Text(811, "бухгалтерия").Text(1066, "ivanov@example.org");
  // PagerCompanyName ends at 2089, and bytes 2090 and 2091 stay zero.
  expected.Text(1321, "ivanov@velkor").Long(1576, 123456789).Text(1580, "555-01").Text(1835, "Пейджер");
  EXPECT_EQ(BytesOf(info), expected.GetBytes());

  auto back = FromBytes<VUserGroupInfo>(expected.GetBytes());
  EXPECT_EQ(back.hWorkingFolder.GetValue(), 300);
  // Folder handle 0 reads back as the root.
  EXPECT_TRUE(back.hRecentListFolder.IsRoot());
  EXPECT_EQ(VFixedText::Get(back.PagerCompanyName), "Пейджер");
}

TEST(VUserGroupInfo, AdministratorIsTypeBitZero) {
  // Bit 0 of Type decides it: 0x10 is not an administrator type, 0x11 is.
  EXPECT_FALSE(VUserGroupInfo::IsAdministratorType(0x10));
  EXPECT_TRUE(VUserGroupInfo::IsAdministratorType(0x11));
}
