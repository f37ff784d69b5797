#include "db/VSQLString.h"

#include <gtest/gtest.h>

TEST(VSQLString, EscapesQuotesAndKeepsEveryOtherCharacter) {
  struct Case {
    const char* in;
    const char* escaped;
  } cases[] = {{"O'Brien", "O''Brien"}, {"a|b", "a|b"}, {"''", "''''"}, {"", ""}, {"Ёлка", "Ёлка"}};
  for (const auto& c : cases) {
    VSQLString sql;
    sql.AppendEscaped(c.in);
    EXPECT_EQ(sql.str(), c.escaped);
    std::string s = c.in;
    EscapeSqlText(s);
    EXPECT_EQ(s, c.escaped);
  }
  std::string mine = "it's";
  VSQLString sql("x='");
  sql.AppendEscapedCString(mine);
  EXPECT_EQ(mine, "it''s");  // the caller sees the escaped value
}

TEST(VSQLString, ValuesStandingAloneBetweenQuotesAreBound) {
  struct Case {
    std::vector<std::string> parts;  // text, value, text, value, ...
    const char* sql;
    std::vector<std::string> values;
  } cases[] = {
      {{"SELECT * FROM T WHERE a='", "x'); DROP TABLE T; --", "'"},
       "SELECT * FROM T WHERE a=?",
       {"x'); DROP TABLE T; --"}},
      {{"INSERT INTO T VALUES ('", "a", "', 5, '", "b|c", "')"}, "INSERT INTO T VALUES (?, 5, ?)", {"a", "b|c"}},
      // Inside a longer literal the value stays, fully escaped, in the text.
      {{"SELECT * FROM T WHERE a LIKE '%", "it's", "%'"}, "SELECT * FROM T WHERE a LIKE '%it''s%'", {}},
      // A quote before the value that is a doubled quote inside a literal.
      {{"SELECT 'a''", "b", "'"}, "SELECT 'a''b'", {}},
      // The caller's own markers keep their numbers: nothing is bound.
      {{"UPDATE T SET a=? WHERE b='", "v", "'"}, "UPDATE T SET a=? WHERE b='v'", {}},
      {{"SELECT '?' FROM T WHERE a='", "v", "'"}, "SELECT '?' FROM T WHERE a=?", {"v"}},
  };
  for (const auto& c : cases) {
    VSQLString sql;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      if (i % 2 == 0)
        sql.AppendText(c.parts[i]);
      else
        sql.AppendEscaped(c.parts[i]);
    }
    std::string text;
    std::vector<std::string> values;
    sql.BuildBound(text, values);
    EXPECT_EQ(text, c.sql);
    EXPECT_EQ(values, c.values) << c.sql;
  }
}

TEST(VSQLString, IdentifiersOnlyFromTheKnownList) {
  VSQLString sql("ORDER BY ");
  EXPECT_TRUE(sql.AppendIdentifier("documentname", {"DocumentName", "Created"}));
  EXPECT_EQ(sql.str(), "ORDER BY DocumentName");
  EXPECT_FALSE(sql.IsRefused());
  EXPECT_FALSE(sql.AppendIdentifier("Created; DROP TABLE x", {"DocumentName", "Created"}));
  EXPECT_TRUE(sql.IsRefused());
  EXPECT_EQ(sql.str(), "ORDER BY DocumentName");
}

TEST(VSQLString, ClientTextGoesInAsABoundValue) {
  VSQLString sql("SELECT * FROM T WHERE a=");
  sql.AppendValue("x'); DROP TABLE T; --");
  sql.AppendText(" AND b LIKE ");
  sql.AppendValue("%it's|%");
  // Readable and valid as it stands, for the log...
  EXPECT_EQ(sql.str(), "SELECT * FROM T WHERE a='x''); DROP TABLE T; --' AND b LIKE '%it''s|%'");
  // ...and sent with every value apart from the text.
  std::string text;
  std::vector<std::string> values;
  sql.BuildBound(text, values);
  EXPECT_EQ(text, "SELECT * FROM T WHERE a=? AND b LIKE ?");
  EXPECT_EQ(values, (std::vector<std::string>{"x'); DROP TABLE T; --", "%it's|%"}));
}
