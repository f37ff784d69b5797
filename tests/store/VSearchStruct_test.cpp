// The search request record: which requests count as empty, its wire image
// (a short image keeps the initial values, a damaged one is refused), and
// the statements' patterns, sizes and dates.
#include "store/VSearchStruct.h"

#include <gtest/gtest.h>

#include <memory>

#include "db/VSQLString.h"
#include "store/VSearchQuery.h"
#include "wire/VByteBuffer.h"

TEST(VSearchStruct, Emptiness) {
  struct Case {
    const char* what;
    void (*set)(VSearchStruct&);
    bool empty;
  } cases[] = {
      {"nothing", [](VSearchStruct&) {}, true},
      {"query ab* (2 characters left)", [](VSearchStruct& s) { s.FullTextQuery = "ab*"; }, true},
      {"query abc", [](VSearchStruct& s) { s.FullTextQuery = "abc"; }, false},
      {"one-character code page", [](VSearchStruct& s) { s.CodePage = "1"; }, true},
      {"two-character code page", [](VSearchStruct& s) { s.CodePage = "12"; }, false},
      {"search root 0", [](VSearchStruct& s) { s.SearchRoot = VFolderHandle(0); }, false},
      {"date with month 0", [](VSearchStruct& s) { s.CreatedFrom.year = 2024; }, true},
      {"limit and snippets only",
       [](VSearchStruct& s) {
         s.ResultLimit = 5;
         s.SnippetChars = 9;
         s.Flags = 0x20;
       },
       true},
      {"reserved text", [](VSearchStruct& s) { s.Reserved = "x"; }, false},
      {"keeper", [](VSearchStruct& s) { s.hKeeper = 7; }, false},
  };
  for (const Case& c : cases) {
    VSearchStruct s;
    c.set(s);
    EXPECT_EQ(s.IsEmpty(), c.empty) << c.what;
  }
}

TEST(VSearchStruct, WireImage) {
  VSearchStruct sent;
  sent.DocumentName = "Отчёт*";
  sent.SearchRoot = VFolderHandle(12);
  sent.ModifiedTo.year = 2024;
  sent.ModifiedTo.month = 2;
  sent.ModifiedTo.day = 31;
  sent.FullTextQuery = "бюджет";
  sent.SnippetLines = 8;
  VByteBuffer buffer(16);
  ASSERT_TRUE(sent.WriteTo(buffer));
  // The first n bytes of the image, ready to read.
  auto image = [&](int32_t n) {
    auto in = std::make_unique<VByteBuffer>(n);
    in->Write(buffer.GetData(), n);
    in->Reset(n);
    return in;
  };
  VSearchStruct whole;
  ASSERT_TRUE(whole.ReadFrom(*image(buffer.GetLength())));
  EXPECT_EQ(whole.DocumentName, sent.DocumentName);
  EXPECT_EQ(whole.SearchRoot.GetValue(), 12);
  EXPECT_EQ(whole.ModifiedTo.day, 31);
  EXPECT_EQ(whole.FullTextQuery, "бюджет");
  EXPECT_EQ(whole.SnippetLines, 8);

  // Cut after the category and the name: the rest keeps its initial values.
  VSearchStruct shortOne;
  EXPECT_TRUE(shortOne.ReadFrom(*image(4 + 4 + static_cast<int32_t>(sent.DocumentName.size()))));
  EXPECT_EQ(shortOne.DocumentName, sent.DocumentName);
  EXPECT_EQ(shortOne.SearchRoot.GetValue(), -1);
  EXPECT_EQ(shortOne.ResultLimit, VSearchStruct::kDefaultLimit);

  // Cut inside the name: its length runs past the end.
  VSearchStruct damaged;
  EXPECT_FALSE(damaged.ReadFrom(*image(4 + 4 + 2)));
}

TEST(VSearchQuery, PatternsSizesAndDates) {
  EXPECT_EQ(VSearchQuery::LikePattern("rep*"), "rep%");
  EXPECT_EQ(VSearchQuery::LikePattern("a?c"), "a_c");
  EXPECT_EQ(VSearchQuery::LikePattern("100%_x\\"), "100\\%\\_x\\\\");
  EXPECT_EQ(VSearchQuery::FileNamePattern("report"), "%.%report%");
  EXPECT_EQ(VSearchQuery::FileNamePattern("report.doc"), "%%report.doc%");
  EXPECT_EQ(VSearchQuery::FileNamePattern("rep*.doc"), "rep%.doc");

  TIMESTAMP_STRUCT d{};
  d.year = 2024;
  d.month = 2;
  d.day = 31;
  EXPECT_EQ(VSearchQuery::DateLiteral(d), "{ts '2024-02-31 00:00:00'}");

  VSearchStruct s;
  s.MinFileSizeKB = 10;
  s.MaxFileSizeKB = 0x7FFFFFFF;
  const std::string sql = VSearchQuery::Documents(s).str();
  EXPECT_NE(sql.find("SubVersionFileSize>=10240"), std::string::npos) << sql;
  EXPECT_NE(sql.find("SubVersionFileSize<=2199023254528"), std::string::npos) << sql;
  EXPECT_NE(sql.find(",SubVersion WHERE"), std::string::npos) << sql;

  // Client text never stands in the statement unbound.
  // (A text with a folded copy goes in folded.)
  VSearchStruct q;
  q.DocumentType = "x'; DROP TABLE DocumentInfo; --";
  EXPECT_NE(VSearchQuery::Documents(q).str().find("'x''; DROP"), std::string::npos);
  VSearchStruct folded;
  folded.DocumentName = "x'; DROP TABLE DocumentInfo; --";
  EXPECT_NE(VSearchQuery::Documents(folded).str().find("'X''; DROP"), std::string::npos);
}
