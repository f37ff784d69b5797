#include "commands/VCommandTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/RecordStream.h"
#include "wire/VServerInfoReply.h"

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

// The replies that carry no status word in front, and the form each answers
// when its command fails: an empty handle list (201), an empty record image
// (its byte count 4, then count 0: 234, 242), the information record as
// built with nothing filled in (402), a zeroed traffic record (706), an
// empty text (807), nothing (805, 806).
TEST(VCommandTable, OnlyRepliesWithoutAStatusWordHaveAnEmptyFormAndItHasTheirShape) {
  std::vector<unsigned char> info(sizeof(VServerInfoReply));
  const VServerInfoReply blank;
  std::memcpy(info.data(), &blank, sizeof blank);
  const std::vector<unsigned char> image{4, 0, 0, 0, 0, 0, 0, 0};
  const std::map<int32_t, std::vector<unsigned char>> forms{
      {201, std::vector<unsigned char>(4, 0)}, {234, image}, {242, image}, {402, info},
      {706, std::vector<unsigned char>(48, 0)}, {805, {}}, {806, {}}, {807, std::vector<unsigned char>(4, 0)}};
  std::set<int32_t> withForm;
  for (size_t i = 0; i < VCommandTable::GetCount(); ++i) {
    const VCommandEntry& entry = VCommandTable::GetAt(i);
    if (entry.emptyReply == nullptr) continue;
    withForm.insert(entry.code);
    if (forms.count(entry.code) == 0) continue;
    RecordStream stream;
    entry.emptyReply(stream);
    EXPECT_EQ(stream.Sent(), forms.at(entry.code)) << entry.code;
  }
  EXPECT_EQ(withForm, (std::set<int32_t>{201, 234, 242, 402, 706, 805, 806, 807}));
}
