// A plain user through the real server program over TCP, on SQLite and on
// PostgreSQL: the records of a folder the user may view below one the user
// may not come out with no working directory (242, 202, a search page), the
// records hidden from the user stay hidden; a warm listing of cards without
// a file costs a statement or two (the administrator's traffic record); a
// named text whose name holds a byte that is no Windows-1251 character, or
// a NUL with more after it, is refused and the one its "?" form names (or
// the name before the NUL) keeps its value, while NULs ending a name are cut; a search
// criterion longer than the databases match is refused with 107. Neither
// refusal is a failure of the database in the log, and the long criterion
// leaves no record at all. An administrator's command with a NUL inside a
// text is denied to the user as such (600), not refused for the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/VSimpleArray.h"
#include "store/VSearchStruct.h"
#include "support/LogReader.h"
#include "support/ProgramOnDatabase.h"
#include "support/RequestBytes.h"
#include "support/WireClient.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentInfo.h"
#include "wire/VServerTrafficInfo.h"

namespace {

constexpr int32_t kPlainUser = 100;
constexpr int32_t kTop = 50;     // the user may view it; a working directory is set on it
constexpr int32_t kHidden = 51;  // below it; its class grants nobody anything
constexpr int32_t kShown = 52;   // below that; its own class shows it
constexpr int32_t kCards = 53;   // cards without a file

// The records of an array image, by document, with their working directories.
std::map<int32_t, std::string> Records(VIO& io) {
  VSimpleArray<VDocumentInfo> array;
  EXPECT_EQ(array.Get(io), 0u);
  std::map<int32_t, std::string> out;
  for (int32_t i = 0; i < array.GetSize(); ++i) out[array.GetAt(i)->hDocument.GetValue()] = array.GetAt(i)->WorkingDir;
  return out;
}

class PlainUserProgram : public ProgramOnDatabase {
 protected:
  void Folder(int32_t folder, const char* name, int32_t parent, int32_t security) {
    Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
         "VALUES (" + std::to_string(folder) + ",'" + name + "',0," + std::to_string(parent) + ",100001," +
         std::to_string(security) + ",5,'')");
    Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (" + std::to_string(parent) + "," +
         std::to_string(folder) + ",0)");
  }
  // A document at home in `folder`, with an empty current version or none.
  void Document(int32_t document, int32_t folder, bool version, int32_t security = 0) {
    const std::string d = std::to_string(document);
    Exec("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
         "hParentFolder, hSecurity, Created) VALUES (" + d + "," + (version ? "1" : "0") + ",'Документ " + d +
         "','x.txt',0," + std::to_string(folder) + "," + std::to_string(security) + ",{ts '2024-03-05 10:00:00'})");
    Exec("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (" + std::to_string(folder) + "," + d + ",0)");
    if (version)
      Exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, FileCRC, RealFileName, "
           "FileVolumePath, Indexing, Modified) VALUES (" + d + ",1,'',0,0,'x.txt','',2,{ts '2024-03-05 11:00:00'})");
  }
};

TEST_P(PlainUserProgram, SeesWhatItMayViewAndCannotStoreWhatTheDatabaseWouldChange) {
  StartServer();
  StopServer();
  ASSERT_TRUE(Connect());
  Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
       std::to_string(kPlainUser) + ",'Петров','',0,0,0)");
  Folder(kTop, "Верх", 2, 0);
  Folder(kHidden, "Тайная", kTop, 77);
  Folder(kShown, "Видимая", kHidden, 1);
  Folder(kCards, "Картотека", kTop, 0);
  Exec("INSERT INTO FolderWorkingDir (hFolder,hUser,Type,path) VALUES (" + std::to_string(kTop) + "," +
       std::to_string(kPlainUser) + ",0,'D:\\Work')");
  Document(10, kShown, true);
  Document(11, kShown, false);
  Document(12, kShown, true, 77);  // hidden
  for (int32_t card = 100; card < 160; ++card) Document(card, kCards, false);
  StartServer();

  auto plain = LoggedIn("Петров");
  auto admin = LoggedIn("Администратор");
  const std::map<int32_t, std::string> shown{{10, ""}, {11, ""}};
  plain->SendCode(242);
  plain->IO().Put(kShown);
  EXPECT_EQ(Records(plain->IO()), shown);
  for (const int32_t document : {10, 11}) {
    plain->SendCode(202);
    plain->IO().Put(document);
    plain->IO().Put(0);
    ASSERT_TRUE(plain->ReadReply().Ok()) << document;
    VDocumentInfo record;
    ASSERT_EQ(record.Get(plain->IO()), 0u);
    EXPECT_EQ(record.WorkingDir, "") << document;
  }
  plain->SendCode(202);
  plain->IO().Put(12);
  plain->IO().Put(0);
  EXPECT_EQ(plain->ReadReply().code, 600);

  const auto search = [&](const VSearchStruct& criteria) {
    VByteBuffer buffer(1024);
    criteria.WriteTo(buffer);
    plain->SendCode(906);
    plain->IO().Put(static_cast<int32_t>(buffer.GetLength()));
    plain->IO().Put(buffer.GetData(), static_cast<uint32_t>(buffer.GetLength()));
    return plain->ReadReply();
  };
  VSearchStruct rooted;
  rooted.SearchRoot = VFolderHandle(kShown);
  ASSERT_TRUE(search(rooted).Ok());
  int32_t key = 0;
  int32_t hits = 0;
  plain->IO().Get(key);
  plain->IO().Get(hits);
  ASSERT_EQ(hits, 2);
  plain->SendCode(904);
  for (const int32_t value : {key, 0, hits - 1}) plain->IO().Put(value);
  ASSERT_TRUE(plain->ReadReply().Ok());
  EXPECT_EQ(Records(plain->IO()), shown);
  int32_t snippets = 0;
  plain->IO().Get(snippets);
  for (int32_t i = 0; i < snippets; ++i) {
    std::string snippet;
    plain->IO().GetString(snippet);
  }

  // The cards, cold and warm; the statements of the warm listing.
  const auto statements = [&] {
    admin->SendCode(706);
    VServerTrafficInfo traffic;
    admin->IO().Get(&traffic, sizeof traffic);
    return traffic.SqlStatements;
  };
  for (const char* run : {"cold", "warm"}) {
    const int32_t before = statements();
    plain->SendCode(242);
    plain->IO().Put(kCards);
    EXPECT_EQ(Records(plain->IO()).size(), 60u) << run;
    if (std::string(run) == "warm") {
      EXPECT_LE(statements() - before, 3) << run;
    }
  }

  const auto numbered = [&](uint32_t number) {
    const auto records = ReadLogRecords(server.File("main.slg"));
    return std::count_if(records.begin(), records.end(), [&](const LoggedRecord& r) { return r.number == number; });
  };

  // A named text: the odd name is refused and changes nothing.
  plain->SendCode(809);
  plain->IO().PutString("op?S1");
  plain->IO().PutString("первое");
  ASSERT_TRUE(plain->ReadReply().Ok());
  plain->SendCode(809);
  plain->IO().PutString("op\x98S1");
  plain->IO().PutString("второе");
  EXPECT_EQ(plain->ReadReply().code, 111);
  plain->SendCode(810);
  plain->IO().PutString("op?S1");
  ASSERT_TRUE(plain->ReadReply().Ok());
  std::string value;
  plain->IO().GetString(value);
  EXPECT_EQ(value, "первое");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TextValues"), 1);
  // A name with a NUL inside is refused, not cut to the name before it; NULs
  // that end a name are cut.
  plain->SendCode(809);
  plain->IO().PutString(std::string("op?S1\0X", 7));
  plain->IO().PutString("второе");
  EXPECT_EQ(plain->ReadReply().code, 111);
  plain->SendCode(809);
  plain->IO().PutString(std::string("op?S2\0\0", 7));
  plain->IO().PutString("второе");
  ASSERT_TRUE(plain->ReadReply().Ok());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TextValues WHERE Name='op?S1' AND TextValue='первое'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TextValues WHERE Name='op?S2' AND TextValue='второе'"), 1);

  // An administrator's command, and the administrator's function of 2000,
  // with a NUL inside a text: the user is denied (600, an access-denied
  // record), not refused for the text.
  const auto denials = numbered(600);
  const auto send = [&](int32_t code, const std::vector<unsigned char>& request) {
    plain->SendCode(code);
    plain->IO().Put(request.data(), static_cast<uint32_t>(request.size()));
    return plain->ReadReply().code;
  };
  EXPECT_EQ(send(305, RequestBytes().Int(2).Text(std::string("g\0y", 3)).Int(0)), 600);
  EXPECT_EQ(send(2000, RequestBytes().Parameters({13, 0, std::string("g\0y", 3)})), 600);
  EXPECT_EQ(numbered(600), denials + 2);

  // A criterion longer than the databases match.
  VSearchStruct tooLong;
  tooLong.DocumentType = std::string(50001, 'x');
  EXPECT_EQ(search(tooLong).code, 107);
  // The session goes on.
  EXPECT_TRUE(plain->Ping().Ok());
  // The odd name is logged once as a refusal; neither it nor the long
  // criterion as a failure of the database, the long one not at all.
  EXPECT_EQ(numbered(111), 2);
  EXPECT_EQ(numbered(107), 0);
  EXPECT_EQ(numbered(1), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, PlainUserProgram, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
