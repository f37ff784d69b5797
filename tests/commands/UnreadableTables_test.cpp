// A table the database cannot read, through the command dispatch on both
// databases: every command that reads it answers error 1 (the database
// failure), never "not found" or "access denied"; the session answers the
// next command; and once the table is back the same command succeeds, so
// nothing of the failed read was kept as the truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cache/VSecurityCache.h"
#include "store/VServerMemoryCache.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "support/RequestBytes.h"
#include "wire/VReconciliation.h"

namespace {

constexpr int32_t kUser = 100;
constexpr int32_t kGroup = 200;
constexpr int32_t kFolder = 300;
constexpr int32_t kDocument = 400;

// A command that reads `table`. A success starts its reply with status 1
// (242 sends its array alone: a count of 1 here).
struct Case {
  const char* table;
  int32_t code;
  std::vector<unsigned char> request;
};

class UnreadableTables : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
            std::to_string(kUser) + ",'Иванов','',0,0,0)");
    h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
            std::to_string(kGroup) + ",'Бухгалтерия','',0,1,0)");
    h->Exec("INSERT INTO UserGroupStruct (hGroup,hUserGroup) VALUES (" + std::to_string(kGroup) + "," +
            std::to_string(kUser) + ")");
    h->Exec("INSERT INTO FolderInfo (hFolder,hParentFolder,Name,Type,hSecurity) VALUES (" + std::to_string(kFolder) +
            ",0,'Отчёты',0,0)");
    h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (0," + std::to_string(kFolder) + ",0)");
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

  std::unique_ptr<CommandHarness> h;
};

TEST_P(UnreadableTables, EveryCommandThatReadsAnUnreadableTableAnswersTheDatabaseFailure) {
  using R = RequestBytes;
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
      {"FolderInfo", 106, R().Int(0)},
      {"FolderInfo", 107, R().Int(kFolder)},
      {"FolderInfo", 242, R().Int(kFolder)},
      {"FolderStruct", 106, R().Int(0)},
      {"DocStruct", 242, R().Int(kFolder)},
      {"DocumentInfo", 202, R().Int(kDocument).Int(0)},
      {"DocumentInfo", 224, R().Int(kDocument)},
      {"DocumentInfo", 242, R().Int(kFolder)},
      {"SubVersion", 202, R().Int(kDocument).Int(0)},
      {"SubVersion", 224, R().Int(kDocument)},
      {"UserGroupInfo", 300, R().Int(kUser)},
      {"UserGroupInfo", 301, R().Int(kUser)},
      {"UserGroupInfo", 302, R().Int(kGroup)},
      {"UserGroupInfo", 311, R()},
      {"UserGroupInfo", 312, R().Text("Иванов")},
      {"UserGroupStruct", 302, R().Int(kGroup)},
      {"UserGroupStruct", 311, R()},
      {"FolderInfo", 902, R().Text("Отч*").Int(0).Int(0)},
      {"FolderWorkingDir", 111, R().Int(kFolder)},
      {"FolderSynchroTime", 112, R().Int(kFolder)},
      {"SubVersion", 116, R().Int(kFolder).Text("")},
      {"DocumentInfo", 244, R().Bytes(noKey, sizeof noKey).Int(1).Text("7")},
      {"Reconciliations", 247, resolution},
      {"Reconciliations", 248, R().Bytes(documentKey, sizeof documentKey)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.code));
    ForgetEverything();
    h->Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO Unreadable");
    h->Run(c.code, c.request);
    const auto failed = Answer();
    h->Exec(std::string("ALTER TABLE Unreadable RENAME TO ") + c.table);
    EXPECT_EQ(failed.first, 4);
    EXPECT_EQ(failed.second, 1);
    EXPECT_FALSE(h->Stopped());
    h->Run(0);
    EXPECT_EQ(h->Reply().Int(), 1) << "the session answers the next command";
    // What failed was not kept: with the table back, the same command reads it.
    h->Run(c.code, c.request);
    EXPECT_EQ(Answer().first, c.code == 242 ? 224 : 1) << "242: its array's byte count comes first";
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, UnreadableTables, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
