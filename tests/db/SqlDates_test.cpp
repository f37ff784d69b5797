#include "db/SqlDates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "support/DbTestEnv.h"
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

TEST(SqlDates, DateOrderWithoutSqlServerIsDayFirstWithoutAQuery) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  VSqlDialect::SetDbType("ACCESS");
  VDB db;  // never asked: only a "Microsoft SQL Server" database is
  EXPECT_EQ(GetSqlDateOrder(db), 3);
  uint32_t stored = 0;
  VRegKey(std::string(kServerRegistryRoot) + "SQL").GetDWORD("Date Format DDMMYYYY", stored, 99u);
  EXPECT_EQ(stored, 2u);  // written back with its default
}

