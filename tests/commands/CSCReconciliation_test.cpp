// The resolution commands through the command dispatch on both databases:
// two users set their resolutions on one document, read and list them and
// withdraw them, the document's flag following the rows; a plain user names
// another user and sets his own; the refusals of bad records, rights and
// frozen documents; a failed commit keeps the former resolution.
#include "commands/CSCReconciliation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/VSimpleArray.h"
#include "db/VDBTransaction.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "store/VReconciliations.h"
#include "support/RequestBytes.h"
#include "wire/VReconciliation.h"

namespace {

constexpr int32_t kAdministrator = 5;
constexpr int32_t kReader = 100;  // may view only (as every user may)
constexpr int32_t kEditor = 101;  // may view and modify
constexpr int32_t kSecond = 102;  // may view and modify
// Set and List default to the key "D700" written as text, so a change to this handle must change
// those defaults too; Flag reads this handle.
constexpr int32_t kDocument = 700;
// Flag tests this bit of DocumentInfo.Type; TheFlagKeepsTheTypesOtherBits expects a document of
// type 0x20 to read 0x4020 while it has a resolution and 0x20 again after the last one is
// withdrawn.
constexpr int32_t kHasResolutions = 0x4000;

// Only the day varies, and the value-initialisation leaves seconds and fraction at zero; the first
// test reads back day 2 and hour 10 from such a date.
TIMESTAMP_STRUCT Date(int day) {
  TIMESTAMP_STRUCT date{};
  date.year = 2026;
  date.month = 3;
  date.day = static_cast<SQLUSMALLINT>(day);
  date.hour = 10;
  date.minute = 30;
  return date;
}

// An empty text is what Set sends to withdraw a resolution; user keys take the form "U101".
VReconciliation Record(const char* document, const char* user, const std::string& text, TIMESTAMP_STRUCT date) {
  VReconciliation record;
  record.DocumentKey = document;
  record.UserKey = user;
  record.RecText = text;
  record.DT = date;
  return record;
}

// Serialises the record with Put and returns the sent bytes, the body of requests 245 and 247.
std::vector<unsigned char> Bytes(const VReconciliation& record) {
  RecordStream stream;
  record.Put(stream);
  return stream.Sent();
}

// Declared before SetCommitFault so that the fault is cleared whenever the block is left,
// including by a failed assertion, and later commits in the same process go through.
struct FaultOff {
  ~FaultOff() { VDBTransaction::SetCommitFault({}); }
};

class ReconciliationCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  // Every user gets a RONV row in class 1, and only the editor and the second user get a RONRM
  // row; the reader therefore meets code 600 on 245. Each test starts logged in as the editor.
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    for (int32_t user : {kReader, kEditor, kSecond})
      h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
              std::to_string(user) + ",'Пользователь " + std::to_string(user) + "','',0,0,0)");
    for (int32_t user : {kReader, kEditor, kSecond})
      h->Exec("INSERT INTO RONV (hSecurityClass,hUserGroup,UGRight) VALUES (1," + std::to_string(user) + ",1)");
    for (int32_t user : {kEditor, kSecond})
      h->Exec("INSERT INTO RONRM (hSecurityClass,hUserGroup,UGRight) VALUES (1," + std::to_string(user) + ",1)");
    AddDocument(kDocument, "Приказ");
    h->LoginAs(kEditor);
  }
  // The type argument carries the document's bits: RefusalsChangeNothing passes 0x2 and then
  // expects 418 for that document.
  void AddDocument(int32_t document, const std::string& name, int32_t type = 0) {
    const std::string d = std::to_string(document);
    h->Exec(
        "INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,OriginalFileName,Type,hParentFolder,"
        "hSecurity) VALUES (" +
        d + ",1,'" + name + "','" + name + ".txt'," + std::to_string(type) + ",2,0)");
    h->Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (2," + d + ",0)");
    h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,SubVersionFileSize,RealFileName) VALUES (" +
            d + ",1,'',0,'" + name + ".txt')");
  }
  // The reply starts with a status; 1 is mapped to 0, and otherwise the next integer is the error
  // code returned. A failed commit, for example, gives 1.
  int32_t Run(int32_t code, const std::vector<unsigned char>& request) {
    h->Run(code, request);
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  // Command 245 sets the resolution, or withdraws it when the text is empty; the date defaults to
  // day 1.
  int32_t Set(const char* user, const std::string& text, int day = 1, const char* document = "D700") {
    return Run(245, Bytes(Record(document, user, text, Date(day))));
  }
  // The resolutions 248 lists.
  std::vector<VReconciliation> List(const char* document = "D700") {
    VURL key(document);
    RecordStream request;
    key.Put(request);
    // The request for 248 is only the document key written by Put.
    EXPECT_EQ(Run(248, request.Sent()), 0);
    RecordStream wire(h->Reply().Bytes());
    int32_t status = 0;
    // The status is skipped; Get returns 0 on success and Unread 0 shows that nothing follows the
    // array.
    wire.Get(status);
    VSimpleArray<VReconciliation> array;
    EXPECT_EQ(array.Get(wire), 0u);
    EXPECT_EQ(wire.Unread(), 0u);
    std::vector<VReconciliation> rows;
    for (int32_t i = 0; i < array.GetSize(); ++i) rows.push_back(*array.GetAt(i));
    return rows;
  }
  // Masks Type with kHasResolutions, so the document's other bits never affect the result.
  bool Flag(int32_t document = kDocument) {
    return (h->Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=" + std::to_string(document)) & kHasResolutions) !=
           0;
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(ReconciliationCommands, TwoUsersSetReadListAndWithdrawWhileTheFlagFollows) {
  EXPECT_TRUE(List().empty()) << "a document without resolutions lists none";
  EXPECT_FALSE(Flag());

  const std::string quoted = "Согласен, но 'с оговорками'";
  // The apostrophe checks that the text reaches the table and comes back without SQL quoting
  // damage.
  ASSERT_EQ(Set("U101", quoted, 2), 0);
  EXPECT_TRUE(Flag());
  // Switching users stores the next row under hUser 102, so the document now has two rows.
  h->LoginAs(kSecond);
  ASSERT_EQ(Set("U102", "Против", 3), 0);

  const auto rows = List();
  ASSERT_EQ(rows.size(), 2u);
  // The first listed row belongs to U101, the user who set first.
  EXPECT_STREQ(rows[0].UserKey.GetText(), "U101");
  EXPECT_EQ(rows[0].RecText, quoted) << "an apostrophe comes back unchanged";
  EXPECT_STREQ(rows[0].DocumentKey.GetText(), "D700");
  EXPECT_EQ(rows[0].DT.day, 2);
  EXPECT_EQ(rows[0].DT.hour, 10);
  EXPECT_EQ(rows[1].RecText, "Против");

  // A reader reads another user's resolution.
  h->LoginAs(kReader);
  // Command 247 reads a single resolution, picked by document and user; the text and date in the
  // request are left empty.
  ASSERT_EQ(Run(247, Bytes(Record("D700", "U101", "", TIMESTAMP_STRUCT{}))), 0);
  {
    RecordStream wire(h->Reply().Bytes());
    int32_t status = 0;
    wire.Get(status);
    VReconciliation read;
    EXPECT_EQ(read.Get(wire), 0u);
    EXPECT_EQ(read.RecText, quoted);
    EXPECT_STREQ(read.UserKey.GetText(), "U101");
  }
  // Code 2 means that user 100 has no resolution on the document.
  EXPECT_EQ(Run(247, Bytes(Record("D700", "U100", "", TIMESTAMP_STRUCT{}))), 2) << "no resolution of that user";

  // Set again: replaced, not added.
  h->LoginAs(kEditor);
  ASSERT_EQ(Set("U101", "Согласен", 4), 0);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM Reconciliations WHERE hDocument=700 AND hUser=101"), 1);

  // Withdrawn one by one: the flag goes with the last.
  ASSERT_EQ(Set("U101", ""), 0);
  EXPECT_EQ(List().size(), 1u);
  EXPECT_TRUE(Flag());
  h->LoginAs(kSecond);
  ASSERT_EQ(Set("U102", ""), 0);
  EXPECT_TRUE(List().empty());
  EXPECT_FALSE(Flag());
  // Five 245 records: the three sets at 124, 127 and 154 plus the two withdrawals.
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=245 AND VURL='D700'"), 5);
}

TEST_P(ReconciliationCommands, LongResolutionsAreStoredAndReadWhole) {
  // 8193 is one past 8 KiB; kMaxText is the largest length accepted, since 40000 is refused below.
  for (const size_t length : {size_t{8193}, size_t{VReconciliations::kMaxText}}) {
    std::string text;
    while (text.size() < length) text += "Agreed, 'with' remarks; ";
    text.resize(length);
    ASSERT_EQ(Set("U101", text, 2), 0) << length;
    const auto rows = List();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].RecText, text) << length;
    // The protocol row names the resolution whole too.
    EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=245 AND LENGTH(MsgText)>" +
                        std::to_string(length)),
              1)
        << length;
    // Clearing the protocol keeps the count at 1 for the second length.
    h->Exec("DELETE FROM UserActivityProtocol");
  }
}

TEST_P(ReconciliationCommands, OnlyAdministratorsSetResolutionsForOthers) {
  // A plain editor naming U102 still has the resolution stored under his own handle 101.
  ASSERT_EQ(Set("U102", "Чужая"), 0);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM Reconciliations WHERE hUser=101"), 1) << "set for the caller";
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM Reconciliations WHERE hUser=102"), 0);
  h->LoginAs(kAdministrator);
  ASSERT_EQ(Set("U102", "От имени"), 0);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM Reconciliations WHERE hUser=102"), 1);
}

TEST_P(ReconciliationCommands, TheFlagKeepsTheTypesOtherBits) {
  // 0x20 is an arbitrary other bit that must survive the flag being set and cleared.
  AddDocument(701, "Письмо", 0x20);
  ASSERT_EQ(Set("U101", "Да", 1, "D701"), 0);
  EXPECT_EQ(h->Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=701"), 0x20 | kHasResolutions);
  ASSERT_EQ(Set("U101", "", 1, "D701"), 0);
  EXPECT_EQ(h->Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=701"), 0x20);
}

TEST_P(ReconciliationCommands, RefusalsChangeNothing) {
  AddDocument(702, "Подписанный", 0x2);
  // In a class that grants nothing (everyone else may view the archive's
  // default class).
  AddDocument(703, "Закрытый");
  // Class 77 has no RONV or RONRM rows, so the reader may not view document 703.
  h->Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (77,'закрытый')");
  h->Exec("UPDATE DocumentInfo SET hSecurity=77 WHERE hDocument=703");
  TIMESTAMP_STRUCT badMonth = Date(1);
  badMonth.month = 13;
  struct Case {
    const char* what;
    int32_t user;
    int32_t code;
    std::vector<unsigned char> request;
    int32_t expected;
  };
  const Case cases[] = {
      {"no document key", kEditor, 245, Bytes(Record("", "U101", "x", Date(1))), 428},
      {"a document key without a document", kEditor, 245, Bytes(Record("F2", "U101", "x", Date(1))), 428},
      {"a text with an invalid date", kEditor, 245, Bytes(Record("D700", "U101", "x", badMonth)), 428},
      {"a text longer than is kept", kEditor, 245, Bytes(Record("D700", "U101", std::string(40000, 'a'), Date(1))),
       428},
      {"a frozen document", kEditor, 245, Bytes(Record("D702", "U101", "x", Date(1))), 418},
      {"no modify right", kReader, 245, Bytes(Record("D700", "U100", "x", Date(1))), 600},
      {"no such document", kEditor, 245, Bytes(Record("D799", "U101", "x", Date(1))), 402},
      {"247 without a user key", kReader, 247, Bytes(Record("D700", "", "", Date(1))), 428},
      {"247 without the view right", kReader, 247, Bytes(Record("D703", "U101", "", Date(1))), 600},
      {"248 with an empty key", kReader, 248, std::vector<unsigned char>(64, 0), 1100},
      {"248 without the view right", kReader, 248, RequestBytes().Bytes(VURL("D703").RawBytes(), 64), 600},
  };
  for (const Case& c : cases) {
    h->LoginAs(c.user);
    EXPECT_EQ(Run(c.code, c.request), c.expected) << c.what;
  }
  // No refusal may leave a resolution row or a 245 protocol record.
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM Reconciliations"), 0);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=245"), 0);
}

TEST_P(ReconciliationCommands, AFailedChangeKeepsTheFormerResolution) {
  ASSERT_EQ(Set("U101", "Было"), 0);
  {
    FaultOff off;
    // The fault returns true, so every commit inside the block fails.
    VDBTransaction::SetCommitFault([] { return true; });
    EXPECT_EQ(Set("U101", "Стало"), 1);
    // A withdrawal fails the same way, so the row and the flag stay.
    EXPECT_EQ(Set("U101", ""), 1);
  }
  const auto rows = List();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].RecText, "Было");
  EXPECT_TRUE(Flag());
}

// Each test runs once per backend in kBackends and is named after it.
INSTANTIATE_TEST_SUITE_P(Databases, ReconciliationCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
