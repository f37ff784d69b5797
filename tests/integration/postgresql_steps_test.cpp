// The README's way to PostgreSQL and back, run as a newcomer runs it: the
// switching script on a server folder, then the program started there with
// nothing exported. The script's cluster is a Debian cluster of its own
// (made by the script, dropped at the end) and its data-source list a copy
// of the system's in a folder of its own (ODBCSYSINI), so the machine's own
// cluster and /etc stay untouched. Skipped where Debian's PostgreSQL tools,
// root or the PostgreSQL tests are missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/VPaths.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

const std::string kPgServerReady = ServerProcess::Utf8("Инициализация сервера завершена успешно.");

std::string NewestPostgresVersion() {
  std::string newest;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string v = entry.path().filename().string();
    if (newest.empty() || std::atoi(v.c_str()) > std::atoi(newest.c_str())) newest = v;
  }
  return newest;
}

// Runs the switching script for `kind` with `env` in front; its exit code.
int RunScript(const std::string& env, const std::string& kind, const std::string& log) {
  const std::string command = env + " bash " DKSRV_SOURCE_DIR "/scripts/use-database.sh " + kind + " >>" + log + " 2>&1";
  return WEXITSTATUS(std::system(command.c_str()));
}

// The settings the script wrote, plus what a test server needs on top: a
// free port and the Administrator's password.
void StartWithScriptSettings(ServerProcess& server, const std::string& extra) {
  std::string text = TempDir::ReadFile(server.RegistryPath());
  text += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\IP]\n\"Port number\"=dword:00000000\n" + extra;
  server.SetRegistryText(text);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kPgServerReady)) << server.Output();
}

// The role's password as the settings file holds it ("" when missing).
std::string PasswordInSettings(const ServerProcess& server) {
  const std::string settings = TempDir::ReadFile(server.RegistryPath());
  const std::string value = "\"DB user password\"=\"";
  const size_t at = settings.find(value);
  if (at == std::string::npos) return "";
  const size_t begin = at + value.size();
  return settings.substr(begin, settings.find('"', begin) - begin);
}

// The settings file holds the password: its owner's alone.
void ExpectOwnerOnly(const ServerProcess& server) {
  struct stat st {};
  ASSERT_EQ(::stat(server.RegistryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PostgresqlSteps, TheScriptSwitchesAFolderToPostgresqlAndBack) {
  const char* pgTests = std::getenv("DKSRV_PG_TESTS");
  if (getuid() != 0 || !VPaths::Exists("/usr/bin/pg_createcluster") || (pgTests && std::string(pgTests) == "0"))
    GTEST_SKIP() << "needs root and Debian's PostgreSQL tools";
  const std::string version = NewestPostgresVersion();
  ASSERT_FALSE(version.empty());
  const std::string name = "dksteps" + std::to_string(getpid());
  TempDir odbc;
  TempDir::WriteFile(odbc.File("odbcinst.ini"), TempDir::ReadFile("/etc/odbcinst.ini"));
  ServerProcess server;
  const std::string log = odbc.File("script.log");
  const std::string env = "DOKARA_SERVER_DIR=" + server.Folder() + " DKSRV_REGISTRY=" + server.RegistryPath() +
                          " DOKARA_PG_CLUSTER=" + version + "/" + name + " DOKARA_PG_NAME=" + name +
                          " ODBCSYSINI=" + odbc.Path() + " DKSRV_PG_TESTS=0";
  struct DropCluster {
    std::string version, name;
    ~DropCluster() { std::system(("pg_dropcluster --stop " + version + " " + name + " >/dev/null 2>&1").c_str()); }
  } drop{version, name};

  // Every command line the script runs as another user is seen (a
  // command line is every local user's to read): the role's password is on
  // none of them. The first password has the characters that need quoting.
  const std::string argvLog = odbc.File("runuser.log");
  TempDir::WriteFile(odbc.File("runuser"),
                     "#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"$DKSRV_ARGV_LOG\"\nexec " +
                         std::string(VPaths::Exists("/usr/sbin/runuser") ? "/usr/sbin/runuser" : "/sbin/runuser") +
                         " \"$@\"\n");
  ::chmod(odbc.File("runuser").c_str(), 0755);
  const std::string seen = "PATH=" + odbc.Path() + ":$PATH DKSRV_ARGV_LOG=" + argvLog + " ";
  ASSERT_EQ(RunScript(seen + env + " DOKARA_PG_PASSWORD='pw'\\''odd\\x;}'", "postgresql", log), 0)
      << TempDir::ReadFile(log);
  ExpectOwnerOnly(server);
  const std::string password = PasswordInSettings(server);
  ASSERT_EQ(password, "pw'odd\\\\x;}") << "as the settings file writes it";
  const std::string commandLines = TempDir::ReadFile(argvLog);
  EXPECT_NE(commandLines.find("psql"), std::string::npos) << commandLines;
  EXPECT_EQ(commandLines.find("odd"), std::string::npos) << commandLines;
  // A new database is filled at the first start with an empty Administrator
  // password: the operator is told to set it; a database that exists is not.
  const std::string emptyPassword = "Administrator whose password is empty";
  EXPECT_NE(TempDir::ReadFile(log).find(emptyPassword), std::string::npos) << TempDir::ReadFile(log);
  // A second run (a restore that put the settings file back runs it too)
  // keeps the role's password, which the file holds.
  const std::string secondLog = odbc.File("second.log");
  ASSERT_EQ(RunScript(env, "postgresql", secondLog), 0) << TempDir::ReadFile(secondLog);
  EXPECT_EQ(TempDir::ReadFile(secondLog).find(emptyPassword), std::string::npos) << TempDir::ReadFile(secondLog);
  EXPECT_EQ(PasswordInSettings(server), password);
  ExpectOwnerOnly(server);
  EXPECT_NE(TempDir::ReadFile(odbc.File("odbc.ini")).find("[" + name + "]\n"), std::string::npos);
  EXPECT_EQ(TempDir::ReadFile(odbc.File("odbcinst.ini")).find("CommLog=1"), std::string::npos);
  // Nothing exported: the program finds the data source where the script put it.
  server.SetEnv("ODBCSYSINI", odbc.Path());
  server.UnsetEnv("ODBCINI");
  StartWithScriptSettings(server, "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\Security]\n"
                                  "\"Administrator password\"=\"Pg-secret-7\"\n");
  EXPECT_FALSE(VPaths::Exists(server.File("main.mdb"))) << server.Output();
  {
    auto client = WireClient::ConnectTcp(server.ShownTcpPort());
    EXPECT_EQ(client->Login("Администратор", "").code, 208);
    EXPECT_TRUE(client->Login("Администратор", "Pg-secret-7").Ok());
  }
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
  std::string settings = TempDir::ReadFile(server.RegistryPath());
  EXPECT_EQ(settings.find("Pg-secret-7"), std::string::npos);
  EXPECT_NE(settings.find("\"SQL fill script\"=\"SQL\\\\MSSQL65_Fill.sql\""), std::string::npos) << settings;

  // A second server folder on the same role is refused: its run would take
  // the first folder's archive from it.
  {
    ServerProcess other;
    const std::string otherEnv = "DOKARA_SERVER_DIR=" + other.Folder() + " DKSRV_REGISTRY=" + other.RegistryPath() +
                                 " DOKARA_PG_CLUSTER=" + version + "/" + name + " DOKARA_PG_NAME=" + name +
                                 " ODBCSYSINI=" + odbc.Path() + " DKSRV_PG_TESTS=0";
    const std::string otherLog = odbc.File("other.log");
    EXPECT_EQ(RunScript(otherEnv, "postgresql", otherLog), 1) << TempDir::ReadFile(otherLog);
    EXPECT_NE(TempDir::ReadFile(otherLog).find("DOKARA_PG_NAME"), std::string::npos) << TempDir::ReadFile(otherLog);
    EXPECT_EQ(PasswordInSettings(other), "");
  }

  // Back to the file: the kind, the connection and every script name follow.
  ASSERT_EQ(RunScript(env, "sqlite", log), 0) << TempDir::ReadFile(log);
  ExpectOwnerOnly(server);
  settings = TempDir::ReadFile(server.RegistryPath());
  for (const char* value : {"\"DB type\"=\"ACCESS\"", "\"Use ODBC DSN\"=dword:00000000", "\"DB source name\"=\"main.mdb\"",
                            "\"SQL clear script\"=\"SQL\\\\MDB_Clear.sql\"", "\"SQL fill script\"=\"SQL\\\\MDB_Fill.sql\""})
    EXPECT_NE(settings.find(value), std::string::npos) << value << "\n" << settings;
  // The file is another archive: as the README says, it gets a storage
  // folder of its own (the PostgreSQL archive's carries that archive's
  // identity and is refused to another), and gives it back on the way home.
  const std::string general = "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\General]\n";
  StartWithScriptSettings(server, general + "\"Docbase\"=\"DOCBASE-SQLITE\\\\\"\n");
  EXPECT_TRUE(VPaths::Exists(server.File("main.mdb")));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();

  // And to PostgreSQL again: the same role and password, the same archive
  // (its Administrator has the password set above).
  ASSERT_EQ(RunScript(env, "postgresql", log), 0) << TempDir::ReadFile(log);
  EXPECT_EQ(PasswordInSettings(server), password);
  StartWithScriptSettings(server, general + "\"Docbase\"=\"DOCBASE\\\\\"\n");
  {
    auto client = WireClient::ConnectTcp(server.ShownTcpPort());
    EXPECT_TRUE(client->Login("Администратор", "Pg-secret-7").Ok());
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
}

}  // namespace
