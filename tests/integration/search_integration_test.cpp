// The search commands through the real server program over TCP, on SQLite
// and on PostgreSQL, as a new user tries them: the Administrator uploads two
// Russian texts, which are indexed in the background, and finds documents
// by name (wildcard), by a card field, by a date range and by full text (a
// Russian word in another case and form); the first page brings the
// records with the found word marked in the snippets; the set is copied
// into a folder, where the documents are then listed, and released; the
// digest shows an HTML special character of a document name escaped. A
// second user, made by the Administrator and without rights on the folder
// of the documents, finds none of them and cannot read the Administrator's
// set.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cache/DocumentInFolderStruct.h"
#include "cache/VSimpleArray.h"
#include "commands/CSCSearch.h"
#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/VRegistryStore.h"
#include "store/VSearchStruct.h"
#include "support/DbTestEnv.h"
#include "support/DocumentFileClient.h"
#include "support/ProgramOnDatabase.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentInfo.h"

namespace {

constexpr int32_t kReports = 10;  // the documents' folder: its class grants nobody anything
constexpr int32_t kTarget = 12;   // an empty folder for the copy, as closed
const std::string kBudgetText = "Годовой отчёт о работе.\nБюджет утверждён без замечаний.\n";
const std::string kContractText = "Договор поставки: статья бюджета не указана.\n";
const std::string kOddName = "<b>Договор</b> & Co";

TIMESTAMP_STRUCT Date(int year, int month, int day) {
  TIMESTAMP_STRUCT d{};
  d.year = static_cast<SQLSMALLINT>(year);
  d.month = static_cast<SQLUSMALLINT>(month);
  d.day = static_cast<SQLUSMALLINT>(day);
  return d;
}

void PutSearchText(WireClient& client, const std::string& text) {
  client.IO().Put(static_cast<int32_t>(text.size()));
  client.IO().Put(text.data(), static_cast<uint32_t>(text.size()));
}
std::string GetSearchText(WireClient& client) {
  int32_t n = 0;
  client.IO().Get(n);
  if (n < 0 || n > (16 << 20)) {
    ADD_FAILURE() << "text length " << n;
    return {};
  }
  std::string s(static_cast<size_t>(n), '\0');
  if (n > 0) client.IO().Get(s.data(), static_cast<uint32_t>(n));
  return s;
}
int32_t SearchReplyCode(const WireClient::Reply& reply) {
  return reply.Ok() ? 0 : reply.code;
}

struct Found {
  int32_t error = 0;
  int32_t key = -1;
  int32_t count = 0;
};
// Command 906: the set's key and its number of hits.
Found Search(WireClient& client, const VSearchStruct& criteria) {
  VByteBuffer buffer(1024);
  criteria.WriteTo(buffer);
  client.SendCode(906);
  client.IO().Put(static_cast<int32_t>(buffer.GetLength()));
  client.IO().Put(buffer.GetData(), static_cast<uint32_t>(buffer.GetLength()));
  Found f;
  f.error = SearchReplyCode(client.ReadReply());
  if (f.error == 0) {
    client.IO().Get(f.key);
    client.IO().Get(f.count);
  }
  return f;
}

struct Page {
  int32_t error = 0;
  std::vector<VDocumentInfo> records;
  std::vector<std::string> snippets;
};
// Command 904: the records of hits first..last and their snippets.
Page GetPage(WireClient& client, int32_t key, int32_t first, int32_t last) {
  client.SendCode(904);
  client.IO().Put(key);
  client.IO().Put(first);
  client.IO().Put(last);
  Page page;
  page.error = SearchReplyCode(client.ReadReply());
  if (page.error != 0) return page;
  int32_t imageLength = 0;
  client.IO().Get(imageLength);
  if (imageLength < 0 || imageLength > (16 << 20)) {
    ADD_FAILURE() << "image length " << imageLength;
    return page;
  }
  std::string image(static_cast<size_t>(imageLength), '\0');
  if (imageLength > 0) client.IO().Get(image.data(), static_cast<uint32_t>(imageLength));
  VByteBuffer buffer;
  buffer.Write(image.data(), imageLength);
  buffer.Reset(imageLength);
  int32_t count = 0;
  buffer.ReadLong(count);
  for (int32_t i = 0; i < count; ++i) {
    VDocumentInfo record;
    if (!record.ReadFrom(buffer)) {
      ADD_FAILURE() << "record " << i << " unreadable";
      break;
    }
    page.records.push_back(record);
  }
  int32_t snippets = 0;
  client.IO().Get(snippets);
  for (int32_t i = 0; i < snippets; ++i) page.snippets.push_back(GetSearchText(client));
  return page;
}

std::vector<int32_t> Handles(const Page& page) {
  std::vector<int32_t> out;
  for (const VDocumentInfo& record : page.records) out.push_back(record.hDocument.GetValue());
  std::sort(out.begin(), out.end());
  return out;
}

// The documents a search finds, read from its one page (none when it finds none).
std::vector<int32_t> Documents(WireClient& client, const VSearchStruct& criteria) {
  const Found f = Search(client, criteria);
  EXPECT_EQ(f.error, 0);
  if (f.error != 0 || f.count == 0) return {};
  const Page page = GetPage(client, f.key, 0, f.count - 1);
  EXPECT_EQ(page.error, 0);
  EXPECT_EQ(static_cast<int32_t>(page.records.size()), f.count);
  return Handles(page);
}

class SearchProgram : public ProgramOnDatabase {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramOnDatabase::SetUp());
    server.SetDWORD("General", "Background sleep", 100);
  }
  // A card in the documents' folder; `version` 0 leaves it without a
  // version (an upload makes the first), 1 gives it an empty one.
  void AddDocument(int32_t document, const std::string& name, const std::string& regNum, const std::string& created,
                   int version) {
    const std::string d = std::to_string(document);
    Exec(
        "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
        "hParentFolder, hSecurity, RegNum, Created) VALUES (" +
        d + "," + std::to_string(version) + ",'" + name + "','x.txt',0," + std::to_string(kReports) + ",0,'" + regNum +
        "',{ts '" + created + " 10:00:00'})");
    Exec("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (" + std::to_string(kReports) + "," + d + ",0)");
    if (version != 0)
      Exec(
          "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, FileCRC, "
          "RealFileName, FileVolumePath, Indexing, Modified) VALUES (" +
          d + ",1,'',0,0,'x.txt','',2,{ts '" + created + " 11:00:00'})");
  }
  // A first start makes the archive; the folders and cards are written in
  // while it is stopped; then the program starts again.
  void StartWithArchive() {
    StartServer();
    StopServer();
    ASSERT_TRUE(Connect());
    for (auto [folder, name, security] : {std::tuple{kReports, "Отчёты", 77}, {kTarget, "Подборка", 77}})
      Exec(
          "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
          "VALUES (" +
          std::to_string(folder) + ",'" + name + "',0,2,100001," + std::to_string(security) + ",5,'')");
    AddDocument(1, "Отчёт за март", "A-17", "2024-03-05", 0);
    AddDocument(2, "отчёт 100%", "B-2", "2024-06-01", 1);
    AddDocument(3, kOddName, "C-3", "2023-01-10", 0);
    StartServer();
  }
  // The budget text into document 1 and the contract into 3, as the
  // Administrator uploads them; back once both are indexed.
  void UploadTexts(WireClient& admin) {
    DocumentFileClient files(admin.IO());
    for (auto [document, text] : {std::pair{1, kBudgetText}, {3, kContractText}}) {
      const auto up = files.Upload(document, "text.txt", text, 4096);
      ASSERT_TRUE(up.Ok()) << document << ": " << up.code << " " << up.text;
    }
    ASSERT_TRUE(WaitFor([&] { return Scalar("SELECT COUNT(*) FROM SubVersion WHERE Indexing=2") == 3; }, 180000))
        << "both texts indexed in the background\n"
        << server.Output();
  }
};

TEST_P(SearchProgram, AdministratorFindsPagesCopiesAndDigestsAnotherUserFindsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartWithArchive());
  auto admin = LoggedIn("Администратор");
  ASSERT_NO_FATAL_FAILURE(UploadTexts(*admin));

  struct Case {
    const char* what;
    void (*set)(VSearchStruct&);
    std::vector<int32_t> expected;
  } cases[] = {
      {"name, wildcard, other case", [](VSearchStruct& s) { s.DocumentName = "ОТЧЁТ*"; }, {1, 2}},
      {"card field", [](VSearchStruct& s) { s.RegNum = "c-3"; }, {3}},
      {"date range",
       [](VSearchStruct& s) {
         s.CreatedFrom = Date(2024, 1, 1);
         s.CreatedTo = Date(2024, 12, 31);
       },
       {1, 2}},
      {"full text, another case and form", [](VSearchStruct& s) { s.FullTextQuery = "БЮДЖЕТА"; }, {1, 3}},
  };
  for (const Case& c : cases) {
    VSearchStruct criteria;
    c.set(criteria);
    EXPECT_EQ(Documents(*admin, criteria), c.expected) << c.what;
  }

  // The first page of the full-text set: both records, the word marked.
  VSearchStruct text;
  text.FullTextQuery = "бюджетом";
  const Found f = Search(*admin, text);
  ASSERT_EQ(f.error, 0);
  ASSERT_EQ(f.count, 2);
  const Page page = GetPage(*admin, f.key, 0, 1);
  ASSERT_EQ(page.error, 0);
  EXPECT_EQ(Handles(page), (std::vector<int32_t>{1, 3}));
  ASSERT_EQ(page.snippets.size(), 2u);
  for (const std::string& snippet : page.snippets) {
    EXPECT_NE(snippet.find("{b}"), std::string::npos) << snippet;
    EXPECT_NE(snippet.find("юджет"), std::string::npos) << snippet;
  }

  // Copied into the empty folder, where both are listed.
  admin->SendCode(907);
  for (int32_t value : {f.key, 0, 1, kTarget}) admin->IO().Put(value);
  ASSERT_EQ(SearchReplyCode(admin->ReadReply()), 0);
  admin->SendCode(201);
  admin->IO().Put(kTarget);
  VSimpleArray<DocumentInFolderStruct> listed;
  ASSERT_EQ(listed.Get(admin->IO()), 0u);
  std::vector<int32_t> inTarget;
  for (int32_t i = 0; i < listed.GetSize(); ++i) inTarget.push_back(listed.GetAt(i)->hDocument.GetValue());
  std::sort(inTarget.begin(), inTarget.end());
  EXPECT_EQ(inTarget, (std::vector<int32_t>{1, 3}));

  // A second user in a group of his own, with no right on the documents' folder.
  admin->SendCode(305);
  admin->IO().Put(int32_t{-1});
  PutSearchText(*admin, "Читатели");
  admin->IO().Put(int32_t{1});
  ASSERT_TRUE(admin->ReadReply().Ok());
  int32_t group = 0;
  admin->IO().Get(group);
  admin->SendCode(305);
  admin->IO().Put(group);
  PutSearchText(*admin, "Петров");
  admin->IO().Put(int32_t{0});
  ASSERT_TRUE(admin->ReadReply().Ok());
  int32_t created = 0;
  admin->IO().Get(created);
  ASSERT_GT(created, 0);

  auto other = LoggedIn("Петров");
  for (const Case& c : cases) {
    VSearchStruct criteria;
    c.set(criteria);
    EXPECT_EQ(Documents(*other, criteria), std::vector<int32_t>{}) << c.what;
  }
  EXPECT_EQ(GetPage(*other, f.key, 0, 0).error, ERR_UNKNOWN_SEARCH_SET);
  EXPECT_EQ(GetPage(*admin, f.key, 0, 1).records.size(), 2u) << "the set is still the Administrator's";

  // Released: gone for its owner too.
  admin->SendCode(905);
  admin->IO().Put(f.key);
  ASSERT_EQ(SearchReplyCode(admin->ReadReply()), 0);
  EXPECT_EQ(GetPage(*admin, f.key, 0, 0).error, ERR_UNKNOWN_SEARCH_SET);

  // The digest names the documents with their markup escaped.
  admin->SendCode(908);
  PutSearchText(*admin, "бюджет");
  admin->IO().Put(int32_t{5});
  ASSERT_EQ(SearchReplyCode(admin->ReadReply()), 0);
  const std::string digest = GetSearchText(*admin);
  EXPECT_NE(digest.find("&lt;b&gt;Договор&lt;/b&gt; &amp; Co"), std::string::npos) << digest;
  EXPECT_EQ(digest.find(kOddName), std::string::npos) << digest;

  EXPECT_TRUE(other->Ping().Ok());
  EXPECT_TRUE(admin->Ping().Ok());
  other.reset();
  admin.reset();
  StopServer();
}

// The stored file (not a companion) that holds exactly `data`.
std::string StoredFileHolding(const std::string& folder, const std::string& data) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = e.path().string();
    if (e.is_regular_file() && !path.ends_with(".ft.txt") && TempDir::ReadFile(path) == data) return path;
  }
  return std::string();
}

// A companion whose hit word runs on for 32 MiB gives a snippet of the
// asked size; a version the indexing thread set aside, its companion gone,
// gets an empty snippet page after page and is never extracted (no
// companion comes back).
TEST_P(SearchProgram, HugeWordsGiveBoundedSnippetsAndSetAsideVersionsAreNotExtracted) {
  ASSERT_NO_FATAL_FAILURE(StartWithArchive());
  ASSERT_NO_FATAL_FAILURE(UploadTexts(*LoggedIn("Администратор")));
  StopServer();
  const std::string budget = StoredFileHolding(server.File("DOCBASE"), kBudgetText);
  const std::string contract = StoredFileHolding(server.File("DOCBASE"), kContractText);
  ASSERT_FALSE(budget.empty());
  ASSERT_FALSE(contract.empty());
  // The hit word of the budget text (after its first line) runs on.
  const std::string firstLine = kBudgetText.substr(0, kBudgetText.find('\n') + 1);
  TempDir::WriteFile(budget + ".ft.txt", firstLine + "Бюджет" + std::string(32u << 20, '\xFB'));
  std::filesystem::remove(contract + ".ft.txt");
  Exec("UPDATE SubVersion SET Indexing=3 WHERE hDocument=3");
  ASSERT_NO_FATAL_FAILURE(StartServer());

  auto admin = LoggedIn("Администратор");
  VSearchStruct criteria;
  criteria.FullTextQuery = "бюджет";
  criteria.SnippetChars = 100;
  // The index opens with the indexing thread, a moment after the server
  // answers: until then a full-text search finds nothing.
  Found f;
  ASSERT_TRUE(WaitFor(
      [&] {
        f = Search(*admin, criteria);
        return f.error != 0 || f.count == 2;
      },
      60000));
  ASSERT_EQ(f.error, 0);
  ASSERT_EQ(f.count, 2);
  for (int page = 0; page < 3; ++page) {
    const Page shown = GetPage(*admin, f.key, 0, 1);
    ASSERT_EQ(shown.error, 0);
    ASSERT_EQ(shown.records.size(), 2u);
    ASSERT_EQ(shown.snippets.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      if (shown.records[i].hDocument.GetValue() == 1)
        EXPECT_EQ(shown.snippets[i], "{10}{u}{b}Бюджет" + std::string(94, '\xFB') + "{n}");
      else
        EXPECT_EQ(shown.snippets[i], "") << "set aside: no text, and none extracted";
    }
    EXPECT_FALSE(std::filesystem::exists(contract + ".ft.txt"));
  }
  EXPECT_TRUE(admin->Ping().Ok());
  admin.reset();
  StopServer();
}

// A workbook, a presentation and a mail message uploaded as any user would
// are indexed through the document filters and found by their words: a
// Cyrillic shared string of the workbook, a slide's word, the RFC 2047
// subject and the base64 body of the message.
TEST_P(SearchProgram, SpreadsheetsPresentationsAndMailAreFoundByTheirWords) {
  ASSERT_NO_FATAL_FAILURE(StartWithArchive());
  StopServer();
  AddDocument(4, "Письмо", "D-4", "2022-02-02", 0);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto admin = LoggedIn("Администратор");
  {
    DocumentFileClient files(admin->IO());
    const std::string corpus = std::string(DKSRV_SOURCE_DIR) + "/tests/text/corpus/";
    for (auto [document, name, source] : {std::tuple{1, "budget.xls", "xls/poi-57925.xls"},
                                          {3, "show.ppt", "ppt/tika-testPPT.ppt"},
                                          {4, "letter.eml", "eml/mozilla-sample05.eml"}}) {
      const auto up = files.Upload(document, name, TempDir::ReadFile(corpus + source), 4096);
      ASSERT_TRUE(up.Ok()) << document << ": " << up.code << " " << up.text;
    }
  }
  ASSERT_TRUE(WaitFor([&] { return Scalar("SELECT COUNT(*) FROM SubVersion WHERE Indexing=2") == 4; }, 180000))
      << "the three files indexed in the background\n"
      << server.Output();
  for (auto [word, expected] : {std::pair{"финансирования", std::vector<int32_t>{1}},
                                {"Powerpoint", std::vector<int32_t>{3}},
                                {"алфавит", std::vector<int32_t>{4}},
                                {"вопрос", std::vector<int32_t>{4}}}) {
    VSearchStruct criteria;
    criteria.FullTextQuery = word;
    EXPECT_EQ(Documents(*admin, criteria), expected) << word;
  }
  admin.reset();
  StopServer();
}

INSTANTIATE_TEST_SUITE_P(Databases, SearchProgram, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
