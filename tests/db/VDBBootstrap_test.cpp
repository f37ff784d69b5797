#include "db/VDBBootstrap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/DbTestEnv.h"
#include "db/ExecScalarInt.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBSchemaUpgrade.h"
#include "db/VDBStatement.h"
#include "platform/FileUtils.h"
#include "platform/VConsole.h"
#include "base/VRegKey.h"

namespace {

const std::string kSqlArea = std::string(kServerRegistryRoot) + "SQL";

void ExecSql(VDB& db, const std::string& sql) {
  VDBStatement st(db.GetConnection());
  st.ExecDirect(sql.c_str());
}

uint32_t InitOnStart() {
  uint32_t v = 99;
  VRegKey(kSqlArea).GetDWORD("Init DB on start", v, 77u);
  return v;
}

// Settings of data-source mode against a scratch PostgreSQL database.
void UseDataSource(const PgScratchDatabase& pg) {
  VRegKey key(kSqlArea);
  key.SetDWORD("Use ODBC DSN", 1);
  key.SetString("DB source name", pg.Dsn());
  key.SetString("DB user name", PgEnv("DKSRV_PG_USER"));
  key.SetString("DB user password", PgEnv("DKSRV_PG_PASSWORD"));
}

}  // namespace

TEST(VDBBootstrap, ScriptReaderRules) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  RecordingHandler handler;
  VDB db;
  ASSERT_TRUE(db.Connect(nullptr, nullptr, dir.File("s.db").c_str(), false, 100));
  VDBBootstrap boot(db, handler, dir.Path());
  std::ofstream(dir.File("s.sql"), std::ios::binary)
      << "CREATE TABLE t (a INTEGER, b VARCHAR(20))\r\n"
         "; INSERT INTO t VALUES (100, 'comment')\n"
         "\n"
         "beep\n"
         "INSERT INTO t VALUES (1, 'один')\r\n"
         "INSERT INTO t VALUES (2, 'два')\rtrailing text after CR is cut\n"
         "   \n"  // blanks are sent (SQLite takes them as an empty statement)
         "SELEC broken\n"
         "INSERT INTO t VALUES (3, 'without line feed')";  // still run: no statement is lost
  std::filesystem::remove("sqlerr.txt");
  EXPECT_TRUE(boot.RunSqlScript(dir.File("s.sql"), true));
  // The empty error file is made in the server folder, never in the process's
  // working folder.
  EXPECT_TRUE(FileExists(dir.File("sqlerr.txt").c_str()));
  EXPECT_FALSE(std::filesystem::exists("sqlerr.txt"));
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM t"), 3);
  EXPECT_EQ(ExecScalarInt(db, "SELECT SUM(a) FROM t"), 6);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM t WHERE b='один'"), 1);  // UTF-8 script text
  EXPECT_EQ(handler.beeps.load(), 1);
  auto records = handler.Records();
  ASSERT_EQ(records.size(), 1u);  // the broken statement
  EXPECT_EQ(records[0].type, LOG_CRITICAL);
  EXPECT_EQ(records[0].number, 1u);
  EXPECT_EQ(records[0].detail, "SELEC broken");

  // Failures are not reported without `report`; a Ctrl-Z ends the file.
  std::ofstream(dir.File("z.sql"), std::ios::binary)
      << "SELEC nothing\nINSERT INTO t VALUES (4, 'x')\n\x1AINSERT INTO t VALUES (5, 'y')\n";
  EXPECT_TRUE(boot.RunSqlScript(dir.File("z.sql"), false));
  EXPECT_EQ(ExecScalarInt(db, "SELECT MAX(a) FROM t"), 4);
  EXPECT_EQ(handler.Records().size(), 1u);
  std::ofstream(dir.File("empty.sql"));
  EXPECT_TRUE(boot.RunSqlScript(dir.File("empty.sql"), true));
  EXPECT_FALSE(boot.RunSqlScript(dir.File("missing.sql"), true));
}

class BootstrapTest : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    if (!GetParam().file) {
      pg = std::make_unique<PgScratchDatabase>();
      UseDataSource(*pg);
    }
  }
  bool Init() {
    VDBBootstrap boot(db, handler, dir.Path(), &ready);
    return boot.InitDatabase();
  }
  TestServerDir dir{DKSRV_SOURCE_DIR};
  std::unique_ptr<PgScratchDatabase> pg;
  RecordingHandler handler;
  VDB db;
  std::atomic<bool> ready{false};
};

TEST_P(BootstrapTest, FirstStartCreatesAndFillsLaterStartsOnlyRunTheInitScript) {
  ASSERT_TRUE(Init());
  EXPECT_TRUE(ready.load());
  EXPECT_EQ(FileExists(dir.File("main.mdb").c_str()), GetParam().file);
  EXPECT_EQ(InitOnStart(), 0u);
  EXPECT_TRUE(handler.Records().empty());  // every statement of the three scripts ran
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM UserGroupInfo WHERE hUG=5 AND Name='Администратор'"), 1);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM UserGroupStruct WHERE hGroup=1 AND hUserGroup=5"), 1);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM FolderInfo WHERE hFolder=0 AND hParentFolder=-1"), 1);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM FolderStruct WHERE hFolder=0"), 4);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM RONMove WHERE hSecurityClass=1"), 1);
  // Columns with the defaults the stores rely on.
  ExecSql(db, "INSERT INTO FolderStruct (hFolder, hSubFolder) VALUES (2, 77)");
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM FolderStruct WHERE hSubFolder=77 AND AsLink=0"), 1);

  // A second start: the init script alone, its failures unreported, the
  // data kept.
  db.Done();
  ASSERT_TRUE(Init());
  EXPECT_TRUE(handler.Records().empty());
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM FolderStruct WHERE hSubFolder=77"), 1);

  // "Init DB on start" empties and refills, then goes back to 0.
  db.Done();
  VRegKey(kSqlArea).SetDWORD("Init DB on start", 1);
  ASSERT_TRUE(Init());
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM FolderStruct WHERE hSubFolder=77"), 0);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM UserGroupInfo"), 2);
  EXPECT_EQ(InitOnStart(), 0u);
}

// A first start that cannot run the fill script (as one killed before it)
// leaves no database that looks created: the next start builds it whole.
TEST_P(BootstrapTest, AFirstStartThatFailsBeforeTheFillScriptIsRedoneWholeAtTheNext) {
  VRegKey(kSqlArea).SetString("SQL fill script", "SQL\\NoSuchFill.sql");
  EXPECT_FALSE(Init());
  auto records = handler.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().number, 800u);
  EXPECT_NE(records.back().detail.find("Clear.sql, "), std::string::npos);
  EXPECT_NE(records.back().detail.find("NoSuchFill.sql."), std::string::npos);
  if (GetParam().file) {
    EXPECT_FALSE(FileExists(dir.File("main.mdb").c_str()));
    EXPECT_FALSE(FileExists(dir.File("main.mdb.new").c_str()));
    EXPECT_NE(InitOnStart(), 1u);
  } else {
    EXPECT_EQ(InitOnStart(), 1u);  // the data source is filled again next time
  }
  db.Done();
  VRegKey(kSqlArea).SetString("SQL fill script", "SQL\\MDB_Fill.sql");  // follows the kind
  ASSERT_TRUE(Init());
  EXPECT_EQ(InitOnStart(), 0u);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM UserGroupInfo"), 2);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM RONMove WHERE hSecurityClass=1"), 1);
}

// An empty database file (and a journal beside it) is no database: it is
// replaced by a whole new one.
TEST(VDBBootstrap, AnEmptyDatabaseFileCountsAsNotCreated) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  RecordingHandler handler;
  VDB db;
  ASSERT_TRUE(WriteWholeFile(dir.File("main.mdb").c_str(), std::string()));
  ASSERT_TRUE(WriteWholeFile(dir.File("main.mdb-wal").c_str(), std::string(4096, 'w')));
  VDBBootstrap boot(db, handler, dir.Path());
  ASSERT_TRUE(boot.InitDatabase());
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM UserGroupInfo"), 2);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM FolderInfo WHERE hFolder=0"), 1);
}

TEST_P(BootstrapTest, UpgradeOfAnOldDatabaseAndOfACurrentOne) {
  // An old database: the base tables without the later columns, one file
  // version taken by the recognizer, and no RONMove rows.
  VRegKey key(kSqlArea);
  const char* dt = GetParam().file ? "DATETIME" : "TIMESTAMP";
  {
    std::string path = dir.File("old.sql");
    std::ofstream f(path);
    f << "CREATE TABLE DocumentInfo (hDocument INTEGER, DocumentName VARCHAR(255))\n"
      << "CREATE TABLE FolderInfo (hFolder INTEGER, Name VARCHAR(255))\n"
      << "CREATE TABLE SubVersion (hDocument INTEGER, hSubVersion INTEGER, FileCRC INTEGER, Indexing INTEGER)\n"
      << "CREATE TABLE UserGroupInfo (hUG INTEGER, Name VARCHAR(255))\n"
      << "CREATE TABLE ROND (hSecurityClass INTEGER, hUserGroup INTEGER, UGRight INTEGER)\n"
      << "CREATE TABLE RONMove (hSecurityClass INTEGER, hUserGroup INTEGER, UGRight INTEGER)\n"
      << "INSERT INTO SubVersion VALUES (1, 1, 12345, 2)\n"
      << "INSERT INTO ROND VALUES (1, 7, -1)\n"
      << "INSERT INTO UserGroupInfo VALUES (5, 'x')\n"
      // Task versions from before they were numbered, saved out of order.
      << "CREATE TABLE Tasks (hTask INTEGER, TaskState INTEGER, TaskModifiedTime " << dt << ")\n"
      << "INSERT INTO Tasks VALUES (1, 3, '2024-01-01 10:00:03')\n"
      << "INSERT INTO Tasks VALUES (1, 1, '2024-01-01 10:00:01')\n"
      << "INSERT INTO Tasks VALUES (1, 2, '2024-01-01 10:00:02')\n"
      << "INSERT INTO Tasks VALUES (2, 1, '2024-01-01 09:00:00')\n";
    std::ofstream(dir.File("nofill.sql")) << "; no built-in rows\n";
    key.SetString("SQL init script", "old.sql");
    key.SetString("SQL fill script", "nofill.sql");
  }
  ASSERT_TRUE(Init());  // a new database: clear, "init" (the old schema), fill
  VDBSchemaUpgrade upgrade(db, handler);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM ArchiveIdentity"), 0) << "the table of the archive's identity";
  EXPECT_EQ(ExecScalarInt(db, "SELECT FileCRC FROM SubVersion"), 0);  // version 1.0 corrected
  EXPECT_EQ(ExecScalarInt(db, "SELECT Indexing FROM SubVersion"), 0);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM RONMove WHERE hUserGroup=7 AND UGRight=-1"), 1);
  // Task versions numbered in the order of their times, each number once.
  for (int state : {1, 2, 3})
    EXPECT_EQ(ExecScalarInt(db, ("SELECT TaskVersion FROM Tasks WHERE hTask=1 AND TaskState=" + std::to_string(state))
                                    .c_str()),
              state);
  EXPECT_EQ(ExecScalarInt(db, "SELECT TaskVersion FROM Tasks WHERE hTask=2"), 1);
  EXPECT_FALSE(upgrade.ExecIgnoringErrors("INSERT INTO Tasks (hTask, TaskVersion) VALUES (1, 3)"));
  ExecSql(db, "UPDATE SubVersion SET RecognizeState=2, FileCRC=9, Indexing=2, CheckOutDate='2003-03-05 07:08:09'");
  ExecSql(db, "UPDATE UserGroupInfo SET PasswordEncrypted=0");
  ExecSql(db, "INSERT INTO TextValues (Name, TextValue) VALUES ('a', 'b')");
  ExecSql(db, "UPDATE DocumentInfo SET Verdict='007'");

  // Current now: the schema statements all fail silently; recognition work
  // is requeued; nothing else changes.
  upgrade.UpgradeDatabaseSchema();
  EXPECT_EQ(ExecScalarInt(db, "SELECT RecognizeState FROM SubVersion"), 1);
  EXPECT_EQ(ExecScalarInt(db, "SELECT FileCRC FROM SubVersion"), 9);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM RONMove"), 1);
  EXPECT_FALSE(upgrade.IsVersion10Database());
  EXPECT_TRUE(upgrade.CheckDatabaseTables());
  for (const auto& sql : VDBSchemaUpgrade::SchemaStatements("text", GetParam().file ? "datetime" : "timestamp"))
    EXPECT_FALSE(upgrade.ExecIgnoringErrors(sql)) << sql;
}

TEST_P(BootstrapTest, MissingTablesFailTheCheck) {
  std::ofstream(dir.File("none.sql")) << "; nothing\n";
  VRegKey key(kSqlArea);
  key.SetString("SQL init script", "none.sql");
  key.SetString("SQL fill script", "none.sql");
  EXPECT_FALSE(Init());
  EXPECT_TRUE(handler.Has(LOG_ERROR, 802));
  EXPECT_TRUE(ready.load());  // set before the check, as the start-up expects
}

TEST_P(BootstrapTest, ScriptsNamedByTheOtherKindsDefaultsFollowTheDatabaseKind) {
  // As a folder that first ran with the other kind of database left them.
  const std::string other = GetParam().file ? "MSSQL65" : "MDB";
  const std::string own = GetParam().file ? "MDB" : "MSSQL65";
  const std::pair<const char*, const char*> scripts[] = {
      {"SQL clear script", "Clear"}, {"SQL init script", "Init"}, {"SQL fill script", "Fill"}};
  VRegKey key(kSqlArea);
  for (const auto& [value, stem] : scripts) key.SetString(value, "SQL\\" + other + "_" + stem + ".sql");
  ASSERT_TRUE(Init());
  EXPECT_TRUE(handler.Records().empty());  // every statement of the right scripts ran
  for (const auto& [value, stem] : scripts) {
    std::string stored;
    key.GetCString(value, stored, "", 260);
    EXPECT_EQ(stored, "SQL\\" + own + "_" + stem + ".sql");
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, BootstrapTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VDBBootstrap, ConnectFailureNeverLogsThePassword) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  RecordingHandler handler;
  VDB db;
  VRegKey key(kSqlArea);
  key.SetDWORD("Use ODBC DSN", 1);
  key.SetString("DB source name", "no_such_dsn_anywhere");
  key.SetString("DB user password", "top;secret");
  VDBBootstrap boot(db, handler, dir.Path());
  EXPECT_FALSE(boot.InitDatabase());
  auto records = handler.Records();
  ASSERT_FALSE(records.empty());
  const auto& r = records.back();
  EXPECT_EQ(r.number, 802u);
  EXPECT_EQ(r.detail.find("top;secret"), std::string::npos) << r.detail;
  EXPECT_NE(r.detail.find("Path: 'no_such_dsn_anywhere'"), std::string::npos) << r.detail;
  EXPECT_NE(r.detail.find(" (SQL)"), std::string::npos);
}

// A database file put back with another umask's mode (a restore's copy
// readable by every local user) is made its owner's alone before SQLite
// opens it, and so are its journal files; the journal files SQLite makes
// afterwards take the private mode. The console says what changed.
TEST(VDBBootstrap, ADatabaseFileOpenToOthersBecomesItsOwnersAloneBeforeItIsOpened) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  RecordingHandler handler;
  const std::string path = dir.File("main.mdb");
  auto modeOf = [](const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  {
    VDB db;
    VDBBootstrap boot(db, handler, dir.Path());
    ASSERT_TRUE(boot.InitDatabase());
    db.Done();
  }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // Another program's connection (the restore's own check, say) left its
  // journal files with the same mode.
  VDB other;
  ASSERT_TRUE(other.Connect(nullptr, nullptr, path.c_str(), false, 1));
  ExecSql(other, "INSERT INTO TextValues (Name, TextValue) VALUES ('before', 'x')");
  ASSERT_EQ(modeOf(path + "-wal"), 0644u);
  ASSERT_EQ(modeOf(path + "-shm"), 0644u);

  std::vector<std::string> shown;
  VConsole::SetHook([&shown](const std::string& line) { shown.push_back(line); });
  VDB db;
  VDBBootstrap boot(db, handler, dir.Path());
  const bool started = boot.InitDatabase();
  VConsole::SetHook(nullptr);
  ASSERT_TRUE(started);
  ExecSql(db, "INSERT INTO TextValues (Name, TextValue) VALUES ('after', 'y')");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(modeOf(path + suffix), 0600u) << suffix;
    const std::string line =
        "Права доступа к файлу БД " + path + suffix + " изменены с 0644 на 0600: файл доступен только владельцу.";
    EXPECT_EQ(std::count(shown.begin(), shown.end(), line), 1) << line;
  }
  other.Done();
  db.Done();
  // Journal files made anew follow the private file.
  ASSERT_TRUE(db.Connect(nullptr, nullptr, path.c_str(), false, 1));
  ExecSql(db, "INSERT INTO TextValues (Name, TextValue) VALUES ('later', 'z')");
  EXPECT_EQ(modeOf(path + "-wal"), 0600u);
  db.Done();
}
