/*
 * Checks how VDBConnection builds its ODBC connect string and how a file database connection
 * opens. The file test runs statements on one connection, adding one reference for each statement,
 * which gives it back when it ends.
 */
#include "db/VDBConnection.h"

#include <gtest/gtest.h>

#include "db/MyDBException.h"
#include "db/VDBStatement.h"
#include "platform/FileUtils.h"
#include "support/DbTestEnv.h"

TEST(VDBConnection, ConnectStringQuotesEveryValue) {
  EXPECT_EQ(VDBConnection::BuildConnectString("", "", "main", kDBKindDataSource),
            "DSN=main;ConnSettings={SET client_encoding TO 'WIN1251';SET standard_conforming_strings TO "
            "on};UseServerSidePrepare=0;");
  // Values holding ';' or '=' are wrapped in braces, so they cannot add keys of their own.
  std::string cs = VDBConnection::BuildConnectString("u;DSN=x", "p}w;UID=y", "d", kDBKindDataSource);
  EXPECT_NE(cs.find("UID={u;DSN=x};"), std::string::npos) << cs;
  // A '}' inside a value is doubled: p}w becomes {p}}w;UID=y}.
  EXPECT_NE(cs.find("PWD={p}}w;UID=y};"), std::string::npos) << cs;
  // rfind at position 0 only checks that the string starts with the SQLite prefix.
  EXPECT_EQ(VDBConnection::BuildConnectString(nullptr, nullptr, "/a/main.db", kDBKindFile)
                .rfind("DRIVER=SQLite3;Database=/a/main.db;", 0),
            0u);
}

TEST(VDBConnection, FileDatabaseIsCreatedAndReportsItsDriver) {
  TestDatabase db(true);
  std::string path = db.Dir().File("Файл БД.db");  // Cyrillic in the path
  VDBConnection c(nullptr, nullptr, nullptr, path.c_str(), kDBKindFile);
  EXPECT_TRUE(c.IsUtf8());
  EXPECT_EQ(c.GetDbmsName(), "SQLite");
  EXPECT_FALSE(c.GetOdbcVersion().empty());
  EXPECT_FALSE(c.GetDriverVersion().empty());
  c.AddRef();
  {
    VDBStatement st(&c);
    st.ExecDirect("CREATE TABLE t (a INTEGER)");
  }
  // The count is back at zero because the statement gave back the reference taken above.
  EXPECT_EQ(c.GetRefCount(), 0);
  EXPECT_TRUE(FileExists(path.c_str()));
  // What the connection runs with: WAL with synchronous NORMAL (a commit
  // survives a crash of the server), a page cache of 32 MiB, no memory map.
  struct Setting {
    const char* pragma;
    const char* value;
  };
  // synchronous reads back as a number, 1 for NORMAL; a negative cache_size counts KiB, so -32768
  // is 32 MiB.
  for (const Setting& s : {Setting{"journal_mode", "wal"}, Setting{"synchronous", "1"}, Setting{"cache_size", "-32768"},
                           Setting{"mmap_size", "0"}}) {
    c.AddRef();
    VDBStatement st(&c);
    st.Prepare((std::string("PRAGMA ") + s.pragma).c_str());
    char value[32] = "";
    st.BindCol(1, SQL_C_CHAR, value, sizeof value);
    st.Execute();
    ASSERT_EQ(st.Fetch(), 0) << s.pragma;
    EXPECT_STREQ(value, s.value) << s.pragma;
  }
}
