#include "base/TextUtils.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(TextUtils, SafeStrCopyCutsAndTerminates) {
  char buf[8];
  memset(buf, 'x', sizeof buf);
  SafeStrCopy(buf, "abcdefg", 5);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(buf[5], 'x');  // nothing written past size
  SafeStrCopy(nullptr, "a", 5);
  SafeStrCopy(buf, nullptr, 5);
  EXPECT_STREQ(buf, "abcd");
}

TEST(TextUtils, TrimFunctions) {
  std::string s = " \t ab c \r\n";
  TrimString(s);
  EXPECT_EQ(s, "ab c");
  char b[32] = "  a b  ";
  EXPECT_STREQ(TrimSpaces(b, nullptr), "a b");
  char d[32];
  EXPECT_STREQ(TrimSpaces(d, "\t x "), "\t x");  // only blanks are trimmed
  std::string t = "abcdef";
  TruncateString(t, 2);
  EXPECT_EQ(t, "ab");
  TruncateString(t, 10);
  EXPECT_EQ(t, "ab");
  AppendLongToString(t, -42);
  EXPECT_EQ(t, "ab-42");
  std::string q = "a'b'";
  EXPECT_EQ(ReplaceQuotes(q), 4u);
  EXPECT_EQ(q, "a\"b\"");
}

TEST(TextUtils, LowercaseLatinAndCyrillicButNotYo) {
  std::string s = "ABC АБВЯ Ё z";
  LowercaseString(s);
  EXPECT_EQ(s, "abc абвя Ё z");
}

TEST(TextUtils, IsValidFileNameTable) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"a.txt", true},  {"...", true},  {"Документ.doc", true}, {"a/b", false}, {"x..\\y", false},
               {"x../y", false}, {".", false},   {"..", false},          {"", false},    {"a\tb", false},
               {"a\x7f", false}, {"a:b", false}, {"a?b", false},         {"a|b", false}, {"a*b", false},
               {"a<b", false},   {"a>b", false}, {"a\"b", false},        {"a\\b", false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidFileName(c.name), c.valid) << c.name;
  EXPECT_FALSE(IsValidFileName(nullptr));
}

TEST(TextUtils, IsValidTimestampLimits) {
  TIMESTAMP_STRUCT ts{2003, 3, 5, 24, 60, 60, 0};
  EXPECT_TRUE(IsValidTimestamp(ts));
  ts.month = 0;
  EXPECT_FALSE(IsValidTimestamp(ts));
  ts.month = 1;
  ts.day = 32;
  EXPECT_FALSE(IsValidTimestamp(ts));
  TIMESTAMP_STRUCT zero{};
  EXPECT_FALSE(IsValidTimestamp(zero));
}

TEST(TextUtils, TimestampToCTime) {
  TIMESTAMP_STRUCT ts{2003, 3, 5, 7, 8, 9, 0};
  time_t t = TimestampToCTime(ts);
  ASSERT_NE(t, -1);
  struct tm tm {};
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_year, 103);
  EXPECT_EQ(tm.tm_mday, 5);
  EXPECT_EQ(tm.tm_sec, 9);
  TIMESTAMP_STRUCT old{1960, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(TimestampToCTime(old), -1);
  EXPECT_EQ(TimestampToCTime(TIMESTAMP_STRUCT{}), -1);
}
