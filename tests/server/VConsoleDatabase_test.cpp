// The console's database keys against real databases: F re-queues every
// version for indexing, d reconnects, on SQLite and on PostgreSQL (a database
// of this test process's own in the test cluster).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/DbTestEnv.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/VConsole.h"
#include "server/VConsoleCommands.h"
#include "support/TempDir.h"

namespace {

// A database for this test: an SQLite file, or a PostgreSQL database of its own.
class ConsoleDatabase : public ::testing::TestWithParam<bool> {
 protected:
  // The SQLite case uses a file in the temporary folder. The PostgreSQL case is skipped without a
  // cluster, and otherwise takes the data source name of a scratch database.
  void SetUp() override {
    VConsole::SetHook([this](const std::string& line) { lines.push_back(line); });
    if (File()) {
      source = temp.File("main.db");
    } else {
      if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test cluster";
      scratch = std::make_unique<PgScratchDatabase>();
      source = scratch->Dsn();
    }
    // Empty credentials for the SQLite file; the PostgreSQL user and password come from the
    // environment, and the fourth argument is true only for PostgreSQL.
    ASSERT_TRUE(db.Connect(File() ? "" : PgEnv("DKSRV_PG_USER").c_str(),
                           File() ? "" : PgEnv("DKSRV_PG_PASSWORD").c_str(), source.c_str(), !File(), 4));
    // Two rows, both with nonzero Indexing, so a requeue shows as the count dropping from 2 to 0.
    Exec("CREATE TABLE SubVersion (hDocument integer, Indexing integer)");
    Exec("INSERT INTO SubVersion (hDocument, Indexing) VALUES (1, 2)");
    Exec("INSERT INTO SubVersion (hDocument, Indexing) VALUES (2, 1)");
    commands.UseDatabase(db, [this] { return db.Init(); });
    // The rebuild request is counted here rather than through a global flag, so each test reads
    // its own count.
    commands.SetReindexRequest([this] { ++reindexRequests; });
  }
  void TearDown() override {
    VConsole::SetHook({});
    db.Done();
  }

  bool File() const { return GetParam(); }
  void Exec(const std::string& sql) {
    VDBStatement st(db.GetConnection());
    st.ExecDirect(sql.c_str());
  }
  // Gives -1 when no row is fetched, because the bound value is then left untouched.
  int32_t Scalar(const std::string& sql) {
    VDBStatement st(db.GetConnection());
    int32_t value = -1;
    st.BindCol(1, SQL_C_SLONG, &value, 0);
    st.ExecDirect(sql.c_str());
    st.Fetch();
    return value;
  }

  TempDir temp;
  std::unique_ptr<PgScratchDatabase> scratch;  // outlives the manager's connections
  std::string source;
  VDB db;
  VConsoleCommands commands;
  std::vector<std::string> lines;
  int reindexRequests = 0;
};

TEST_P(ConsoleDatabase, ReindexKeyRequeuesEveryVersion) {
  commands.HandleKey('F');
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE Indexing <> 0"), 0);
  EXPECT_EQ(reindexRequests, 1);
}

// After d, the three lines show the reconnect succeeded; a count of 2 proves statements on the new
// connection still see the table, and lower-case f requeues on it.
TEST_P(ConsoleDatabase, ReconnectKeyReplacesTheConnection) {
  commands.HandleKey('d');
  EXPECT_EQ(lines, (std::vector<std::string>{"Disconnect from DB Driver", ".", "Connect to DB Driver"}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion"), 2) << "statements run on the new connection";
  commands.HandleKey('f');
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE Indexing <> 0"), 0);
}

// With the reconnect made to fail, F still shows only its heading and still asks for one rebuild,
// even though its requeue cannot run.
TEST_P(ConsoleDatabase, KeysWithTheDatabaseGone) {
  commands.UseDatabase(db, [] { return false; });
  commands.HandleKey('d');
  EXPECT_EQ(lines.back(), "Not connect to DB Driver");
  lines.clear();
  commands.HandleKey('F');
  EXPECT_EQ(lines, std::vector<std::string>{"Очистка БД полнотекстового поиска."}) << "the failure is swallowed";
  EXPECT_EQ(reindexRequests, 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, ConsoleDatabase, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SQLite" : "PostgreSQL"; });

}  // namespace
