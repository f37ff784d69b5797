// A table the database cannot read, through the command dispatch on both
// databases: every command that reads it answers error 1 (the database
// failure), never "not found" or "access denied" (those whose reply has no
// status word in front answer their empty list, the failure logged); the
// session answers the next command; and once the table is back the same
// command succeeds, so nothing of the failed read was kept as the truth.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/VSecurityCache.h"
#include "cache/VSecurityForUser.h"
#include "store/VDocumentPlacement.h"
#include "store/VSearchStruct.h"
#include "store/VServerMemoryCache.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "support/RequestBytes.h"
#include "wire/VCheckOutRequest.h"
#include "wire/VDocumentInfo.h"
#include "wire/VByteBuffer.h"
#include "wire/VFixedText.h"
#include "wire/VParameterList.h"
#include "wire/VPrincipals.h"
#include "wire/VUserGroupInfo.h"
#include "wire/VReconciliation.h"
#include "wire/VSecRights.h"
#include "wire/VSearchSet.h"
#include "wire/VTaskRequest.h"
#include "wire/ZMTReportRecords.h"

namespace {

constexpr int32_t kUser = 100;
constexpr int32_t kGroup = 200;
constexpr int32_t kOtherGroup = 201;
constexpr int32_t kFolder = 300;
constexpr int32_t kOtherFolder = 301;
constexpr int32_t kEmptyFolder = 302;
constexpr int32_t kDocument = 400;

// A command that reads `table`, and the first number of its reply once the
// table is back: status 1 for most, 4 for a refusal that has nothing to do
// with the table (a document without a signature, a file, a check-out or
// the version named, no message waiting); 201, 234 and 242 send their array alone (its byte count or
// element count first). A command that would change the archive again is
// not run again (0).
struct Case {
  const char* table;
  int32_t code;
  std::vector<unsigned char> request;
  int32_t again = 1;
};

// A document's 64-byte key.
std::vector<unsigned char> Key(const std::string& key) {
  char bytes[64] = {};
  std::strncpy(bytes, key.c_str(), sizeof bytes - 1);
  return std::vector<unsigned char>(bytes, bytes + sizeof bytes);
}

RequestBytes& Append(RequestBytes& request, const std::vector<unsigned char>& bytes) {
  return request.Bytes(bytes.data(), bytes.size());
}

// The changed card of the test's document, as 204 receives it.
std::vector<unsigned char> ChangedCard() {
  VDocumentInfo card;
  card.hDocument = VDocumentHandle(kDocument);
  card.DocumentName = "План";
  card.hParentFolder = VFolderHandle(kFolder);
  card.Created.year = 2024;
  card.Created.month = 3;
  card.Created.day = 5;
  card.Category = 3;
  return RequestBytes().Image(card);
}

// The test's document checked out, as 210 receives it.
std::vector<unsigned char> CheckOut() {
  VCheckOutRequest request;
  const std::string key = "D" + std::to_string(kDocument);
  std::strncpy(request.Key.RawBytes(), key.c_str(), 63);
  request.CheckOutDate.year = 2024;
  request.CheckOutDate.month = 4;
  request.CheckOutDate.day = 1;
  return RequestBytes().Bytes(&request, sizeof request);
}

// The record 303 receives for the test's user.
std::vector<unsigned char> ChangedUser() {
  VUserGroupInfo info;
  VFixedText::Set(info.Name, "Иванов");
  VFixedText::Set(info.FullName, "Иван Иванов");
  return RequestBytes().Int(kUser).Bytes(&info, sizeof info);
}

class UnreadableTables : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
            std::to_string(kUser) + ",'Иванов','',0,0,0)");
    h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
            std::to_string(kGroup) + ",'Бухгалтерия','',0,1,0)");
    h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
            std::to_string(kOtherGroup) + ",'Склад','',0,1,0)");
    h->Exec("INSERT INTO UserGroupStruct (hGroup,hUserGroup) VALUES (" + std::to_string(kGroup) + "," +
            std::to_string(kUser) + ")");
    h->Exec("INSERT INTO FolderInfo (hFolder,hParentFolder,Name,Type,hSecurity) VALUES (" + std::to_string(kFolder) +
            ",0,'Отчёты',0,0)");
    h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (0," + std::to_string(kFolder) + ",0)");
    h->Exec("INSERT INTO FolderInfo (hFolder,hParentFolder,Name,Type,hSecurity) VALUES (" +
            std::to_string(kOtherFolder) + ",0,'Архив',0,0)");
    h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (0," + std::to_string(kOtherFolder) + ",0)");
    h->Exec("INSERT INTO FolderInfo (hFolder,hParentFolder,Name,Type,hSecurity) VALUES (" +
            std::to_string(kEmptyFolder) + ",0,'Пустая',0,0)");
    h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (0," + std::to_string(kEmptyFolder) + ",0)");
    const std::string d = std::to_string(kDocument);
    h->Exec(
        "INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,OriginalFileName,Type,hParentFolder,"
        "hSecurity) VALUES (" +
        d + ",1,'План','План.txt',0," + std::to_string(kFolder) + ",0)");
    h->Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(kFolder) + "," + d + ",0)");
    h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,SubVersionFileSize,RealFileName) VALUES (" +
            d + ",1,'',0,'План.txt')");
    h->LoginAs(5);
  }
  // Every cached record, list and right: a command must read the database.
  void ForgetEverything() {
    h->host.objects.GetMemoryCache().ClearAll();
    h->host.objects.GetSecurityCache().ClearAll();
  }
  // The status of the last reply, and its code when it is an error.
  std::pair<int32_t, int32_t> Answer() {
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return {status, status == 4 ? reply.Int() : 0};
  }
  // That the last reply answers the database failure: error 1, or, from a
  // command whose reply has no status word in front, its empty list alone
  // (the failure logged all the same).
  void ExpectTheFailureAnswered(int32_t code) {
    const std::vector<unsigned char> noHandles(4, 0);
    const std::vector<unsigned char> noRecords{4, 0, 0, 0, 0, 0, 0, 0};
    const std::map<int32_t, std::vector<unsigned char>> emptyForms{{201, noHandles}, {234, noRecords}, {242, noRecords}};
    const auto form = emptyForms.find(code);
    if (form == emptyForms.end()) {
      EXPECT_EQ(Answer(), std::make_pair(4, 1));
      return;
    }
    EXPECT_EQ(h->Reply().Bytes(), form->second);
    bool logged = false;
    for (const auto& record : h->Logged()) logged = logged || record.number == ERR_DATABASE;
    EXPECT_TRUE(logged) << "the failure is logged";
  }
  // The answer (as Answer) to one command run while `table` cannot be read;
  // the table is back afterwards.
  std::pair<int32_t, int32_t> AnswerWhileUnreadable(const std::string& table, int32_t code,
                                                    const std::vector<unsigned char>& request) {
    h->Exec("ALTER TABLE " + table + " RENAME TO Unreadable");
    h->Run(code, request);
    const auto answer = Answer();
    h->Exec("ALTER TABLE Unreadable RENAME TO " + table);
    return answer;
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(UnreadableTables, EveryCommandThatReadsAnUnreadableTableAnswersTheDatabaseFailure) {
  using R = RequestBytes;
  R signRequest;
  Append(signRequest, Key("D" + std::to_string(kDocument))).Text("").Text("Утверждаю");
  R unsignRequest;
  Append(unsignRequest, Key("D" + std::to_string(kDocument))).Text("");
  R signatureRequest;
  Append(signatureRequest, Key("D" + std::to_string(kDocument)));
  const std::vector<unsigned char> card = ChangedCard();
  const std::vector<unsigned char> user = ChangedUser();
  // A registration number and a resolution to find once the table is back.
  h->Exec("INSERT INTO DocumentInfo (hDocument,DocumentName,hParentFolder,RegNum,Category) VALUES (401,'Номер',2,'7',1)");
  h->Exec("INSERT INTO Reconciliations (hDocument,RecText,DT,hUser) VALUES (" + std::to_string(kDocument) +
          ",'Да','2026-01-02 10:00:00',5)");
  const char noKey[64] = {};
  char documentKey[64] = {};
  std::snprintf(documentKey, sizeof documentKey, "D%d", kDocument);
  VReconciliation record;
  record.DocumentKey = documentKey;
  record.UserKey = "U5";
  RecordStream image;
  record.Put(image);
  const std::vector<unsigned char> resolution = image.Sent();
  const Case cases[] = {
      // Folders, documents and their places: reads first, then the changes.
      {"FolderInfo", 106, R().Int(0)},
      {"FolderInfo", 107, R().Int(kFolder)},
      {"FolderInfo", 201, R().Int(kFolder), 1},
      {"FolderInfo", 226, R().Int(0).Text("Отчёты")},
      {"FolderInfo", 227, R().Int(kFolder).Text("План.txt")},
      {"FolderInfo", 242, R().Int(kFolder), 224},
      {"FolderStruct", 106, R().Int(0)},
      {"DocStruct", 201, R().Int(kFolder), 1},
      {"DocStruct", 242, R().Int(kFolder), 224},
      {"DocumentInfo", 201, R().Int(kFolder), 1},
      {"DocumentInfo", 202, R().Int(kDocument).Int(0)},
      {"DocumentInfo", 224, R().Int(kDocument)},
      {"DocumentInfo", 227, R().Int(kFolder).Text("План.txt")},
      {"DocumentInfo", 237, signatureRequest, 4},
      {"DocumentInfo", 242, R().Int(kFolder), 224},
      {"SubVersion", 242, R().Int(kFolder), 224},
      {"SubVersion", 202, R().Int(kDocument).Int(0)},
      {"DocumentInfo", 234, R().Int(1).Bytes(documentKey, sizeof documentKey), 224},
      {"SubVersion", 224, R().Int(kDocument)},
      {"FolderInfo", 902, R().Text("Отч*").Int(0).Int(0)},
      {"FolderInfo", 103, R().Int(kOtherFolder).Text("Архив").Text("")},
      {"FolderInfo", 114, R().Int(kOtherFolder).Int(0)},
      {"FolderInfo", 104, R().Int(kOtherFolder).Text("Новая")},
      {"FolderInfo", 109, R().Int(kEmptyFolder).Int(kOtherFolder), 0},
      {"FolderInfo", 102, R().Int(kEmptyFolder).Int(0), 0},
      {"DocumentInfo", 204, card},
      {"UserGroupInfo", 204, card},
      {"DocumentInfo", 206, R().Int(kDocument).Int(0).Text("План")},
      {"UserGroupInfo", 235, signRequest, 0},
      {"DocumentInfo", 235, signRequest},
      {"UserGroupInfo", 236, unsignRequest, 0},
      {"DocumentInfo", 236, unsignRequest},
      {"DocumentInfo", 225, R().Int(kDocument).Int(1)},
      {"DocumentInfo", 228, R().Int(kDocument).Int(2), 4},
      {"DocumentInfo", 210, CheckOut(), 0},
      {"DocumentInfo", 209, signatureRequest, 4},
      {"DocumentInfo", 208, R().Int(kDocument).Int(kOtherFolder), 0},
      {"DocStruct", 208, R().Int(kDocument).Int(kOtherFolder), 0},
      {"DocumentInfo", 207, R().Int(kDocument).Int(kFolder).Int(kOtherFolder), 0},
      {"DocStruct", 207, R().Int(kDocument).Int(kFolder).Int(kOtherFolder), 0},
      {"DocumentInfo", 205, R().Int(kFolder).Int(kDocument), 0},
      {"DocStruct", 205, R().Int(kFolder).Int(kDocument), 0},
      {"UserGroupInfo", 203, R().Int(kDocument).Int(0), 4},
      {"UserGroupInfo", 209, signatureRequest, 4},
      // Users and groups: reads first, then the changes.
      {"UserGroupInfo", 300, R().Int(kUser)},
      {"UserGroupInfo", 301, R().Int(kUser)},
      {"UserGroupInfo", 302, R().Int(kGroup)},
      {"UserGroupInfo", 311, R()},
      {"UserGroupInfo", 312, R().Text("Иванов")},
      {"UserGroupStruct", 302, R().Int(kGroup)},
      {"UserGroupStruct", 311, R()},
      {"UserGroupInfo", 303, user},
      {"UserGroupInfo", 307, R().Int(kUser).Int(0).Int(kOtherGroup)},
      {"UserGroupInfo", 308, R().Int(kUser).Int(kOtherGroup)},
      {"UserGroupInfo", 306, R().Int(kUser).Int(kGroup).Int(kOtherGroup)},
      {"UserGroupInfo", 310, R().Int(kUser).Text("").Text("")},
      {"UserGroupInfo", 304, R().Int(kUser).Text("Петров")},
      {"UserGroupInfo", 305, R().Int(kGroup).Text("Сидоров").Int(1)},
      {"UserGroupInfo", 309, R().Int(kUser), 0},
      {"FolderInfo", 902, R().Text("Отч*").Int(0).Int(0)},
      {"SubVersion", 216, R().Int(kDocument).Int(0)},
      {"ComplicateDocuments", 220, R().Int(kDocument)},
      {"LinkedDocuments", 222, R().Int(kDocument)},
      {"LinkedDocuments", 229, R().Int(kDocument)},
      {"FolderWorkingDir", 111, R().Int(kFolder)},
      // A new folder's siblings are tested for its name only under a working
      // directory: a directory that cannot be read makes no folder.
      {"FolderWorkingDir", 104, R().Int(kOtherFolder).Text("Другая")},
      {"FolderSynchroTime", 112, R().Int(kFolder)},
      {"SubVersion", 116, R().Int(kFolder).Text("")},
      {"DocumentInfo", 244, R().Bytes(noKey, sizeof noKey).Int(1).Text("7")},
      {"Reconciliations", 247, resolution},
      {"Reconciliations", 248, R().Bytes(documentKey, sizeof documentKey)},
      // Online messages: the fetch (none waiting once the table is back)
      // and the count.
      {"OnlineMessage", 801, R(), 4},
      {"OnlineMessage", 803, R()},
  };
  size_t namedFailures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.code));
    ForgetEverything();
    AnswerWhileUnreadable(c.table, c.code, c.request);
    ExpectTheFailureAnswered(c.code);
    // A failure's record names the code that caught it, as the program's
    // own path (never the folder it was built in), and its line.
    for (const auto& record : h->Logged()) {
      if (record.type != LOG_EXCEPTION || record.sourceFile.empty()) continue;
      ++namedFailures;
      EXPECT_NE(record.sourceFile.front(), '/') << record.sourceFile;
      EXPECT_EQ(record.sourceFile.find(".."), std::string::npos) << record.sourceFile;
      EXPECT_GT(record.line, 0) << record.sourceFile;
    }
    EXPECT_FALSE(h->Stopped());
    h->Run(0);
    EXPECT_EQ(h->Reply().Int(), 1) << "the session answers the next command";
    // What failed was not kept: with the table back, the same command reads it.
    if (c.again == 0) continue;
    h->Run(c.code, c.request);
    EXPECT_EQ(Answer().first, c.again);
  }
  EXPECT_GT(namedFailures, std::size(cases) / 2) << "the failures the commands log name their source";
}

// The statistics text (807) goes out with no status in front: the counts the
// database could not give are 0, the failure is logged, and the session
// answers the next command.
TEST_P(UnreadableTables, TheStatisticsTextCountsWhatCannotBeReadAsZero) {
  AnswerWhileUnreadable("DocumentInfo", 807, RequestBytes().Int(0));
  auto reply = h->Reply();
  const std::string text = reply.String();
  EXPECT_TRUE(reply.AtEnd());
  EXPECT_EQ(text.rfind("Dokara.Сервер: '", 0), 0u) << text;
  EXPECT_NE(text.find("Всего документов: 0\r\n"), std::string::npos) << text;
  bool logged = false;
  for (const auto& record : h->Logged()) logged = logged || record.number == ERR_DATABASE;
  EXPECT_TRUE(logged);
  h->Run(0);
  EXPECT_EQ(h->Reply().Int(), 1);
}

// A right check that needs a parent folder's class while FolderInfo cannot
// be read: the command answers the failure, and once the table is back the
// same user is granted (no "no access" was kept from the failed read). The
// records themselves come from the memory cache, so only the check reads.
TEST_P(UnreadableTables, ARightCheckWhoseParentCannotBeReadAnswersTheFailureAndKeepsNothing) {
  constexpr int32_t kInner = 303;
  constexpr int32_t kInnerDocument = 404;
  h->Exec("INSERT INTO FolderInfo (hFolder,hParentFolder,Name,Type,hSecurity) VALUES (" + std::to_string(kInner) +
          "," + std::to_string(kFolder) + ",'Внутри',0,0)");
  h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (" + std::to_string(kFolder) + "," +
          std::to_string(kInner) + ",0)");
  const std::string d = std::to_string(kInnerDocument);
  h->Exec("INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,OriginalFileName,Type,hParentFolder,"
          "hSecurity) VALUES (" + d + ",1,'Смета','Смета.txt',0," + std::to_string(kInner) + ",0)");
  h->Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(kInner) + "," + d + ",0)");
  h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,SubVersionFileSize,RealFileName) VALUES (" +
          d + ",1,'',0,'Смета.txt')");
  h->LoginAs(kUser);
  using R = RequestBytes;
  const struct {
    const char* what;
    int32_t code;
    std::vector<unsigned char> request;
  } cases[] = {
      {"a folder below", 107, R().Int(kInner)},
      {"a document below", 202, R().Int(kInnerDocument).Int(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetEverything();
    h->Run(c.code, c.request);
    ASSERT_EQ(Answer().first, 1) << "the user may see it";
    h->host.objects.GetSecurityCache().ClearAll();
    const auto failed = AnswerWhileUnreadable("FolderInfo", c.code, c.request);
    EXPECT_EQ(failed, std::make_pair(4, 1));
    h->Run(c.code, c.request);
    EXPECT_EQ(Answer(), std::make_pair(1, 0)) << "granted once the table is back";
  }
}

// What a command reads after the record it answers about (the user's
// working directory of the card, its home folder's record for the folder's
// directory, a version's file statistics) cannot be read: the command
// answers the failure, never the card without its directory or empty
// statistics, and succeeds once the table is back. The document records
// come from the memory cache (a first run put them there), so only that
// later read meets the missing table.
TEST_P(UnreadableTables, AReadAfterTheRecordAnswersTheFailure) {
  using R = RequestBytes;
  R key;
  Append(key, Key("D" + std::to_string(kDocument)));
  R list;
  Append(list.Int(1), Key("D" + std::to_string(kDocument)));
  const struct {
    const char* table;
    int32_t code;
    std::vector<unsigned char> request;
  } cases[] = {
      {"DocWorkingDir", 202, R().Int(kDocument).Int(0)},
      {"DocWorkingDir", 234, list},
      {"DocWorkingDir", 242, R().Int(kFolder)},
      {"FolderInfo", 202, R().Int(kDocument).Int(0)},
      {"FolderInfo", 234, list},
      {"SubVersion", 239, key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.code));
    ForgetEverything();
    h->Run(c.code, c.request);
    ASSERT_NE(Answer().first, 4) << "it succeeds with the table";
    h->host.objects.GetMemoryCache().ClearWorkingDirs();
    h->host.objects.GetMemoryCache().m_folderInfoCache.Clear();
    AnswerWhileUnreadable(c.table, c.code, c.request);
    ExpectTheFailureAnswered(c.code);
    h->Run(c.code, c.request);
    EXPECT_NE(Answer().first, 4) << "it succeeds once the table is back";
  }
}

// A user found by name has the personal folder above the working folder
// looked up: a folder row that cannot be read answers the failure, never the
// user without a personal folder.
TEST_P(UnreadableTables, AUserWhosePersonalFolderCannotBeReadAnswersTheFailure) {
  constexpr int32_t kPersonal = 310;
  constexpr int32_t kWorking = 311;
  h->Exec("INSERT INTO FolderInfo (hFolder,hParentFolder,Name,Type,hSecurity) VALUES (" + std::to_string(kPersonal) +
          ",3,'Петров',0,0)");
  h->Exec("INSERT INTO FolderInfo (hFolder,hParentFolder,Name,Type,hSecurity) VALUES (" + std::to_string(kWorking) +
          "," + std::to_string(kPersonal) + ",'Личное',0,0)");
  h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type,hWorkingFolder) VALUES "
          "(102,'Петров','',0,0,0," + std::to_string(kWorking) + ")");
  const std::vector<unsigned char> request = RequestBytes().Text("Петров");
  ForgetEverything();
  const auto failed = AnswerWhileUnreadable("FolderInfo", 312, request);
  EXPECT_EQ(failed, std::make_pair(4, 1));
  h->Run(312, request);
  auto reply = h->Reply();
  EXPECT_EQ(reply.Int(), 1) << "found once the table is back";
  EXPECT_EQ(reply.Int(), 102);
}

// The session user's own row cannot be read while a document's type is
// changed: the command answers the failure, not "access denied".
TEST_P(UnreadableTables, AChangeThatReadsTheSessionUserAnswersTheFailure) {
  RequestBytes request;
  Append(request, Key("D" + std::to_string(kDocument))).Int(0).Int(0);
  ForgetEverything();
  h->host.objects.GetUserCache().Clear();
  const auto failed = AnswerWhileUnreadable("UserGroupInfo", 238, request);
  EXPECT_EQ(failed, std::make_pair(4, 1));
  h->Run(238, request);
  EXPECT_EQ(Answer(), std::make_pair(1, 0)) << "changed once the table is back";
}

// The commands that walk many documents (lists, reports, searches) and
// check each: a table that the load or right check of one of them reads
// cannot be read. The command answers the failure, never a list, report or
// set without that document as if it were complete (nor a task it could not
// check as one the user may not see); once the table is back the same
// command succeeds. The list's own statement does not read the table, so
// only the check meets it: the security classes for a user the checks read
// them for, the document's row for loads without a check.
TEST_P(UnreadableTables, AWalkWhoseCheckCannotReadAnswersTheFailureNotAShorterList) {
  using R = RequestBytes;
  constexpr int32_t kAdmin = 5;
  constexpr int32_t kInner = 303;
  constexpr int32_t kInnerDocument = 404;
  const std::string d = std::to_string(kDocument);
  // A folder below the test's folder, with a document a search rooted at
  // the test's folder reaches through it.
  h->Exec("INSERT INTO FolderInfo (hFolder,hParentFolder,Name,Type,hSecurity) VALUES (" + std::to_string(kInner) +
          "," + std::to_string(kFolder) + ",'Внутри',0,0)");
  h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (" + std::to_string(kFolder) + "," +
          std::to_string(kInner) + ",0)");
  h->Exec("INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,OriginalFileName,Type,hParentFolder,"
          "hSecurity) VALUES (" + std::to_string(kInnerDocument) + ",1,'План Б','План.txt',0," +
          std::to_string(kInner) + ",0)");
  h->Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(kInner) + "," +
          std::to_string(kInnerDocument) + ",0)");
  h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,SubVersionFileSize,RealFileName) VALUES (" +
          std::to_string(kInnerDocument) + ",1,'',0,'План.txt')");
  // Rows written by plain SQL lack the searches' folded copies.
  long filled = 0;
  ASSERT_TRUE(h->host.objects.GetDocumentPlacement().FillFoldedCopies(filled));
  // The document checked out by the user, and two tasks on it: one of
  // others (the user sees it through the document), due in January, and
  // one of the user's own, due in February.
  h->Exec("UPDATE SubVersion SET hKeeper=" + std::to_string(kUser) + " WHERE hDocument=" + d);
  // A folder with a class of its own.
  h->Exec("UPDATE FolderInfo SET hSecurity=1 WHERE hFolder=" + std::to_string(kEmptyFolder));
  // A card the report search takes, with a registration number.
  h->Exec("UPDATE DocumentInfo SET Category=1, RegNum='7' WHERE hDocument=" + d);
  const auto task = [&](int32_t handle, int32_t author, const char* deadline) {
    h->Exec("INSERT INTO Tasks (hTask,TaskVersion,TaskName,hTaskAuthor,TaskCreated,TaskStartTime,TaskPriority,"
            "hTaskExecutor,TaskDeadLine,TaskState,TaskModifiedTime,TaskLink) VALUES (" +
            std::to_string(handle) + ",1,'Проверить'," + std::to_string(author) +
            ",'2024-01-01 00:00:00','2024-01-01 00:00:00',1," + std::to_string(kAdmin) + ",'" + deadline +
            "',2,'2024-01-01 00:00:00','D" + d + "')");
  };
  task(1, kAdmin, "2024-01-10 00:00:00");
  task(2, kUser, "2024-02-10 00:00:00");
  std::string error;
  auto& index = h->host.objects.GetFullTextIndex();
  ASSERT_TRUE(index.Start(h->dir.Path() + "index", error)) << error;
  ASSERT_TRUE(index.IndexText("План утверждён", "D" + d + "-V1", error)) << error;
  ASSERT_TRUE(index.IndexText("План Б утверждён", "D" + std::to_string(kInnerDocument) + "-V1", error)) << error;
  ASSERT_TRUE(index.Commit(error)) << error;
  // The Administrator's set of the document, for the copy.
  VSearchSet set;
  set.Owner = kAdmin;
  set.Hits.emplace_back();
  set.Hits.back().Key = ("D" + d).c_str();
  const auto setKey = static_cast<int32_t>(h->host.objects.GetSearchSets().AddSearchSet(set));

  const auto month = [](int month) {
    TIMESTAMP_STRUCT day{};
    day.year = 2024;
    day.month = static_cast<SQLUSMALLINT>(month);
    day.day = 1;
    return day;
  };
  const auto control = [&](int from) {
    ZMTControlReportRequest request;
    request.Kind = 0;
    request.From = month(from);
    request.To = month(from + 1);
    return R().Bytes(&request, sizeof request);
  };
  ZMTReportPeriod period;
  period.From = month(1);
  period.To = month(3);
  ZMTDocumentQuery query;
  query.DocumentName = "План*";
  VSearchStruct byName;
  byName.DocumentName = "План*";
  VSearchStruct byText;
  byText.FullTextQuery = "утверждён";
  VSearchStruct rooted = byName;
  rooted.SearchRoot = VFolderHandle(kFolder);
  VSearchStruct rootedText = byText;
  rootedText.SearchRoot = VFolderHandle(kFolder);
  char folderKey[64] = {};
  std::snprintf(folderKey, sizeof folderKey, "F%d", kFolder);
  char taskKey[64] = "T1";
  const char noKey[64] = {};
  const VTaskRequest tasks;

  const struct {
    const char* what;
    const char* table;
    int32_t user;
    int32_t code;
    std::vector<unsigned char> request;
    // The user's rights on the folder the command opens, granted in the
    // cache beforehand, so only the checks of what it lists read (0: none).
    int32_t folderRights = 0;
  } cases[] = {
      {"checked-out documents", "SecurityClassInfo", kUser, 700, R().Int(kUser)},
      {"subfolders", "SecurityClassInfo", kUser, 106, R().Int(kFolder), VSecRights::kOpen},
      {"a folder's documents", "SecurityClassInfo", kUser, 201, R().Int(kFolder), VSecRights::kOpen},
      {"folders found", "SecurityClassInfo", kUser, 902, R().Text("Отч*").Int(0).Int(0)},
      {"documents found by name", "SecurityClassInfo", kUser, 906, R().Image(byName)},
      {"documents found by text", "SecurityClassInfo", kUser, 906, R().Image(byText)},
      {"the text's hit, its home folder's class", "FolderInfo", kUser, 906, R().Image(byText)},
      {"documents found below a root", "FolderInfo", kAdmin, 906, R().Image(rooted)},
      {"a document below a root, its current version", "SubVersion", kAdmin, 906, R().Image(rooted)},
      {"text found below a root", "FolderInfo", kAdmin, 906, R().Image(rootedText)},
      {"quick search", "SecurityClassInfo", kUser, 910, R().Image(byName)},
      {"a set copied into a folder", "DocumentInfo", kAdmin, 907,
       R().Int(setKey).Int(0).Int(0).Int(kOtherFolder)},
      {"the digest", "SecurityClassInfo", kUser, 908, R().Text("утверждён").Int(5)},
      {"a document found in a folder", "SecurityClassInfo", kUser, 909,
       R().Text("План*").Bytes(folderKey, sizeof folderKey).Bytes("D", 1)},
      {"distinct values", "SecurityClassInfo", kUser, 802, R().Text("DocumentName")},
      {"a registration number", "SecurityClassInfo", kUser, 244, R().Bytes(noKey, sizeof noKey).Int(1).Text("7")},
      {"objects with a class of their own", "SecurityClassInfo", kUser, 613, R().Int(0).Int(kUser).Int(0)},
      {"the task list", "SecurityClassInfo", kUser, 1003, R().Bytes(&tasks, sizeof tasks)},
      {"a task", "SecurityClassInfo", kUser, 1004, R().Bytes(taskKey, sizeof taskKey)},
      {"the control report's tasks", "SecurityClassInfo", kUser, 3000, control(1)},
      {"the control report's documents", "SecurityClassInfo", kUser, 3000, control(2)},
      {"documents with tasks", "SecurityClassInfo", kUser, 3001, R().Image(query)},
      {"execution by folders", "DocumentInfo", kUser, 3004, R().Image(period)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.table + " " + std::to_string(c.code));
    h->LoginAs(c.user);
    ForgetEverything();
    if (c.folderRights != 0)
      h->host.objects.GetSecurityCache().StoreRight(
          VSecurityForUser(VPrincipals::DEFAULT_SECURITY_CLASS, c.user, c.folderRights), 1);
    AnswerWhileUnreadable(c.table, c.code, c.request);
    ExpectTheFailureAnswered(c.code);
    // The failed read is logged where it failed; the handler adds no
    // record of its own (a second "database error" line).
    for (const auto& record : h->Logged()) {
      if (record.number != ERR_DATABASE) continue;
      EXPECT_TRUE(record.type == LOG_EXCEPTION || record.type == LOG_QUIET) << record.type << " " << record.text;
    }
    h->Run(c.code, c.request);
    EXPECT_EQ(Answer().first, 1) << "it succeeds once the table is back";
  }
  index.Disconnect();
}

// A command that checks one object's right before it acts: a check the
// database failed under answers the failure, never the refusal a user
// without the right gets once the table is back.
TEST_P(UnreadableTables, ACheckOfOneObjectThatCannotReadAnswersTheFailureNotARefusal) {
  using R = RequestBytes;
  VParameterList state;
  for (const int32_t value : {11, kDocument, 1}) state.Add(VParameter(value, "p"));
  VByteBuffer stateImage;
  state.WriteTo(stateImage);
  R noRights;
  Append(noRights, Key("D" + std::to_string(kDocument))).Int(0).Text("");
  for (int i = 0; i < VSecRights::kCount; ++i) noRights.Int(0);
  const struct {
    const char* what;
    const char* table;
    int32_t code;
    std::vector<unsigned char> request;
    std::pair<int32_t, int32_t> again;  // the answer once the table is back
  } cases[] = {
      {"a version's recognition state", "DocumentInfo", 2000,
       R().Int(stateImage.GetLength()).Bytes(stateImage.GetData(), static_cast<size_t>(stateImage.GetLength())),
       {1, 0}},
      {"a version's recognition state", "SecurityClassInfo", 2000,
       R().Int(stateImage.GetLength()).Bytes(stateImage.GetData(), static_cast<size_t>(stateImage.GetLength())),
       {1, 0}},
      {"a document's own rights", "DocumentInfo", 611, noRights, {4, ERR_ACCESS_DENIED}},
      {"a document's own rights", "SecurityClassInfo", 611, noRights, {4, ERR_ACCESS_DENIED}},
  };
  h->LoginAs(kUser);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.table + " " + std::to_string(c.code));
    ForgetEverything();
    const auto failed = AnswerWhileUnreadable(c.table, c.code, c.request);
    EXPECT_EQ(failed, std::make_pair(4, 1));
    ForgetEverything();
    h->Run(c.code, c.request);
    EXPECT_EQ(Answer(), c.again);
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, UnreadableTables, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
