#include "commands/VCommandTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// The order of the codes is checked where the table is compiled.
TEST(VCommandTable, EveryRowIsFoundByItsCode) {
  ASSERT_GT(VCommandTable::GetCount(), 0u);
  for (size_t i = 0; i < VCommandTable::GetCount(); ++i) {
    const VCommandEntry& entry = VCommandTable::GetAt(i);
    EXPECT_EQ(VCommandTable::Find(entry.code), &entry);
    EXPECT_NE(std::string(entry.handler).find("::"), std::string::npos) << entry.code;
  }
}

TEST(VCommandTable, CodesOutsideTheTableAreUnknown) {
  for (int32_t code :
       {-1, -2147483647 - 1, 4, 101, 108, 211, 213, 230, 401, 607, 614, 701, 804, 901, 903, 3005, 2147483647})
    EXPECT_EQ(VCommandTable::Find(code), nullptr) << code;
  EXPECT_STREQ(VCommandTable::Find(212)->handler, "CSCChangeDocFIle::ChangeDocumentFile");
  EXPECT_STREQ(VCommandTable::Find(3004)->handler, "CSC_ZMT::FolderExecutionReport");
}

TEST(VCommandTable, OnlyConnectionTestsServerInformationLoginAndLogoutComeBeforeLogin) {
  std::set<int32_t> beforeLogin;
  for (size_t i = 0; i < VCommandTable::GetCount(); ++i)
    if (VCommandTable::GetAt(i).access == VCommandAccess::BeforeLogin) beforeLogin.insert(VCommandTable::GetAt(i).code);
  EXPECT_EQ(beforeLogin, (std::set<int32_t>{0, 1, 2, 3, 402, 500, 501}));
}

TEST(VCommandTable, TheConnectionTestsServerInformationAndLogoutHaveHandlers) {
  for (int32_t code : {0, 1, 2, 3, 402, 501}) EXPECT_NE(VCommandTable::Find(code)->run, nullptr) << code;
}
