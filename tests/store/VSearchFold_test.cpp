// The searches' folded copies of the DocumentInfo texts, on SQLite and on
// PostgreSQL: the fold groups the Windows-1251 characters as each
// database's own UPPER does; a table of patterns finds through the copies
// exactly the rows that UPPER(column) LIKE UPPER(pattern) finds over the
// texts themselves; the upgrade of an archive written without copies adds
// and fills them and puts their indexes on; the store's writers keep them
// right through new cards, card edits, renames and short comments.
#include "db/VSearchFold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/MyDBException.h"
#include "db/VDBSchemaUpgrade.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "store/VDocumentCards.h"
#include "store/StoreStatementsProbe.h"
#include "store/VDocumentPlacement.h"
#include "store/VSearchQuery.h"
#include "store/VSearchStruct.h"
#include "support/CommandHarness.h"
#include "wire/VDocumentInfo.h"

namespace {

constexpr int32_t kFolder = 1000;

class SearchFold : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    h->Exec(
        "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
        "VALUES (" +
        std::to_string(kFolder) + ",'Папка',0,2,100001,0,5,'')");
  }
  VDB& Db() { return h->host.objects.GetDatabase(); }

  // The first column of the first row as a text; nullopt for NULL or no row.
  std::optional<std::string> Text(const std::string& sql) {
    VDBStatement st(Db().GetConnection());
    st.Prepare(sql.c_str());
    char buffer[1024] = {};
    SQLLEN indicator = 0;
    st.BindCol(1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    st.Execute();
    if (st.Fetch() != 0 || indicator == SQL_NULL_DATA) return std::nullopt;
    return std::string(buffer);
  }
  std::optional<std::string> Copy(int32_t document, const char* column) {
    return Text(std::string("SELECT ") + column + " FROM DocumentInfo WHERE hDocument=" + std::to_string(document));
  }

  VDocumentInfo Card(int32_t document, const std::string& name) {
    VDocumentInfo card;
    card.hDocument = VDocumentHandle(document);
    card.hParentFolder = VFolderHandle(kFolder);
    card.DocumentName = name;
    return card;
  }
  void Insert(const VDocumentInfo& card) {
    ASSERT_TRUE(StoreStatementsProbe::InsertCard(Db().GetConnection(), card)) << card.DocumentName;
  }

  // The documents a statement of the search store finds, in its order.
  std::vector<int32_t> Found(const VSQLString& sql) {
    std::vector<int32_t> found;
    VSearchQuery query(Db());
    EXPECT_TRUE(query
                    .RunDocuments(sql,
                                  [&](const VSearchQuery::DocumentRow& row) {
                                    found.push_back(row.document);
                                    return true;
                                  })
                    .IsOk());
    return found;
  }
  // What matching the texts themselves through the database's UPPER finds:
  // the rows any of `columns` matches `clientText` in.
  std::vector<int32_t> FoundByUpper(const std::vector<const char*>& columns, const std::string& clientText) {
    VSQLString sql("SELECT hDocument FROM DocumentInfo WHERE NOT hDocument=0 AND (");
    const char* separator = "";
    for (const char* column : columns) {
      sql.AppendText(separator).AppendText("UPPER(").AppendText(column).AppendText(") LIKE UPPER(");
      sql.AppendValue(VSearchQuery::LikePattern(clientText));
      sql.AppendText(") ESCAPE '\\'");
      separator = " OR ";
    }
    sql.AppendText(") ORDER BY DocumentName ASC");
    std::vector<int32_t> found;
    VDBStatement st(Db().GetConnection());
    st.Prepare(sql);
    long document = 0;
    st.BindCol(1, &document);
    st.Execute();
    while (st.Fetch() == 0) found.push_back(static_cast<int32_t>(document));
    return found;
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(SearchFold, GroupsEveryWindows1251CharacterAsTheDatabasesUpperDoes) {
  // Equal copies must mean equal capitals in the database and the other way
  // round, or a search through the copies would find other rows than one
  // through UPPER. (SQLite folds Cyrillic through the function library the
  // test's server folder holds.)
  h->Exec("CREATE TABLE FoldProbe (n INTEGER, t VARCHAR(10))");
  std::vector<std::string> characters;
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x98) continue;  // no character in Windows-1251
    characters.emplace_back(1, static_cast<char>(b));
  }
  for (size_t i = 0; i < characters.size(); ++i) {
    VSQLString insert("INSERT INTO FoldProbe (n, t) VALUES (");
    insert.AppendLong(static_cast<long>(i)).AppendText(",");
    insert.AppendValue(characters[i]);
    insert.AppendText(")");
    VDBStatement st(Db().GetConnection());
    st.ExecDirect(insert);
  }
  for (const std::string& c : characters) {
    long sameFold = 0;
    for (const std::string& other : characters) sameFold += VSearchFold::Fold(other) == VSearchFold::Fold(c);
    VSQLString sql("SELECT COUNT(*) FROM FoldProbe WHERE UPPER(t)=UPPER(");
    sql.AppendValue(c);
    sql.AppendText(")");
    VDBStatement st(Db().GetConnection());
    st.Prepare(sql);
    long sameUpper = 0;
    st.BindCol(1, &sameUpper);
    st.Execute();
    ASSERT_EQ(st.Fetch(), 0);
    EXPECT_EQ(sameUpper, sameFold) << "byte 0x" << std::hex << (static_cast<unsigned>(c[0]) & 0xFF);
  }
  EXPECT_EQ(VSearchFold::Fold("ёлка Ґанок і Їжак, o'neil 100%_\\"), "ЁЛКА ҐАНОК І ЇЖАК, O'NEIL 100%_\\");
}

TEST_P(SearchFold, PatternsFindWhatUpperFoundOverTheTexts) {
  struct Row {
    int32_t document;
    const char* name;
    const char* comment;
    const char* residence;
    const char* regNum;
    const char* sender;
  };
  const Row rows[] = {
      {11, "Отчёт за март", "Годовой бюджет", "Архив", "A-17", "ООО Ёлка"},
      {12, "отчёт 100%", "", "архив №2", "b_2", "O'Neil & Co"},
      {13, "ОТЧЁТЫ", "ёлка", "", "c\\3", "іван"},
      {14, "Report_1", "report 1", "Шкаф 1", "R-1", "ЇЖАК"},
      {15, "report%1", "ґанок", "шкаф 2", "R-2", "Ґанок"},
      {16, "Ёжик в тумане", "Отчёт", "Полка", "c-3", ""},
  };
  for (const Row& r : rows) {
    VDocumentInfo card = Card(r.document, r.name);
    card.ShortComment = r.comment;
    card.Residence = r.residence;
    card.RegNum = r.regNum;
    card.Sender = r.sender;
    ASSERT_NO_FATAL_FAILURE(Insert(card));
  }
  struct Case {
    const char* column;  // of DocumentInfo; nullptr: the quick search over name, comment, residence
    const char* pattern;
    std::vector<int32_t> expected;  // by handle
  };
  const Case cases[] = {
      {"DocumentName", "отчёт*", {11, 12, 13}},
      {"DocumentName", "ОТЧЁТ", {}},
      {"DocumentName", "отчёт за МАРТ", {11}},
      {"DocumentName", "*март", {11}},
      {"DocumentName", "*МАРТ*", {11}},
      {"DocumentName", "?тчёт*", {11, 12, 13}},
      {"DocumentName", "отчёт 100%", {12}},
      {"DocumentName", "*100%", {12}},
      {"DocumentName", "report_1", {14}},
      {"DocumentName", "report?1", {14, 15}},
      {"DocumentName", "REPORT%1", {15}},
      {"DocumentName", "ёжик*", {16}},
      {"DocumentName", "ЕЖИК*", {}},
      {"DocumentName", "*", {11, 12, 13, 14, 15, 16}},
      {"ShortComment", "ЁЛКА", {13}},
      {"ShortComment", "*бюджет", {11}},
      {"ShortComment", "Ґанок", {15}},
      {"Residence", "архив*", {11, 12}},
      {"Residence", "ШКАФ ?", {14, 15}},
      {"RegNum", "a-17", {11}},
      {"RegNum", "B_2", {12}},
      {"RegNum", "c\\3", {13}},
      {"RegNum", "c?3", {13, 16}},
      {"Sender", "o'neil*", {12}},
      {"Sender", "*& co", {12}},
      {"Sender", "ІВАН", {13}},
      {"Sender", "їжак", {14}},
      {nullptr, "отчёт*", {11, 12, 13, 16}},
      {nullptr, "шкаф*", {14, 15}},
  };
  for (const Case& c : cases) {
    VSearchStruct s;
    std::vector<const char*> columns;
    if (c.column == nullptr) {
      s.DocumentName = s.ShortComment = s.Residence = c.pattern;
      columns = {"DocumentName", "ShortComment", "Residence"};
    } else {
      const std::string column = c.column;
      (column == "DocumentName"   ? s.DocumentName
       : column == "ShortComment" ? s.ShortComment
       : column == "Residence"    ? s.Residence
       : column == "RegNum"       ? s.RegNum
                                  : s.Sender) = c.pattern;
      columns = {c.column};
    }
    const std::string what = std::string(c.column ? c.column : "quick search") + " " + c.pattern;
    const std::vector<int32_t> found =
        Found(c.column == nullptr ? VSearchQuery::QuickSearch(s) : VSearchQuery::Documents(s));
    EXPECT_EQ(found, FoundByUpper(columns, c.pattern)) << what << " (rows and their order)";
    std::vector<int32_t> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c.expected) << what;
  }
  // Find in folder matches the name through its copy too.
  for (const auto& [pattern, expected] : {std::pair{"ёжик*", 16}, {"REPORT%1", 15}}) {
    VSearchQuery query(Db());
    int32_t handle = 0;
    bool found = false;
    ASSERT_TRUE(query.RunFindInFolder('D', VFolderHandle(kFolder), pattern, handle, found).IsOk());
    EXPECT_TRUE(found) << pattern;
    EXPECT_EQ(handle, expected) << pattern;
  }
}

TEST_P(SearchFold, UpgradeAddsAndFillsTheCopiesOfAnArchiveWrittenWithoutThem) {
  // An archive of an older version: no copies, no indexes on them.
  for (size_t i = 0; i < VSearchFold::kDocumentColumnCount; ++i) {
    const std::string folded = VSearchFold::kDocumentColumns[i].folded;
    h->Exec("DROP INDEX DocumentInfo" + folded);
    h->Exec("ALTER TABLE DocumentInfo DROP COLUMN " + folded);
  }
  h->Exec(
      "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type, hParentFolder, hSecurity, "
      "ShortComment, Residence, RegNum, Sender) VALUES (21,0,'Старый отчёт',0,1000,0,'ёлка',NULL,'a-1','Їжак')");
  h->Exec(
      "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type, hParentFolder, hSecurity) "
      "VALUES (22,0,'другой',0,1000,0)");

  RecordingHandler reporter;
  VDBSchemaUpgrade(Db(), reporter).UpgradeDatabaseSchema();
  VDocumentPlacement& placement = h->host.objects.GetDocumentPlacement();
  long filled = 0;
  ASSERT_TRUE(placement.FillFoldedCopies(filled));
  EXPECT_EQ(filled, 2);

  EXPECT_EQ(Copy(21, "DocumentNameFold"), "СТАРЫЙ ОТЧЁТ");
  EXPECT_EQ(Copy(21, "ShortCommentFold"), "ЁЛКА");
  EXPECT_EQ(Copy(21, "ResidenceFold"), std::nullopt) << "a NULL text keeps a NULL copy";
  EXPECT_EQ(Copy(21, "RegNumFold"), "A-1");
  EXPECT_EQ(Copy(21, "SenderFold"), "ЇЖАК");
  EXPECT_EQ(Copy(22, "DocumentNameFold"), "ДРУГОЙ");
  EXPECT_EQ(Copy(22, "SenderFold"), std::nullopt);
  const std::string indexes =
      GetParam().file
          ? "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'DocumentInfo%Fold'"
          : "SELECT COUNT(*) FROM pg_indexes WHERE tablename='documentinfo' AND indexname LIKE 'documentinfo%fold'";
  EXPECT_EQ(h->Scalar(indexes), static_cast<long>(VSearchFold::kDocumentColumnCount));

  VSearchStruct s;
  s.DocumentName = "старый*";
  EXPECT_EQ(Found(VSearchQuery::Documents(s)), std::vector<int32_t>{21});
  s.DocumentName.clear();
  s.Sender = "ЇЖАК";
  EXPECT_EQ(Found(VSearchQuery::Documents(s)), std::vector<int32_t>{21});

  // The next start finds nothing left to fill.
  ASSERT_TRUE(placement.FillFoldedCopies(filled));
  EXPECT_EQ(filled, 0);
}

TEST_P(SearchFold, WritersKeepTheCopiesRight) {
  auto names = [&](const char* pattern) {
    VSearchStruct s;
    s.DocumentName = pattern;
    return Found(VSearchQuery::Documents(s));
  };
  // A new document filed by a client (the add-document command).
  h->LoginAs(5);
  VDocumentInfo fresh = Card(0, "Новый приказ");
  fresh.Created.year = 2024;
  fresh.Created.month = 3;
  fresh.Created.day = 5;
  fresh.Category = 3;  // no registration number
  const int32_t created = h->AddDocument(fresh);
  ASSERT_NE(created, 0);
  EXPECT_EQ(Copy(created, "DocumentNameFold"), "НОВЫЙ ПРИКАЗ");
  EXPECT_EQ(names("новый*"), std::vector<int32_t>{created});

  // A card written whole, then edited whole.
  VDocumentInfo card = Card(31, "Письмо");
  card.ShortComment = "срочно";
  card.Residence = "сейф";
  card.RegNum = "вх-1";
  card.Sender = "Ёлкин";
  ASSERT_NO_FATAL_FAILURE(Insert(card));
  EXPECT_EQ(Copy(31, "SenderFold"), "ЁЛКИН");
  card.ShortComment = "не срочно";
  card.Residence = "Шкаф";
  card.RegNum = "исх-2";
  card.Sender = "Ґава";
  card.DocumentName = "Письмо второе";
  ASSERT_EQ(StoreStatementsProbe::WriteCard(Db().GetConnection(), card), 1);
  EXPECT_EQ(Copy(31, "DocumentNameFold"), "ПИСЬМО ВТОРОЕ");
  EXPECT_EQ(Copy(31, "ShortCommentFold"), "НЕ СРОЧНО");
  EXPECT_EQ(Copy(31, "ResidenceFold"), "ШКАФ");
  EXPECT_EQ(Copy(31, "RegNumFold"), "ИСХ-2");
  EXPECT_EQ(Copy(31, "SenderFold"), "ҐАВА");
  VSearchStruct bySender;
  bySender.Sender = "ёлкин";
  EXPECT_TRUE(Found(VSearchQuery::Documents(bySender)).empty()) << "the old sender no longer matches";
  bySender.Sender = "ґава";
  EXPECT_EQ(Found(VSearchQuery::Documents(bySender)), std::vector<int32_t>{31});

  // A rename: the old name no longer matches, the new one does.
  ASSERT_EQ(StoreStatementsProbe::WriteName(Db().GetConnection(), VDocumentHandle(31), "Ответ"), 1);
  EXPECT_TRUE(names("письмо*").empty());
  EXPECT_EQ(names("ОТВЕТ"), std::vector<int32_t>{31});

  // The short comment set on its own.
  ASSERT_TRUE(h->host.objects.GetDocumentCards()
                  .SetCardText(VDocumentHandle(31), VDocumentCards::CardText::ShortComment, "Ёмкость", 0)
                  .IsOk());
  EXPECT_EQ(Copy(31, "ShortCommentFold"), "ЁМКОСТЬ");
  VSearchStruct quick;
  quick.ShortComment = "ёмк*";
  EXPECT_EQ(Found(VSearchQuery::QuickSearch(quick)), std::vector<int32_t>{31});
}

INSTANTIATE_TEST_SUITE_P(Databases, SearchFold, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
