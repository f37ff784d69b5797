// The search commands through the command dispatch on both databases, as a
// user tries them on a small archive: searches by name (letter case and
// Cyrillic folded, wildcards exact), by a card field, by a date range and by
// full text (another case and form of a Russian word); pages with snippets,
// a copy into a folder, release, the digest with its HTML escaped; a user
// without rights finds nothing and cannot read another user's set, while
// another session of the owner can, and another session's searches leave a
// session's set in place.
#include "commands/CSCSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/MyDBException.h"
#include "db/VDBStatement.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VSearchStruct.h"
#include "support/CommandHarness.h"
#include "support/TempDir.h"
#include "text/VStoredText.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentInfo.h"
#include "wire/ZMTReportRecords.h"

namespace {

constexpr int32_t kAdmin = 5;
constexpr int32_t kPlainUser = 100;
constexpr int32_t kReports = 10;  // folder of documents 1 and 2
constexpr int32_t kPrivate = 11;  // folder of document 3
constexpr int32_t kTarget = 12;   // empty folder for copies

class Request {
 public:
  Request& Int(int32_t value) { return Bytes(&value, sizeof value); }
  Request& Text(const std::string& text) {
    Int(static_cast<int32_t>(text.size()));
    return Bytes(text.data(), text.size());
  }
  Request& Bytes(const void* data, size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + n);
    return *this;
  }
  Request& Criteria(const VSearchStruct& criteria) {
    VByteBuffer buffer(1024);
    criteria.WriteTo(buffer);
    Int(buffer.GetLength());
    return Bytes(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
  }
  operator const std::vector<unsigned char>&() const { return m_bytes; }  // NOLINT

 private:
  std::vector<unsigned char> m_bytes;
};

// Reads a reply's values from its bytes.
struct Reader {
  const std::vector<unsigned char>& bytes;
  size_t at = 0;
  int32_t Int() {
    int32_t v = 0;
    if (at + 4 > bytes.size()) {
      ADD_FAILURE() << "reply too short";
      return 0;
    }
    std::memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return v;
  }
  std::string Text() {
    const int32_t n = Int();
    std::string s(reinterpret_cast<const char*>(bytes.data() + at), static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return s;
  }
};

TIMESTAMP_STRUCT Date(int year, int month, int day) {
  TIMESTAMP_STRUCT d{};
  d.year = static_cast<SQLSMALLINT>(year);
  d.month = static_cast<SQLUSMALLINT>(month);
  d.day = static_cast<SQLUSMALLINT>(day);
  return d;
}

const char* const kBudgetText = "Годовой отчёт о работе.\nБюджет утверждён без замечаний.";
const char* const kContractText = "Договор поставки: статья бюджета не указана.";

class SearchCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
         std::to_string(kPlainUser) + ",'Петров','',0,0,0)");
    for (auto [folder, name] : {std::pair{kReports, "Отчёты"}, {kPrivate, "Личное"}, {kTarget, "Подборка"}})
      Exec(
          "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
          "VALUES (" +
          std::to_string(folder) + ",'" + name + "',0,2,100001,0,5,'')");
    // The private folder's own class grants nobody anything.
    Exec("UPDATE FolderInfo SET hSecurity=77 WHERE hFolder=" + std::to_string(kPrivate));
    AddDocument(1, kReports, "Отчёт за март", "A-17", "2024-03-05", kBudgetText);
    AddDocument(2, kReports, "отчёт 100%", "B-2", "2024-06-01", "Прочее");
    AddDocument(3, kPrivate, "<b>Договор</b> & Co", "C-3", "2023-01-10", kContractText);
    std::string error;
    auto& index = h->host.objects.GetFullTextIndex();
    ASSERT_TRUE(index.Start(h->dir.Path() + "index", error)) << error;
    ASSERT_TRUE(index.IndexText(kBudgetText, "D1-V1", error)) << error;
    ASSERT_TRUE(index.IndexText(kContractText, "D3-V1", error)) << error;
    ASSERT_TRUE(index.Commit(error)) << error;
    LoginAs(kAdmin);
  }
  void TearDown() override {
    if (h) h->host.objects.GetFullTextIndex().Disconnect();
  }
  // A document with its current version 1 (no stored file: its short
  // comment stands for its text).
  void AddDocument(int32_t document, int32_t folder, const std::string& name, const std::string& regNum,
                   const std::string& created, const std::string& text) {
    const std::string d = std::to_string(document);
    Exec(
        "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
        "hParentFolder, hSecurity, RegNum, Created, ShortComment) VALUES (" +
        d + ",1,'" + name + "','x.txt',0," + std::to_string(folder) + ",0,'" + regNum + "',{ts '" + created +
        " 10:00:00'},'" + text + "')");
    // A row written by plain SQL lacks the searches' folded copies; the
    // start fills such rows, as it does here.
    long filled = 0;
    ASSERT_TRUE(h->host.objects.GetDocumentPlacement().FillFoldedCopies(filled));
    ASSERT_EQ(filled, 1);
    Exec("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (" + std::to_string(folder) + "," + d + ",0)");
    Exec(
        "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, FileCRC, "
        "RealFileName, FileVolumePath, Indexing, Modified) VALUES (" +
        d + ",1,'',0,0,'x.txt','',2,{ts '" + created + " 11:00:00'})");
  }
  void LoginAs(int32_t user) { h->login.SetLogin(user, 1, 300, 0, "", "", "WS"); }
  void Exec(const std::string& sql) {
    try {
      VDBStatement statement(h->host.objects.GetDatabase().GetConnection());
      statement.ExecDirect(sql.c_str());
    } catch (const MyDBException& e) {
      FAIL() << e.GetMessage() << " in " << sql;
    }
  }
  // Runs a command; the error code of its reply (0 on status 1).
  int32_t Run(int32_t code, const std::vector<unsigned char>& request) {
    h->Run(code, request);
    Reader r{Bytes()};
    const int32_t status = r.Int();
    return status == 1 ? 0 : r.Int();
  }
  const std::vector<unsigned char>& Bytes() {
    m_reply = h->Reply().Bytes();
    return m_reply;
  }
  struct Found {
    int32_t error = 0;
    int32_t key = -1;
    int32_t count = 0;
  };
  Found Search(const VSearchStruct& criteria, int32_t code = 906) {
    Found f;
    f.error = Run(code, Request().Criteria(criteria));
    if (f.error == 0) {
      Reader r{Bytes(), 4};
      f.key = r.Int();
      f.count = r.Int();
    }
    return f;
  }
  struct Page {
    int32_t error = 0;
    int32_t records = 0;
    std::vector<std::string> snippets;
    std::vector<std::string> images;  // each record's image
  };
  // The page's document names and snippets.
  Page GetPage(int32_t key, uint32_t first, uint32_t last) {
    Page page;
    page.error = Run(904, Request().Int(key).Int(static_cast<int32_t>(first)).Int(static_cast<int32_t>(last)));
    if (page.error != 0) return page;
    Reader r{Bytes(), 4};
    // The records' image (length, then its bytes); then the snippets.
    const int32_t imageLength = r.Int();
    page.records = imageLength > 4 ? Reader{Bytes(), r.at}.Int() : 0;
    VByteBuffer image;
    image.Write(Bytes().data() + r.at, imageLength);
    image.Reset(imageLength);
    int32_t count = 0;
    image.ReadLong(count);
    for (int32_t i = 0; i < count; ++i) {
      VDocumentInfo record;
      if (!record.ReadFrom(image)) break;
      page.images.push_back(Image(record));
    }
    r.at += static_cast<size_t>(imageLength);
    const int32_t snippets = r.Int();
    for (int32_t i = 0; i < snippets; ++i) page.snippets.push_back(r.Text());
    return page;
  }
  static std::string Image(const VDocumentInfo& record) {
    VByteBuffer buffer;
    record.WriteTo(buffer);
    return std::string(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
  }
  // The document handles of a set's hits, in the set's order.
  std::vector<int32_t> InOrder(const Found& f) {
    std::vector<int32_t> out;
    VSearchSet set;
    if (!h->host.objects.GetSearchSets().GetOwnSearchSet(f.key, h->login.GetUser(), set)) return out;
    for (const auto& hit : set.Hits) {
      VDocumentHandle d;
      hit.Key.GetDocument(d);
      out.push_back(d.GetValue());
    }
    return out;
  }
  // The same, sorted.
  std::vector<int32_t> Documents(const Found& f) {
    std::vector<int32_t> out = InOrder(f);
    std::sort(out.begin(), out.end());
    return out;
  }
  // A search's hits in order; the count it answered is theirs.
  std::vector<int32_t> Hits(const VSearchStruct& criteria, int32_t code = 906) {
    const Found f = Search(criteria, code);
    EXPECT_EQ(f.error, 0);
    const std::vector<int32_t> out = InOrder(f);
    EXPECT_EQ(f.count, static_cast<int32_t>(out.size()));
    return out;
  }

  std::unique_ptr<CommandHarness> h;
  std::vector<unsigned char> m_reply;
};

TEST_P(SearchCommands, AttributeCriteriaFoldCaseAndMapWildcardsExactly) {
  struct Case {
    const char* what;
    void (*set)(VSearchStruct&);
    std::vector<int32_t> expected;
  } cases[] = {
      {"name, other case, Cyrillic", [](VSearchStruct& s) { s.DocumentName = "ОТЧЁТ*"; }, {1, 2}},
      {"name with ?", [](VSearchStruct& s) { s.DocumentName = "отч?т за*"; }, {1}},
      {"literal %", [](VSearchStruct& s) { s.DocumentName = "*0%"; }, {2}},
      {"% is not a wildcard", [](VSearchStruct& s) { s.DocumentName = "отчёт%"; }, {}},
      {"_ is not a wildcard", [](VSearchStruct& s) { s.DocumentName = "отч_т*"; }, {}},
      {"HTML-like name", [](VSearchStruct& s) { s.DocumentName = "<b>*"; }, {3}},
      {"card field", [](VSearchStruct& s) { s.RegNum = "a-17"; }, {1}},
      {"quote in pattern", [](VSearchStruct& s) { s.RegNum = "O'Neil*"; }, {}},
      {"date range",
       [](VSearchStruct& s) {
         s.CreatedFrom = Date(2024, 1, 1);
         s.CreatedTo = Date(2024, 12, 31);
       },
       {1, 2}},
      {"version date", [](VSearchStruct& s) { s.ModifiedTo = Date(2023, 12, 31); }, {3}},
      {"size in KB, 64-bit", [](VSearchStruct& s) { s.MaxFileSizeKB = 0x7FFFFFFF; }, {1, 2, 3}},
      {"search root",
       [](VSearchStruct& s) {
         s.SearchRoot = VFolderHandle(kPrivate);
         s.DocumentName = "*";
       },
       {3}},
  };
  for (const Case& c : cases) {
    VSearchStruct criteria;
    c.set(criteria);
    const Found f = Search(criteria);
    ASSERT_EQ(f.error, 0) << c.what;
    EXPECT_EQ(Documents(f), c.expected) << c.what;
    EXPECT_EQ(f.count, static_cast<int32_t>(c.expected.size())) << c.what;
  }
}

// The attribute search reads each document's class and home folder with its
// own statement: the hits, and their order, are those of the one-by-one
// checks, whether the classes were cached before or come from the rows.
TEST_P(SearchCommands, AttributeSearchKeepsWhatTheUserMayViewInNameOrder) {
  // Classes that override the folder's, either way, and a NULL class
  // (inherits) after a row with a class of its own.
  auto add = [&](int32_t document, int32_t folder, const char* name, const char* securityClass) {
    AddDocument(document, folder, name, "Z-" + std::to_string(document), "2024-05-05", "кратко");
    Exec(std::string("UPDATE DocumentInfo SET hSecurity=") + securityClass +
         " WHERE hDocument=" + std::to_string(document));
  };
  add(4, kPrivate, "Запись 1 открыта", "1");
  add(5, kPrivate, "Запись 2 без класса", "NULL");
  add(6, kReports, "Запись 3 закрыта", "77");
  add(7, kReports, "Запись 4 из папки", "0");
  add(8, kPrivate, "Запись 5 открыта", "1");
  const auto hits = [&](const VSearchStruct& criteria) { return Hits(criteria); };
  VSearchStruct criteria;
  criteria.DocumentName = "запись*";
  LoginAs(kAdmin);
  EXPECT_EQ(hits(criteria), (std::vector<int32_t>{4, 5, 6, 7, 8}));
  LoginAs(kPlainUser);
  for (const char* when : {"classes from the rows", "classes cached"}) {
    EXPECT_EQ(hits(criteria), (std::vector<int32_t>{4, 7, 8})) << when;
    criteria.ResultLimit = 2;
    EXPECT_EQ(hits(criteria), (std::vector<int32_t>{4, 7})) << when;
    criteria.ResultLimit = VSearchStruct::kDefaultLimit;
  }
  // The quick search checks its rows the same way; so does a search below
  // a root (further down).
  h->host.objects.GetSecurityCache().ClearAll();
  EXPECT_EQ(hits(criteria), (std::vector<int32_t>{4, 7, 8}));
  h->host.objects.GetSecurityCache().ClearAll();
  {
    VSearchStruct quick;
    quick.DocumentName = "запись*";
    Found f = Search(quick, 910);
    ASSERT_EQ(f.error, 0);
    EXPECT_EQ(Documents(f), (std::vector<int32_t>{4, 7, 8}));
  }
  // A class changed in the rows counts once the cache has let the old go.
  Exec("UPDATE DocumentInfo SET hSecurity=77 WHERE hDocument=4");
  h->host.objects.GetSecurityCache().ClearAll();
  EXPECT_EQ(hits(criteria), (std::vector<int32_t>{7, 8}));
  criteria.SearchRoot = VFolderHandle(kPrivate);
  EXPECT_EQ(hits(criteria), (std::vector<int32_t>{8}));
}

// A search below a root keeps a hit only when every folder between it and
// the root, the root excluded, lets the user view it; the hits keep their
// name order and the limit, whatever folders the search met before them.
TEST_P(SearchCommands, ARootedSearchKeepsTheHitsBelowTheRootThroughFoldersTheUserMayView) {
  constexpr int32_t kRoot = 20, kOpen = 21, kHidden = 22, kOpenInHidden = 23, kDeeper = 24, kDeepest = 25,
                    kSibling = 26, kInSibling = 27;
  // Class 77 grants nobody anything, class 1 lets everybody view.
  for (const auto& [folder, parent, securityClass] : {std::tuple{kRoot, 2, 0},
                                                      {kOpen, kRoot, 0},
                                                      {kHidden, kRoot, 77},
                                                      {kOpenInHidden, kHidden, 1},
                                                      {kDeeper, kOpen, 0},
                                                      {kDeepest, kDeeper, 0},
                                                      {kSibling, 2, 0},
                                                      {kInSibling, kSibling, 0}})
    Exec(
        "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
        "VALUES (" +
        std::to_string(folder) + ",'Папка " + std::to_string(folder) + "',0," + std::to_string(parent) + ",100001," +
        std::to_string(securityClass) + ",5,'')");
  std::string error;
  auto& index = h->host.objects.GetFullTextIndex();
  // Names in an order that mixes the folders.
  for (const auto& [document, folder, securityClass] : {std::tuple{30, kRoot, 0},
                                                        {31, kSibling, 0},
                                                        {32, kHidden, 1},
                                                        {33, kOpenInHidden, 0},
                                                        {34, kDeepest, 0},
                                                        {35, kInSibling, 0},
                                                        {36, kOpen, 77},
                                                        {37, kOpen, 0},
                                                        {38, kDeeper, 0},
                                                        {39, 2, 0},
                                                        {40, kOpenInHidden, 0},
                                                        {41, kRoot, 0}}) {
    const std::string d = std::to_string(document);
    AddDocument(document, folder, "Дело " + d, "D-" + d, "2024-04-04", "кратко");
    Exec("UPDATE DocumentInfo SET hSecurity=" + std::to_string(securityClass) + " WHERE hDocument=" + d);
    ASSERT_TRUE(index.IndexText("Дело номер " + d, "D" + d + "-V1", error)) << error;
  }
  ASSERT_TRUE(index.Commit(error)) << error;

  const std::vector<int32_t> kNone;
  const struct Case {
    const char* what;
    int32_t root;
    std::vector<int32_t> user;   // the plain user's hits, in name order
    std::vector<int32_t> admin;  // the Administrator's
  } cases[] = {
      {"below the root, hidden folders on some paths",
       kRoot,
       {30, 34, 37, 38, 41},
       {30, 32, 33, 34, 36, 37, 38, 40, 41}},
      {"a hidden root itself is not checked", kHidden, {32, 33, 40}, {32, 33, 40}},
      {"a folder below a hidden one", kOpenInHidden, {33, 40}, {33, 40}},
      {"a folder in the middle", kOpen, {34, 37, 38}, {34, 36, 37, 38}},
      {"the deepest folder", kDeepest, {34}, {34}},
      {"the root's sibling", kSibling, {31, 35}, {31, 35}},
      {"a folder without documents below it", kInSibling, {35}, {35}},
      {"a folder that does not exist", 99, kNone, kNone},
  };
  for (const Case& c : cases) {
    for (const int32_t user : {kPlainUser, kAdmin}) {
      SCOPED_TRACE(std::string(c.what) + (user == kAdmin ? ", Administrator" : ", plain user"));
      const std::vector<int32_t>& expected = user == kAdmin ? c.admin : c.user;
      LoginAs(user);
      // Cold and warm: the folders and classes read, then cached.
      h->host.objects.GetMemoryCache().ClearAll();
      h->host.objects.GetSecurityCache().ClearAll();
      for (int run = 0; run < 2; ++run) {
        VSearchStruct criteria;
        criteria.SearchRoot = VFolderHandle(c.root);
        criteria.DocumentName = "дело*";
        EXPECT_EQ(Hits(criteria), expected);
        EXPECT_EQ(Hits(criteria, 910), expected);
        // The limit counts the hits kept, in name order.
        criteria.ResultLimit = 2;
        const auto firstTwo = expected.begin() + std::min<long>(2, static_cast<long>(expected.size()));
        EXPECT_EQ(Hits(criteria), std::vector<int32_t>(expected.begin(), firstTwo));
        // The full text has its own order; the same hits.
        VSearchStruct text;
        text.SearchRoot = VFolderHandle(c.root);
        text.FullTextQuery = "дело";
        EXPECT_EQ(Documents(Search(text)), expected);
      }
    }
  }
}

// A search below a root reads what it needs of the folders its rows come
// from, not of each row's document: the rows outside the root cost it no
// statement, however many they are.
TEST_P(SearchCommands, ARootedSearchReadsNothingMoreForMoreRowsOutsideTheRoot) {
  constexpr int32_t kRoot = 20, kInner = 21, kOutside = 22;
  for (const auto& [folder, parent] : {std::pair{kRoot, 2}, {kInner, kRoot}, {kOutside, 2}})
    Exec(
        "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
        "VALUES (" +
        std::to_string(folder) + ",'Папка " + std::to_string(folder) + "',0," + std::to_string(parent) +
        ",100001,0,5,'')");
  AddDocument(30, kInner, "Дело 30", "D-30", "2024-04-04", "кратко");
  int32_t next = 31;
  const auto addOutside = [&](int count) {
    for (int i = 0; i < count; ++i, ++next)
      AddDocument(next, kOutside, "Дело " + std::to_string(next), "D", "2024-04-04", "кратко");
  };
  VSearchStruct criteria;
  criteria.SearchRoot = VFolderHandle(kRoot);
  criteria.DocumentName = "дело*";
  // The statements of one search with every cache emptied.
  const auto statements = [&] {
    h->host.objects.GetMemoryCache().ClearAll();
    h->host.objects.GetSecurityCache().ClearAll();
    const long before = g_SqlStatementCount.load();
    const Found f = Search(criteria);
    const long run = g_SqlStatementCount.load() - before;
    EXPECT_EQ(f.error, 0);
    EXPECT_EQ(Documents(f), (std::vector<int32_t>{30}));
    return run;
  };
  for (const int32_t user : {kAdmin, kPlainUser}) {
    SCOPED_TRACE(user == kAdmin ? "Administrator" : "plain user");
    LoginAs(user);
    addOutside(5);
    const long few = statements();
    addOutside(40);
    EXPECT_LT(statements() - few, 10);
  }
}

// A pattern longer than the databases match (50,000 bytes as they hold it:
// a Cyrillic letter is two) is refused with 107 before any statement and
// without a log record, however often a client sends it; one at the bound
// is matched, on both databases. A contained text gains a "%" at each end.
TEST_P(SearchCommands, APatternLongerThanTheDatabasesMatchIsRefusedUnlogged) {
  constexpr size_t kBound = 50000;
  std::string cyrillic;
  for (size_t i = 0; i < kBound / 2; ++i) cyrillic += "я";
  using Field = std::string VSearchStruct::*;
  const struct Case {
    const char* what;
    Field field;
    std::string text;
    int32_t code;
  } cases[] = {
      {"document type at the bound", &VSearchStruct::DocumentType, std::string(kBound, 'x'), 0},
      {"document type", &VSearchStruct::DocumentType, std::string(kBound + 1, 'x'), 107},
      {"sender's number", &VSearchStruct::SenderRegNum, std::string(kBound + 1, 'x'), 107},
      {"master document's number", &VSearchStruct::MasterDocRegNum, std::string(kBound + 1, 'x'), 107},
      {"reply's number", &VSearchStruct::ReplyDocRegNum, std::string(kBound + 1, 'x'), 107},
      {"on approval", &VSearchStruct::OnApproval, std::string(kBound + 1, 'x'), 107},
      {"name in Cyrillic at the bound", &VSearchStruct::DocumentName, cyrillic, 0},
      {"name in Cyrillic", &VSearchStruct::DocumentName, cyrillic + "я", 107},
      {"registration number", &VSearchStruct::RegNum, std::string(kBound + 1, 'x'), 107},
      {"code page at the bound", &VSearchStruct::CodePage, std::string(kBound - 2, 'x'), 0},
      {"code page", &VSearchStruct::CodePage, std::string(kBound - 1, 'x'), 107},
      {"check-out comment", &VSearchStruct::CheckOutComment, std::string(kBound - 1, 'x'), 107},
      {"file name", &VSearchStruct::FileName, "*" + std::string(kBound, 'x'), 107},
  };
  for (const int32_t command : {906, 910}) {
    for (const Case& c : cases) {
      // The quick search matches the name, comment and residence alone.
      if (command == 910 && c.field != &VSearchStruct::DocumentName) continue;
      VSearchStruct criteria;
      criteria.*c.field = c.text;
      const long before = g_SqlStatementCount.load();
      EXPECT_EQ(Search(criteria, command).error, c.code) << command << ": " << c.what;
      if (c.code == 0) continue;
      EXPECT_EQ(g_SqlStatementCount.load(), before) << command << ": " << c.what;
      EXPECT_TRUE(h->Logged().empty()) << command << ": " << c.what << ": " << h->Logged().front().text;
    }
  }
  // The folder searches' patterns, and a registered document's sender.
  const std::string tooLong(kBound + 1, 'x');
  const char key[64] = "F10";
  const struct {
    int32_t command;
    std::vector<unsigned char> request;
  } others[] = {{902, Request().Text(tooLong).Int(0).Int(0)},
                {909, Request().Text(tooLong).Bytes(key, sizeof key).Bytes("D", 1)}};
  for (const auto& o : others) {
    const long before = g_SqlStatementCount.load();
    EXPECT_EQ(Run(o.command, o.request), 107) << o.command;
    EXPECT_EQ(g_SqlStatementCount.load(), before) << o.command;
    EXPECT_TRUE(h->Logged().empty()) << o.command;
  }
  ZMTDocumentQuery registered;
  registered.Sender = tooLong;
  VByteBuffer query;
  registered.WriteTo(query);
  EXPECT_EQ(Run(3001, Request().Int(query.GetLength()).Bytes(query.GetData(), static_cast<size_t>(query.GetLength()))),
            107);
  EXPECT_TRUE(h->Logged().empty());
}

TEST_P(SearchCommands, FullTextFindsAnotherFormAndPagesShowTheWord) {
  VSearchStruct criteria;
  criteria.FullTextQuery = "БЮДЖЕТА";
  const Found f = Search(criteria);
  ASSERT_EQ(f.error, 0);
  EXPECT_EQ(Documents(f), (std::vector<int32_t>{1, 3}));
  const Page page = GetPage(f.key, 0, static_cast<uint32_t>(f.count - 1));
  ASSERT_EQ(page.error, 0);
  ASSERT_EQ(page.snippets.size(), 2u);
  EXPECT_EQ(page.records, 2);
  for (const std::string& snippet : page.snippets) EXPECT_NE(snippet.find("{b}"), std::string::npos) << snippet;
  EXPECT_EQ(GetPage(f.key, 2, 2).error, ERR_BAD_RANGE);
  EXPECT_EQ(GetPage(f.key, 1, 0).error, ERR_BAD_RANGE);

  // Within a search root the other folder's hit is gone.
  criteria.SearchRoot = VFolderHandle(kReports);
  EXPECT_EQ(Documents(Search(criteria)), (std::vector<int32_t>{1}));

  // The quick search keeps a document found by name and by text once.
  VSearchStruct quick;
  quick.DocumentName = "отчёт*";
  quick.FullTextQuery = "бюджет";
  const Found q = Search(quick, 910);
  ASSERT_EQ(q.error, 0);
  EXPECT_EQ(Documents(q), (std::vector<int32_t>{1, 2, 3}));
}

// A search that met its hits before takes their keys from memory and
// leaves their positions to the page: the page is the same, byte for byte;
// a page whose positions the index cannot tell still sends its records.
TEST_P(SearchCommands, APageIsTheSameWhenTheSearchLeftItsPositionsForLater) {
  VSearchStruct criteria;
  criteria.FullTextQuery = "бюджета";
  std::vector<std::vector<unsigned char>> pages;
  for (int search = 0; search < 2; ++search) {
    const Found f = Search(criteria);
    ASSERT_EQ(f.count, 2);
    VSearchSet set;
    ASSERT_TRUE(h->host.objects.GetSearchSets().GetOwnSearchSet(f.key, kAdmin, set));
    for (const VSearchHit& hit : set.Hits)
      EXPECT_EQ(hit.Position == VSearchHit::kPositionLater, search == 1) << hit.Position;
    ASSERT_EQ(Run(904, Request().Int(f.key).Int(0).Int(1)), 0);
    pages.push_back(Bytes());
  }
  EXPECT_EQ(pages[0], pages[1]);
  const Page shown = GetPage(Search(criteria).key, 0, 1);
  for (const std::string& snippet : shown.snippets) EXPECT_NE(snippet.find("{b}"), std::string::npos) << snippet;

  // The index emptied between the search and its page.
  const Found f = Search(criteria);
  std::string error;
  ASSERT_TRUE(h->host.objects.GetFullTextIndex().ClearDataBase(error)) << error;
  const Page page = GetPage(f.key, 0, 1);
  EXPECT_EQ(page.error, 0);
  EXPECT_EQ(page.images, shown.images);
  ASSERT_EQ(page.snippets.size(), 2u);
  for (const std::string& snippet : page.snippets) EXPECT_EQ(snippet.find("{b}"), std::string::npos) << snippet;
}

// A page sends the whole records of its hits, as they load one by one, with
// the working directory of the user who asks (the document's own, else its
// folder's), whether the records were cached or not.
TEST_P(SearchCommands, PagesSendWholeRecordsWithTheUsersWorkingDirectories) {
  Exec("INSERT INTO DocWorkingDir (hUser, hDocument, path, Type) VALUES (5, 1, 'C:\\Бюджет', 1)");
  Exec("INSERT INTO DocWorkingDir (hUser, hDocument, path, Type) VALUES (100, 3, 'C:\\Чужое', 1)");
  Exec("INSERT INTO FolderWorkingDir (hFolder, hUser, Type, path) VALUES (11, 5, 0, 'D:\\Личное')");
  VSearchStruct criteria;
  criteria.FullTextQuery = "бюджет";
  const Found f = Search(criteria);
  ASSERT_EQ(f.count, 2);
  const Page page = GetPage(f.key, 0, 1);
  ASSERT_EQ(page.error, 0);
  ASSERT_EQ(page.images.size(), 2u);

  VSearchSet set;
  ASSERT_TRUE(h->host.objects.GetSearchSets().GetOwnSearchSet(f.key, kAdmin, set));
  h->host.objects.GetMemoryCache().ClearAll();
  RecordingHandler quiet;
  std::vector<std::string> workingDirs;
  for (size_t i = 0; i < 2; ++i) {
    VCacheDocumentInfo record;
    ASSERT_TRUE(h->host.objects.GetDocumentRecords().LoadByKey(set.Hits[i].Key, kAdmin, 8, true, false, quiet, record));
    VDocumentInfo alone;
    ASSERT_TRUE(h->host.objects.GetDocumentRecords().ExportDocumentInfo(record, kAdmin, quiet, alone));
    EXPECT_EQ(page.images[i], Image(alone));
    workingDirs.push_back(alone.WorkingDir);
  }
  std::sort(workingDirs.begin(), workingDirs.end());
  EXPECT_EQ(workingDirs, (std::vector<std::string>{"C:\\Бюджет", "D:\\Личное"}));
  // From the caches now: the same page.
  EXPECT_EQ(GetPage(f.key, 0, 1).images, page.images);
}

// Pages and the digest over texts of one 32 MiB word (the index keeps its
// head): every snippet is of the asked size and is cut from the window of
// the companion around its hit, not from the whole text; a version set
// aside as giving no text (no companion) gets an empty snippet, page after
// page, and no extraction. A hit word only a little longer than the
// snippet is cut inside its mark too, whatever the lines, and a size of 0
// shows it whole.
TEST_P(SearchCommands, SnippetsOfHugeTextsAreBoundedAndSetAsideVersionsAreNotExtracted) {
  const std::string storage = h->dir.File("DOCBASE/");
  std::filesystem::create_directories(storage);
  h->host.objects.GetStoragePaths().SetFolders(h->dir.Path(), storage);
  const char tail = '\xFB';  // a Cyrillic letter
  const std::string huge = "бюджет" + std::string(32u << 20, tail);
  auto& index = h->host.objects.GetFullTextIndex();
  std::string error;
  for (int32_t document : {4, 5, 6}) {
    const std::string file = "big" + std::to_string(document) + ".pdf";
    AddDocument(document, kReports, "Большой " + std::to_string(document), "H-" + std::to_string(document),
                "2024-07-01", "");
    Exec("UPDATE SubVersion SET SubVersionFile='" + file + "' WHERE hDocument=" + std::to_string(document));
    TempDir::WriteFile(storage + file, "%PDF-1.4 not really");
    if (document != 6) TempDir::WriteFile(storage + file + ".ft.txt", huge);
    ASSERT_TRUE(index.IndexText("бюджет", "D" + std::to_string(document) + "-V1", error)) << error;
  }
  Exec("UPDATE SubVersion SET Indexing=3 WHERE hDocument=6");
  ASSERT_TRUE(index.Commit(error)) << error;

  VSearchStruct criteria;
  criteria.FullTextQuery = "бюджет";
  criteria.SnippetChars = 1000000;  // more than any page may send
  const Found f = Search(criteria);
  ASSERT_EQ(f.error, 0);
  ASSERT_EQ(f.count, 5);
  const uint64_t started = h->host.objects.GetDocumentFiles().ExtractionsStarted();
  for (int page = 0; page < 2; ++page) {
    const uint64_t read = VStoredText::CompanionBytesRead();
    const Page shown = GetPage(f.key, 0, 4);
    ASSERT_EQ(shown.error, 0);
    ASSERT_EQ(shown.snippets.size(), 5u);
    EXPECT_LE(VStoredText::CompanionBytesRead() - read, uint64_t{2} << 20) << "two windows, not two texts";
    size_t empty = 0;
    for (const std::string& snippet : shown.snippets) {
      EXPECT_LE(snippet.size(), 4096u + 3 + 14);
      empty += snippet.empty();
    }
    EXPECT_EQ(empty, 1u) << "the version set aside";
    EXPECT_NE(std::find(shown.snippets.begin(), shown.snippets.end(), "{10}{u}{b}бюджет" + std::string(4090, tail) + "{n}"),
              shown.snippets.end());
  }
  EXPECT_EQ(h->host.objects.GetDocumentFiles().ExtractionsStarted(), started);

  const uint64_t read = VStoredText::CompanionBytesRead();
  ASSERT_EQ(Run(908, Request().Text("бюджет").Int(10)), 0);
  EXPECT_LE(VStoredText::CompanionBytesRead() - read, uint64_t{2} << 20);
  EXPECT_LE((Reader{Bytes(), 4}.Text().size()), 64u << 10);
  EXPECT_EQ(h->host.objects.GetDocumentFiles().ExtractionsStarted(), started);

  const std::string kittens = "\x85 кот котик котенок котеночек \x85";
  AddDocument(7, kReports, "Котята", "K-7", "2024-07-02", "");
  Exec("UPDATE SubVersion SET SubVersionFile='kittens.txt' WHERE hDocument=7");
  TempDir::WriteFile(storage + "kittens.txt", kittens);
  TempDir::WriteFile(storage + "kittens.txt.ft.txt", kittens);
  ASSERT_TRUE(index.IndexText(kittens, "D7-V1", error)) << error;
  ASSERT_TRUE(index.Commit(error)) << error;
  const struct {
    int32_t characters, lines;
    std::string expected;
  } sizes[] = {{5, 0, "{10}{u}{b}котен{n}"},
               {5, 3, "{10}{u}{b}котен{n}"},
               {6, 3, "{10}{u}{b}котено{n}"},
               {0, 3, "{10}{u}{b}котенок{n}"},
               {-1, 0, "{10}{u}{b}котенок{n}"}};
  for (const auto& size : sizes) {
    VSearchStruct kitten;
    kitten.FullTextQuery = "котенок";
    kitten.SnippetChars = size.characters;
    kitten.SnippetLines = size.lines;
    const Found found = Search(kitten);
    ASSERT_EQ(found.count, 1);
    EXPECT_EQ(GetPage(found.key, 0, 0).snippets, std::vector<std::string>{size.expected})
        << size.characters << " characters, " << size.lines << " lines";
  }
}

TEST_P(SearchCommands, SetsBelongToTheirUser) {
  VSearchStruct criteria;
  criteria.DocumentName = "*";
  const Found f = Search(criteria);
  ASSERT_EQ(f.count, 3);

  // Another session of the same user reads the set.
  LoginAs(kAdmin);
  EXPECT_EQ(GetPage(f.key, 0, 2).error, 0);

  // Another user neither reads, copies nor releases it, and finds nothing
  // of the folder he has no right on.
  LoginAs(kPlainUser);
  EXPECT_EQ(GetPage(f.key, 0, 0).error, ERR_UNKNOWN_SEARCH_SET);
  EXPECT_EQ(Run(907, Request().Int(f.key).Int(0).Int(0).Int(kTarget)), ERR_BAD_RANGE);
  EXPECT_EQ(Run(905, Request().Int(f.key)), 0);
  EXPECT_EQ(Documents(Search(criteria)), (std::vector<int32_t>{1, 2}));
  criteria.DocumentName.clear();
  criteria.FullTextQuery = "бюджет";
  EXPECT_EQ(Documents(Search(criteria)), (std::vector<int32_t>{1}));

  LoginAs(kAdmin);
  EXPECT_EQ(GetPage(f.key, 0, 0).error, 0);
  EXPECT_EQ(Run(905, Request().Int(f.key)), 0);
  EXPECT_EQ(GetPage(f.key, 0, 0).error, ERR_UNKNOWN_SEARCH_SET);
  EXPECT_EQ(Run(905, Request().Int(12345)), 0);
  EXPECT_EQ(GetPage(-1, 0, 0).error, ERR_UNKNOWN_SEARCH_SET);
}

// Another session searching without end (another user's, as in an office)
// never takes a session's set: its page still reads.
TEST_P(SearchCommands, AnotherSessionsSearchesLeaveASessionsSetReadable) {
  VSearchStruct criteria;
  criteria.DocumentName = "*";
  const Found mine = Search(criteria);
  ASSERT_EQ(mine.count, 3);
  h->UseSecondSession(true);
  h->second.SetLogin(kPlainUser, 1, 300, 0, "", "", "WS");
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Search(criteria).count, 2);
  h->UseSecondSession(false);
  const Page page = GetPage(mine.key, 0, 2);
  EXPECT_EQ(page.error, 0);
  EXPECT_EQ(page.records, 3);
}

TEST_P(SearchCommands, CopyLinksTheDocumentsBeforeItAnswers) {
  VSearchStruct criteria;
  criteria.DocumentName = "отчёт*";
  const Found f = Search(criteria);
  ASSERT_EQ(f.count, 2);
  ASSERT_EQ(Run(907, Request().Int(f.key).Int(0).Int(1).Int(kTarget)), 0);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM DocStruct WHERE hFolder=12 AND AsLink=1"), 2);
  // Again: nothing doubles.
  ASSERT_EQ(Run(907, Request().Int(f.key).Int(0).Int(1).Int(kTarget)), 0);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM DocStruct WHERE hFolder=12"), 2);
  EXPECT_EQ(Run(907, Request().Int(f.key).Int(0).Int(2).Int(kTarget)), ERR_BAD_RANGE);
  EXPECT_EQ(Run(907, Request().Int(f.key).Int(0).Int(0).Int(-1)), ERR_BAD_RANGE);
}

TEST_P(SearchCommands, DigestEscapesHtml) {
  ASSERT_EQ(Run(908, Request().Text("бюджет<script>").Int(5)), 0);
  // The topic with markup finds nothing, yet is shown escaped.
  std::string page = Reader{Bytes(), 4}.Text();
  EXPECT_NE(page.find("бюджет&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);

  ASSERT_EQ(Run(908, Request().Text("бюджет").Int(5)), 0);
  page = Reader{Bytes(), 4}.Text();
  EXPECT_NE(page.find("&lt;b&gt;Договор&lt;/b&gt; &amp; Co"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>Договор"), std::string::npos);
  EXPECT_NE(page.find("<font color=\"#FF0000\">"), std::string::npos);

  ASSERT_EQ(Run(908, Request().Text("бюджет").Int(0)), 0);
  EXPECT_NE(page.find("<font color=\"#FF0000\">"), std::string::npos);
}

TEST_P(SearchCommands, FoldersFindInFolderAndRefusals) {
  ASSERT_EQ(Run(902, Request().Text("*ОТЧЁТ*").Int(0).Int(0)), 0);
  Reader r{Bytes(), 4};
  EXPECT_EQ(r.Int(), -1);
  r.Int();  // seconds
  EXPECT_EQ(r.Int(), 1);
  EXPECT_EQ(r.Int(), 1);
  EXPECT_EQ(r.Int(), kReports);

  VURL folder;
  folder.SetFolder(VFolderHandle(kReports));
  ASSERT_EQ(Run(909, Request().Text("ОТЧЁТ ЗА*").Bytes(folder.RawBytes(), VURL::kSize).Bytes("D", 1)), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(Bytes().data() + 4), "D1");
  // Nothing found, no folder in the key, nothing the user may see: the
  // error reply without a code of its own.
  EXPECT_EQ(Run(909, Request().Text("нет такого").Bytes(folder.RawBytes(), VURL::kSize).Bytes("D", 1)), 2);
  EXPECT_EQ(Run(909, Request().Text("нет такой").Bytes(folder.RawBytes(), VURL::kSize).Bytes("F", 1)), 2);
  VURL noFolder;
  noFolder.SetDocument(VDocumentHandle(1), 0);
  EXPECT_EQ(Run(909, Request().Text("*").Bytes(noFolder.RawBytes(), VURL::kSize).Bytes("D", 1)), 2);
  EXPECT_EQ(Run(909, Request().Text("*").Bytes(folder.RawBytes(), VURL::kSize).Bytes("X", 1)),
            ERR_INTERNAL);

  EXPECT_EQ(Search(VSearchStruct()).error, ERR_EMPTY_SEARCH);
  VSearchStruct shortQuery;
  shortQuery.FullTextQuery = "ab*";
  EXPECT_EQ(Search(shortQuery).error, ERR_EMPTY_SEARCH);

  // The plain user has no right on the private folder: neither counted nor sent.
  LoginAs(kPlainUser);
  ASSERT_EQ(Run(902, Request().Text("личн*").Int(0).Int(0)), 0);
  Reader p{Bytes(), 12};
  EXPECT_EQ(p.Int(), 0);
  EXPECT_EQ(p.Int(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, SearchCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
