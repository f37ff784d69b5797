// The working-folder, synchronisation and statistics commands through the
// command dispatch on both databases: a working directory stored (trimmed,
// replaced, per user) and read back, inherited below; a subtree fetched and
// its synchronisation time recorded; a subtree's size in its unit, each
// folder counted once through links; and the refusals.
#include "commands/CSCWorkingFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sqltypes.h>

#include "cache/VSimpleArray.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "support/RequestBytes.h"
#include "wire/VDocumentInfo.h"

namespace {

using Request = RequestBytes;

constexpr int32_t kAdministrator = 5;
constexpr int32_t kStranger = 100;  // may view what every user may view, nothing else
constexpr int32_t kClosed = 913;    // in a class that grants nothing
constexpr int32_t kTop = 910;
constexpr int32_t kMiddle = 911;
constexpr int32_t kBottom = 912;

class WorkingFolderCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
            std::to_string(kStranger) + ",'Посторонний','',0,0,0)");
    AddFolder(kTop, 2, "Проекты");
    AddFolder(kMiddle, kTop, "Стройка");
    AddFolder(kBottom, kMiddle, "Сметы");
    AddFolder(kClosed, 2, "Закрытая");
    h->Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (77,'закрытый')");
    h->Exec("UPDATE FolderInfo SET hSecurity=77 WHERE hFolder=" + std::to_string(kClosed));
    h->LoginAs(kAdministrator);
  }
  void AddFolder(int32_t folder, int32_t parent, const std::string& name) {
    h->Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,hSecurity) VALUES (" + std::to_string(folder) +
            ",'" + name + "',0," + std::to_string(parent) + ",0)");
    Link(parent, folder, 0);
  }
  void Link(int32_t parent, int32_t folder, int asLink) {
    h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (" + std::to_string(parent) + "," +
            std::to_string(folder) + "," + std::to_string(asLink) + ")");
  }
  void AddDocument(int32_t document, int32_t folder, const std::string& name, long size) {
    const std::string d = std::to_string(document);
    h->Exec(
        "INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,OriginalFileName,Type,hParentFolder,"
        "hSecurity) VALUES (" +
        d + ",1,'" + name + "','" + name + ".txt',0," + std::to_string(folder) + ",0)");
    h->Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(folder) + "," + d + ",0)");
    h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,SubVersionFileSize,RealFileName) VALUES (" +
            d + ",1,''," + std::to_string(size) + ",'" + name + ".txt')");
  }
  int32_t Run(int32_t code, const std::vector<unsigned char>& request) {
    h->Run(code, request);
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  std::string Dir(int32_t folder) {
    EXPECT_EQ(Run(111, Request().Int(folder)), 0) << folder;
    auto reply = h->Reply();
    reply.Int();
    return reply.String();
  }
  TIMESTAMP_STRUCT SynchroTime(int32_t folder) {
    EXPECT_EQ(Run(112, Request().Int(folder)), 0);
    const auto reply = h->Reply();
    const auto& bytes = reply.Bytes();
    TIMESTAMP_STRUCT time{};
    EXPECT_EQ(bytes.size(), 4 + sizeof time);
    if (bytes.size() == 4 + sizeof time) std::memcpy(&time, bytes.data() + 4, sizeof time);
    return time;
  }
  std::vector<VDocumentInfo> Changed(int32_t folder, int32_t flags) {
    EXPECT_EQ(Run(115, Request().Int(folder).Int(flags)), 0);
    RecordStream wire(h->Reply().Bytes());
    int32_t status = 0;
    wire.Get(status);
    VSimpleArray<VDocumentInfo> array;
    EXPECT_EQ(array.Get(wire), 0u);
    EXPECT_EQ(wire.Unread(), 0u);
    std::vector<VDocumentInfo> infos;
    for (int32_t i = 0; i < array.GetSize(); ++i) infos.push_back(*array.GetAt(i));
    return infos;
  }
  std::string Statistics(int32_t folder, const std::string& text = "") {
    EXPECT_EQ(Run(116, Request().Int(folder).Text(text)), 0);
    auto reply = h->Reply();
    reply.Int();
    return reply.String();
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(WorkingFolderCommands, AWorkingDirectoryIsStoredReplacedAndInherited) {
  EXPECT_EQ(Dir(kMiddle), "") << "none yet";
  ASSERT_EQ(Run(110, Request().Int(kTop).Text("  C:\\Работа\\О'Брайен  ")), 0);
  EXPECT_EQ(Dir(kTop), "C:\\Работа\\О'Брайен") << "trimmed, the apostrophe kept";
  EXPECT_EQ(Dir(kBottom), "C:\\Работа\\О'Брайен\\Стройка\\Сметы") << "inherited with the names on the way";

  ASSERT_EQ(Run(110, Request().Int(kTop).Text("D:\\Новая")), 0);
  EXPECT_EQ(Dir(kBottom), "D:\\Новая\\Стройка\\Сметы") << "the cached directories went";
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM FolderWorkingDir WHERE hFolder=910"), 1) << "replaced, not added";
  EXPECT_EQ(h->Scalar("SELECT Type FROM FolderWorkingDir WHERE hFolder=910"), 0);

  ASSERT_EQ(Run(110, Request().Int(kMiddle).Text("    ")), 0);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM FolderWorkingDir WHERE hFolder=911 AND (path IS NULL OR path='')"), 1)
      << "blanks store an empty path";
  EXPECT_EQ(Run(110, Request().Int(kTop).Text(std::string(255, 'a'))), 104) << "longer than a path may be";
  EXPECT_EQ(Run(110, Request().Int(99999).Text("C:\\x")), 305);
  h->LoginAs(kStranger);
  EXPECT_EQ(Run(110, Request().Int(kClosed).Text("C:\\Чужое")), 600);
  EXPECT_EQ(Run(111, Request().Int(kClosed)), 600);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM FolderWorkingDir WHERE hUser=100"), 0);
}

TEST_P(WorkingFolderCommands, ASubtreeIsFetchedAndItsSynchronisationRecorded) {
  AddDocument(950, kTop, "Устав", 10);
  AddDocument(951, kBottom, "Смета", 20);
  const TIMESTAMP_STRUCT never = SynchroTime(kTop);
  EXPECT_EQ(never.year, 0);
  EXPECT_EQ(never.month, 0);
  EXPECT_EQ(never.day, 0);

  auto infos = Changed(kTop, 0);
  ASSERT_EQ(infos.size(), 2u);
  const TIMESTAMP_STRUCT first = SynchroTime(kTop);
  EXPECT_GE(first.year, 2024) << "recorded after the list went out";
  EXPECT_EQ(SynchroTime(kMiddle).year, 0) << "only the folder asked for";

  infos = Changed(kTop, 4);
  ASSERT_EQ(infos.size(), 2u);
  for (const VDocumentInfo& info : infos) {
    if (info.DocumentName == "Смета") {
      EXPECT_EQ(info.WorkingDir, "\\Стройка\\Сметы");
    } else {
      EXPECT_EQ(info.WorkingDir, "") << info.DocumentName;
    }
  }
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM FolderSynchroTime WHERE hFolder=910 AND hUser=5"), 1);

  EXPECT_EQ(Run(113, Request().Int(kTop).Int(0)), 2) << "no list of changed handles";
  h->LoginAs(kStranger);
  EXPECT_EQ(Run(112, Request().Int(kClosed)), 600);
  EXPECT_EQ(Run(115, Request().Int(kClosed).Int(0)), 600);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM FolderSynchroTime WHERE hUser=100"), 0);
}

TEST_P(WorkingFolderCommands, StatisticsInTheirUnitCountEachFolderOnce) {
  struct Case {
    long bytes;
    const char* volume;
  };
  const Case cases[] = {
      {1000, "0.0 "},  // not above a kilobyte: no unit
      {1024, "0.0 "},  // exactly one: not above
      {3072, "3.0 Кб"}, {1572864, "1.5 Мб"}, {1610612736, "1.5 Гб"},
  };
  int32_t document = 960;
  for (const Case& c : cases) {
    h->Exec("DELETE FROM SubVersion WHERE hDocument>=960");
    AddDocument(document, kBottom, "Файл " + std::to_string(document), c.bytes);
    h->Exec("DELETE FROM DocStruct WHERE hDocument>=960 AND hDocument<>" + std::to_string(document));
    h->Exec("DELETE FROM DocumentInfo WHERE hDocument>=960 AND hDocument<>" + std::to_string(document));
    h->host.objects.GetMemoryCache().ClearAll();
    EXPECT_EQ(Statistics(kTop), std::string("Папок: 2.\nДокументов: 1.\nОбъем: ") + c.volume + "\n") << c.bytes;
    ++document;
  }
  // Sizes past 32 bits add up.
  AddDocument(990, kMiddle, "Большой", 2000000000L);
  AddDocument(991, kTop, "Ещё больший", 2000000000L);
  AddDocument(992, kTop, "Самый большой", 2000000000L);
  h->host.objects.GetMemoryCache().ClearAll();
  EXPECT_EQ(Statistics(kTop), "Папок: 2.\nДокументов: 4.\nОбъем: 7.1 Гб\n");

  // A link that makes the shown tree a cycle: each folder counted once, the
  // walk ends.
  Link(kBottom, kTop, 1);
  h->host.objects.GetMemoryCache().ClearAll();
  EXPECT_EQ(Statistics(kMiddle).rfind("Папок: ", 0), 0u);

  EXPECT_EQ(Statistics(kTop, "что-то"), "") << "a text asks for nothing";
  EXPECT_EQ(Run(116, Request().Int(-1).Text("")), 307);
  h->LoginAs(kStranger);
  EXPECT_EQ(Run(116, Request().Int(kClosed).Text("")), 600) << "the view right on the folder";
}

INSTANTIATE_TEST_SUITE_P(Databases, WorkingFolderCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
