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
  std::string cs = VDBConnection::BuildConnectString("u;DSN=x", "p}w;UID=y", "d", kDBKindDataSource);
  EXPECT_NE(cs.find("UID={u;DSN=x};"), std::string::npos) << cs;
  EXPECT_NE(cs.find("PWD={p}}w;UID=y};"), std::string::npos) << cs;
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
  EXPECT_EQ(c.GetRefCount(), 0);
  EXPECT_TRUE(FileExists(path.c_str()));
  // Its pages are read through a memory map.
  c.AddRef();
  VDBStatement st(&c);
  st.Prepare("PRAGMA mmap_size");
  long mapped = 0;
  st.BindCol(1, &mapped);
  st.Execute();
  ASSERT_EQ(st.Fetch(), 0);
  EXPECT_EQ(mapped, 1073741824L);
}

TEST(VDBConnection, RelativeOrOverlongSourceIsRefusedBeforeConnecting) {
  EXPECT_THROW(VDBConnection(nullptr, nullptr, nullptr, "relative.db", kDBKindFile), MyDBException);
  EXPECT_THROW(VDBConnection(nullptr, nullptr, nullptr, "/tmp/a;Timeout=0.db", kDBKindFile), MyDBException);
  std::string longName(2000, 'x');
  EXPECT_THROW(VDBConnection(nullptr, nullptr, nullptr, longName.c_str(), kDBKindDataSource), MyDBException);
}

TEST(VDBConnection, DataSourceWithQuotedPasswordAndFailureWithoutIt) {
  if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test cluster";
  TestDatabase db(false);
  auto c = db.Connect();  // the password holds ';' and '}'
  EXPECT_TRUE(c->IsPostgreSQL());
  EXPECT_FALSE(c->IsUtf8());
  try {
    VDBConnection bad(db.User().c_str(), "wrong;secret", nullptr, db.Source().c_str(), kDBKindDataSource);
    ADD_FAILURE();
  } catch (const MyDBException& e) {
    EXPECT_NE(e.GetMessage().find("SQLDriverConnect"), std::string::npos) << e.GetMessage();
    EXPECT_EQ(e.GetMessage().find("wrong;secret"), std::string::npos);
    EXPECT_EQ(e.GetStatement(), "");
  }
  EXPECT_THROW(VDBConnection(nullptr, nullptr, nullptr, "no_such_dsn_here", kDBKindDataSource), MyDBException);
}
