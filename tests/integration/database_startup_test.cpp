// The database start of the real server program: an empty folder gets its
// SQLite database made and filled, a second start runs only the init script
// and changes nothing, and the same against a PostgreSQL data source.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/FileUtils.h"
#include "platform/VPaths.h"
#include "platform/VRegistryStore.h"
#include "support/DbTestEnv.h"
#include "support/ServerProcess.h"

namespace {

const std::string kDatabaseStartupReady = ServerProcess::Utf8("Инициализация сервера завершена успешно.");
const std::string kPrimary = ServerProcess::Utf8("Первичная инициализация БД завершена");
const std::string kInitScript = ServerProcess::Utf8("Выполнение SQL запросов из файла:");
const std::string kCheck = ServerProcess::Utf8("Проверка БД завершена успешно.");
const std::string kPel = "PEL #";

struct Counts {
  long users, folders, tables, marker;
};

Counts Read(VDB& db) {
  return Counts{ExecScalarInt(db, "SELECT COUNT(*) FROM UserGroupInfo"),
                ExecScalarInt(db, "SELECT COUNT(*) FROM FolderInfo"),
                ExecScalarInt(db, "SELECT COUNT(*) FROM SecurityClassInfo"),
                ExecScalarInt(db, "SELECT COUNT(*) FROM FolderInfo WHERE Name='метка'")};
}

void RunUntilReady(ServerProcess& server) {
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kDatabaseStartupReady)) << server.Output();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
}

// Two starts of one server folder; `open` connects the test to its database.
template <typename Open>
void TwoStarts(ServerProcess& server, Open open) {
  // The test's own database manager keeps its settings apart from the server's.
  TempDir settings;
  VRegistryStore::Instance().SetPath(settings.File("test.reg"));
  struct Restore {
    ~Restore() { VRegistryStore::Instance().SetPath(""); }
  } restore;
  RunUntilReady(server);
  std::string first = server.Output();
  EXPECT_NE(first.find(kPrimary), std::string::npos) << first;
  EXPECT_NE(first.find(kCheck), std::string::npos) << first;
  EXPECT_EQ(first.find(kPel), std::string::npos) << first;  // no statement failed
  Counts before;
  {
    VDB db;
    ASSERT_TRUE(open(db));
    before = Read(db);
    EXPECT_EQ(before.users, 2);
    EXPECT_EQ(before.folders, 5);
    EXPECT_EQ(before.tables, 1);
    VDBStatement st(db.GetConnection());
    st.ExecDirect("INSERT INTO FolderInfo (hFolder, Name, hParentFolder) VALUES (777, 'метка', 2)");
  }

  RunUntilReady(server);
  std::string second = server.Output();  // the second run's output alone
  EXPECT_EQ(second.find(kPrimary), std::string::npos) << second;
  size_t script = second.find(kInitScript);
  ASSERT_NE(script, std::string::npos) << second;
  EXPECT_EQ(second.find(kInitScript, script + 1), std::string::npos) << "one script only:\n" << second;
  EXPECT_EQ(second.find(kPel), std::string::npos) << second;  // init failures are not reported
  VDB db;
  ASSERT_TRUE(open(db));
  Counts after = Read(db);
  EXPECT_EQ(after.users, before.users);
  EXPECT_EQ(after.folders, before.folders + 1);
  EXPECT_EQ(after.marker, 1);
}

}  // namespace

TEST(DatabaseStartup, EmptyFolderGetsAFilledSQLiteDatabase) {
  ServerProcess server;
  TwoStarts(server, [&](VDB& db) { return db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10); });
}

TEST(DatabaseStartup, EmptyPostgreSQLDataSourceIsFilledTooFromAFolderThatRanWithSQLite) {
  if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test cluster";
  PgScratchDatabase pg;
  ServerProcess server;
  server.SetDWORD("SQL", "Use ODBC DSN", 1);
  server.SetString("SQL", "DB source name", pg.Dsn());
  server.SetString("SQL", "DB user name", PgEnv("DKSRV_PG_USER"));
  server.SetString("SQL", "DB user password", PgEnv("DKSRV_PG_PASSWORD"));
  server.SetString("SQL", "DB type", "PostgreSQL");
  server.SetDWORD("SQL", "Max ODBC connections", 10);
  // As the folder keeps them after a first run with the SQLite file: the
  // script names follow the database kind.
  for (const char* stem : {"Clear", "Init", "Fill"}) {
    std::string value = std::string("SQL ") + stem + " script";
    value[4] = static_cast<char>(std::tolower(static_cast<unsigned char>(value[4])));
    server.SetString("SQL", value, std::string("SQL\\MDB_") + stem + ".sql");
  }
  TwoStarts(server, [&](VDB& db) {
    return db.Connect(PgEnv("DKSRV_PG_USER").c_str(), PgEnv("DKSRV_PG_PASSWORD").c_str(), pg.Dsn().c_str(), true, 2);
  });
  EXPECT_EQ(server.Output().find(PgEnv("DKSRV_PG_PASSWORD")), std::string::npos);
}

namespace {

// A server folder that has served its archive once gets one unreadable value
// in its settings file: the server refuses to start, names the line, keeps
// the file as it is and makes no other archive (no "main.mdb"); with the line
// mended it serves the same archive again.
void OneBadValueKeepsTheArchive(ServerProcess& server) {
  RunUntilReady(server);
  const std::string good = TempDir::ReadFile(server.RegistryPath());
  const std::string portLine = "\"Port number\"=dword:";
  const size_t at = good.find(portLine);
  ASSERT_NE(at, std::string::npos) << good;
  std::string bad = good;
  bad.replace(at + portLine.size(), 8, "zz");
  const size_t lineNo = 1 + static_cast<size_t>(std::count(good.begin(), good.begin() + static_cast<long>(at), '\n'));
  server.SetRegistryText(bad);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.WaitForExit(), 1) << server.Output();
  const std::string out = server.Output();
  EXPECT_NE(out.find("line " + std::to_string(lineNo) + ": malformed dword value"), std::string::npos) << out;
  EXPECT_NE(out.find(ServerProcess::Utf8("Сервер не запускается")), std::string::npos) << out;
  for (const char* line : {"Создание файла БД", "Инициализация сервера", "Порт TCP/IP", "Administrator"})
    EXPECT_EQ(out.find(ServerProcess::Utf8(line)), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(TempDir::ReadFile(server.RegistryPath()), bad);
  EXPECT_FALSE(VPaths::Exists(server.File("main.mdb")));

  server.SetRegistryText(good);
  RunUntilReady(server);
  EXPECT_EQ(server.Output().find(kPrimary), std::string::npos) << "a new archive was made:\n" << server.Output();
  EXPECT_FALSE(VPaths::Exists(server.File("main.mdb")));
}

}  // namespace

TEST(DatabaseStartup, OneBadValueInTheSettingsOfASQLiteArchiveStopsTheStart) {
  ServerProcess server;
  server.SetString("SQL", "DB source name", "archive.mdb");
  server.SetString("General", "Docbase", server.File("store"));
  OneBadValueKeepsTheArchive(server);
  EXPECT_TRUE(VPaths::Exists(server.File("archive.mdb")));
}

TEST(DatabaseStartup, OneBadValueInTheSettingsOfAPostgreSQLArchiveStopsTheStart) {
  if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test cluster";
  PgScratchDatabase pg;
  ServerProcess server;
  server.UseDataSource(pg.Dsn());
  OneBadValueKeepsTheArchive(server);
}

// A first start killed at any point, before, during or after the scripts
// that make the new database, ends after a restart in a database with every
// built-in row: a half-made database never counts as made.
TEST(DatabaseStartup, AFirstStartKilledAnywhereEndsInAWholeDatabaseAfterARestart) {
  TempDir settings;
  VRegistryStore::Instance().SetPath(settings.File("test.reg"));
  struct Restore {
    ~Restore() { VRegistryStore::Instance().SetPath(""); }
  } restore;
  const std::string points[] = {ServerProcess::Utf8("Создание файла БД"), "MDB_Init.sql", "MDB_Fill.sql", kPrimary};
  for (const std::string& point : points) {
    ServerProcess server;
    // Statements that change nothing ahead of the fill script's own widen
    // the moment between its start and its rows.
    std::string fill;
    ASSERT_TRUE(ReadWholeFile(server.File("SQL/MDB_Fill.sql").c_str(), fill));
    std::string slow;
    for (int i = 0; i < 2000; ++i) slow += "SELECT 1\n";
    ASSERT_TRUE(WriteWholeFile(server.File("SQL/MDB_Fill.sql").c_str(), slow + fill));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForOutput(point)) << server.Output();
    server.Signal(SIGKILL);
    EXPECT_EQ(server.WaitForExit(), 128 + SIGKILL) << point;

    RunUntilReady(server);
    VDB db;
    ASSERT_TRUE(db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10)) << point;
    const Counts counts = Read(db);
    EXPECT_EQ(counts.users, 2) << point;
    EXPECT_EQ(counts.folders, 5) << point;
    EXPECT_EQ(counts.tables, 1) << point;
  }
}
