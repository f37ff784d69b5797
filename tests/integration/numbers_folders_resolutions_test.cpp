// Registration numbers, working folders and resolutions through the real
// server program over TCP, as a new user tries them, on SQLite and on
// PostgreSQL: numbers of both types from the installed default numbering
// library and from a counting folder, a known number checked; a working
// directory stored and read, a subtree fetched and its synchronisation time
// recorded, the subtree's size; two users' resolutions set, listed and
// withdrawn, the document's flag going with the last; eight clients
// drawing numbers at once get distinct numbers; and after a kill -9
// and a restart the next number is above every number given before.
//
// The users, their rights, a counting folder and a document are written into
// the database between a first start (which makes the archive) and the
// start the walk runs on.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqltypes.h>

#include "cache/VSimpleArray.h"
#include "support/ProgramOnDatabase.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "wire/VDocumentInfo.h"
#include "wire/VReconciliation.h"
#include "wire/VURL.h"

namespace {

constexpr int32_t kFirst = 101;
constexpr int32_t kSecond = 102;
const std::string kFirstName = "Иванов";
const std::string kSecondUserName = "Петров";
const std::string kPassword = "вход-1";
constexpr int32_t kCounting = 900;  // keeps a counter, at 41
constexpr int32_t kInside = 901;
constexpr int32_t kNumberedDocument = 950;  // in kInside, 1.5 MB, number 0015 of category 1

class NumbersProgram : public ProgramOnDatabase {
 protected:
  void Prepare() {
    for (const auto& [user, name] : {std::pair{kFirst, kFirstName}, std::pair{kSecond, kSecondUserName}}) {
      Exec(
          "INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,hSecurity,hWorkingFolder,hSearchFolder,"
          "hRecentListFolder,AsGroup,Type,Priority,MaxLoginCount,RecentListSize,Account,Credit,FullName,Descr) "
          "VALUES (" +
          std::to_string(user) + ",'" + name + "','" + kPassword + "',0,0,-1,-1,-1,0,0,0,0,100,1000,1000,'" + name +
          "','')");
      for (const char* table : {"RONV", "RONO", "RONRM"})
        Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (1," +
             std::to_string(user) + ",1)");
    }
    Exec(
        "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,hSecurity,RegNum) VALUES "
        "(900,'Входящие',4096,2,0,41)");
    Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (2,900,0)");
    Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,hSecurity) VALUES (901,'Март',0,900,0)");
    Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (900,901,0)");
    Exec(
        "INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,OriginalFileName,Type,hParentFolder,"
        "hSecurity,RegNum,Category) VALUES (950,1,'Письмо','Письмо.txt',0,901,0,'0015',1)");
    Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (901,950,0)");
    Exec(
        "INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,SubVersionFileSize,RealFileName) "
        "VALUES (950,1,'',1572864,'Письмо.txt')");
  }
  static void Key(WireClient& client, const std::string& key) {
    VURL url(key.c_str());
    client.IO().Put(url.RawBytes(), VURL::kSize);
  }
  static int32_t Code(const WireClient::Reply& reply) { return reply.Ok() ? 0 : reply.code; }
  // Command 243: the number, or "error N".
  static std::string NewNumber(WireClient& client, const std::string& key, int32_t type) {
    client.SendCode(243);
    Key(client, key);
    client.IO().Put(type);
    const auto reply = client.ReadReply();
    if (!reply.Ok()) return "error " + std::to_string(reply.code);
    std::string number;
    client.IO().GetString(number);
    return number;
  }
  static int32_t SetResolution(WireClient& client, const std::string& text) {
    VReconciliation record;
    record.DocumentKey = "D950";
    record.UserKey = "U1";  // a plain user sets his own whatever he names
    record.RecText = text;
    record.DT.year = 2026;
    record.DT.month = 4;
    record.DT.day = 1;
    client.SendCode(245);
    record.Put(client.IO());
    return Code(client.ReadReply());
  }
  static std::vector<VReconciliation> Resolutions(WireClient& client) {
    client.SendCode(248);
    Key(client, "D950");
    std::vector<VReconciliation> rows;
    if (!client.ReadReply().Ok()) {
      ADD_FAILURE() << "248 refused";
      return rows;
    }
    VSimpleArray<VReconciliation> array;
    EXPECT_EQ(array.Get(client.IO()), 0u);
    for (int32_t i = 0; i < array.GetSize(); ++i) rows.push_back(*array.GetAt(i));
    return rows;
  }
};

TEST_P(NumbersProgram, NumbersWorkingFoldersAndResolutionsAsANewUserTriesThem) {
  StartServer();
  StopServer();
  ASSERT_TRUE(Connect());
  Prepare();
  StartServer();

  auto first = LoggedIn(kFirstName, kPassword);
  // Numbers from the installed library, per type.
  EXPECT_EQ(NewNumber(*first, "", 1), "1");
  EXPECT_EQ(NewNumber(*first, "", 1), "2");
  EXPECT_EQ(NewNumber(*first, "", 2), "1");
  // From the counting folder: reserved, never given twice.
  EXPECT_EQ(NewNumber(*first, "F901", 1), "42");
  EXPECT_EQ(NewNumber(*first, "F901", 1), "43");
  EXPECT_EQ(NewNumber(*first, "", 3), "error 426");
  // A known number, trimmed.
  first->SendCode(244);
  Key(*first, "F901");
  first->IO().Put(int32_t{1});
  first->IO().PutString(std::string(" 0015 "));
  EXPECT_EQ(Code(first->ReadReply()), 0);
  first->SendCode(244);
  Key(*first, "");
  first->IO().Put(int32_t{1});
  first->IO().PutString(std::string("99"));
  EXPECT_EQ(Code(first->ReadReply()), 427);

  // A working directory, inherited below.
  first->SendCode(110);
  first->IO().Put(int32_t{kCounting});
  first->IO().PutString(std::string(" C:\\Почта "));
  ASSERT_EQ(Code(first->ReadReply()), 0);
  first->SendCode(111);
  first->IO().Put(int32_t{kInside});
  ASSERT_EQ(Code(first->ReadReply()), 0);
  std::string dir;
  first->IO().GetString(dir);
  EXPECT_EQ(dir, "C:\\Почта\\Март");

  // Synchronisation: never, then the subtree fetched and the time recorded.
  TIMESTAMP_STRUCT time{};
  first->SendCode(112);
  first->IO().Put(int32_t{kCounting});
  ASSERT_EQ(Code(first->ReadReply()), 0);
  first->IO().Get(time);
  EXPECT_EQ(time.year, 0);
  first->SendCode(115);
  first->IO().Put(int32_t{kCounting});
  first->IO().Put(int32_t{4});
  ASSERT_EQ(Code(first->ReadReply()), 0);
  VSimpleArray<VDocumentInfo> changed;
  ASSERT_EQ(changed.Get(first->IO()), 0u);
  ASSERT_EQ(changed.GetSize(), 1);
  EXPECT_EQ(changed.GetAt(0)->DocumentName, "Письмо");
  EXPECT_EQ(changed.GetAt(0)->WorkingDir, "\\Март");
  first->SendCode(112);
  first->IO().Put(int32_t{kCounting});
  ASSERT_EQ(Code(first->ReadReply()), 0);
  first->IO().Get(time);
  EXPECT_GE(time.year, 2024);

  // The subtree's size.
  first->SendCode(116);
  first->IO().Put(int32_t{kCounting});
  first->IO().PutString(std::string());
  ASSERT_EQ(Code(first->ReadReply()), 0);
  std::string report;
  first->IO().GetString(report);
  EXPECT_EQ(report, "Папок: 1.\nДокументов: 1.\nОбъем: 1.5 Мб\n");

  // Two users' resolutions; the flag goes with the last.
  ASSERT_EQ(SetResolution(*first, "Согласен с 'замечаниями'"), 0);
  auto second = LoggedIn(kSecondUserName, kPassword);
  ASSERT_EQ(SetResolution(*second, "Против"), 0);
  auto rows = Resolutions(*second);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_STREQ(rows[0].UserKey.GetText(), "U101");
  EXPECT_EQ(rows[0].RecText, "Согласен с 'замечаниями'");
  EXPECT_STREQ(rows[1].UserKey.GetText(), "U102");
  EXPECT_NE(Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=950") & 0x4000, 0);
  ASSERT_EQ(SetResolution(*first, ""), 0);
  EXPECT_EQ(Resolutions(*first).size(), 1u);
  EXPECT_NE(Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=950") & 0x4000, 0);
  ASSERT_EQ(SetResolution(*second, ""), 0);
  EXPECT_TRUE(Resolutions(*first).empty());
  EXPECT_EQ(Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=950") & 0x4000, 0);

  // Eight clients drawing at once never get one number twice (the library
  // and its counters are the same whatever the database: one run is enough).
  long highestOutgoing = 1;
  if (GetParam().file) {
    constexpr int kClients = 8;
    // Each number is flushed to disk before it is sent: the store's own test
    // draws 8 x 100; here a quarter of that keeps the walk short.
    constexpr int kEach = 25;
    std::vector<std::vector<std::string>> drawn(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        auto client = WireClient::ConnectTcp(port);
        if (!client->Login(kFirstName, kPassword).Ok()) return;
        for (int i = 0; i < kEach; ++i) drawn[c].push_back(NewNumber(*client, "", 2));
        client->Close();
      });
    }
    for (std::thread& client : clients) client.join();
    std::set<std::string> distinct;
    for (const auto& mine : drawn) {
      EXPECT_EQ(mine.size(), static_cast<size_t>(kEach));
      distinct.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kClients * kEach));
    for (const std::string& number : distinct) highestOutgoing = std::max(highestOutgoing, std::atol(number.c_str()));
    EXPECT_EQ(highestOutgoing, 1 + kClients * kEach);
  }

  // Numbers handed out just before a kill -9 are never handed out again.
  long highest = 0;
  for (int i = 0; i < 5; ++i) highest = std::max(highest, std::atol(NewNumber(*second, "", 1).c_str()));
  EXPECT_EQ(highest, 7);
  first->Close();
  second->Close();
  server.Signal(SIGKILL);
  server.WaitForExit();
  // The restart runs on the settings the killed server left (the fixture
  // would otherwise write its own again).
  server.SetRegistryText(TempDir::ReadFile(server.RegistryPath()));
  StartServer();
  auto again = LoggedIn(kFirstName, kPassword);
  EXPECT_GT(std::atol(NewNumber(*again, "", 1).c_str()), highest);
  EXPECT_GT(std::atol(NewNumber(*again, "", 2).c_str()), highestOutgoing);
  EXPECT_EQ(NewNumber(*again, "F901", 1), "44");
  again->Close();
  StopServer();
}

INSTANTIATE_TEST_SUITE_P(Databases, NumbersProgram, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
