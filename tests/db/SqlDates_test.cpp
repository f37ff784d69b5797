#include "db/SqlDates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "support/DbTestEnv.h"
#include "db/SqlErrorText.h"
#include "db/VDB.h"
#include "db/VSQLString.h"
#include "db/VSqlDialect.h"
#include "base/VRegKey.h"

TEST(SqlDates, LiteralsAreIsoWhateverTheOrder) {
  VSystemTime st{2003, 3, 3, 5, 7, 8, 9, 0};
  std::string s = "'";
  AppendSqlDateTime(s, &st);
  EXPECT_EQ(s, "'2003-03-05 07:08:09");
  TIMESTAMP_STRUCT ts{2003, 3, 5, 7, 8, 9, 123};
  VSQLString sql("x='");
  AppendSqlTimestamp(sql, ts);
  EXPECT_EQ(sql.str(), "x='2003-03-05 07:08:09");
  std::string now;
  AppendSqlDateTime(now, nullptr);
  EXPECT_EQ(now.size(), 19u);
}

TEST(SqlDates, TimestampCopyKeepsTheFraction) {
  VSystemTime st{2024, 1, 3, 31, 23, 59, 58, 999};
  TIMESTAMP_STRUCT ts{};
  ts.fraction = 77;
  SystemTimeToTimestamp(st, ts);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.day, 31);
  EXPECT_EQ(ts.second, 58);
  EXPECT_EQ(ts.fraction, 77u);
}

TEST(SqlDates, DaysAgo) {
  VSystemTime now = GetUtcSystemTime(), ago{};
  ASSERT_TRUE(GetDateDaysAgo(ago, 365 * 3));
  EXPECT_TRUE(ago.year == now.year - 3 || ago.year == now.year - 2);
  ASSERT_TRUE(GetDateDaysAgo(ago, 0));
  EXPECT_EQ(ago.day, now.day);
}

TEST(SqlDates, MonthNames) {
  EXPECT_STREQ(GetMonthName(0), "?");
  EXPECT_STREQ(GetMonthName(1), "Январь");
  EXPECT_STREQ(GetMonthName(12), "Декабрь");
  EXPECT_STREQ(GetMonthName(13), "?");
  EXPECT_STREQ(GetMonthNameGenitive(3), "марта");
  EXPECT_STREQ(GetMonthNameGenitive(-1), "?");
}

TEST(SqlDates, DateOrderWithoutSqlServerIsDayFirstWithoutAQuery) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  VSqlDialect::SetDbType("ACCESS");
  VDB db;  // never asked: only a "Microsoft SQL Server" database is
  EXPECT_EQ(GetSqlDateOrder(db), 3);
  uint32_t stored = 0;
  VRegKey(std::string(kServerRegistryRoot) + "SQL").GetDWORD("Date Format DDMMYYYY", stored, 99u);
  EXPECT_EQ(stored, 2u);  // written back with its default
}

namespace {
long TestLanguage(void* language) {
  return *static_cast<long*>(language);
}
}  // namespace

TEST(SqlErrorText, ThreeLanguagesAndTheDefault) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  long language = 0;
  SetThreadLanguageProvider(&TestLanguage, &language);
  struct Case {
    long language;
    long code;
    const char* text;
  } cases[] = {{0, 802, "Database initialisation failed"},
               {1, 802, "Ошибка инициализации базы данных"},
               {2, 1, "Ошибка при работе с базой данных"},
               {7, 803, "The database connection pool is exhausted"},
               {1, 999999, "Нет описания ошибки"}};
  for (const auto& c : cases) {
    language = c.language;
    std::string out;
    EXPECT_EQ(GetErrorText(c.code, &out), c.text) << c.code;
    EXPECT_EQ(out, c.text);
  }
  // A changed file takes effect at once; an over-long text is cut at 254.
  std::ofstream(dir.File("errmsg.ini")) << "[ErrEnglish]\n802=" << std::string(300, 'x') << "\n";
  language = 0;
  EXPECT_EQ(GetErrorText(802), std::string(254, 'x'));
  SetThreadLanguageProvider(nullptr, nullptr);
}

TEST(SqlErrorText, TheFileIsReadOnceAndAgainOnlyWhenItChanges) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  const std::string file = dir.File("errmsg.ini");
  std::ofstream(file) << "[ErrEnglish]\n802=first\n";
  EXPECT_EQ(GetErrorTextForLanguage(802, 0), "first");
  const unsigned long reads = ErrorTextFileReads();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(GetErrorTextForLanguage(802, 0), "first");
    ASSERT_EQ(GetErrorTextForLanguage(1, 1), "Нет описания ошибки");
  }
  EXPECT_EQ(ErrorTextFileReads(), reads);

  struct Change {
    const char* what;
    std::function<void()> make;
    const char* text;  // of 802 afterwards
  } changes[] = {
      {"rewritten in place", [&] { std::ofstream(file) << "[ErrEnglish]\n802=second text\n"; }, "second text"},
      {"replaced by another file",
       [&] {
         std::ofstream(file + ".new") << "[errenglish]\n802 = third\n";
         std::rename((file + ".new").c_str(), file.c_str());
       },
       "third"},
      {"removed", [&] { std::remove(file.c_str()); }, "Нет описания ошибки"},
      {"back again", [&] { std::ofstream(file) << "[ErrEnglish]\n802=fourth\n"; }, "fourth"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    EXPECT_EQ(GetErrorTextForLanguage(802, 0), change.text);
    EXPECT_EQ(GetErrorTextForLanguage(802, 0), change.text);
  }
}
