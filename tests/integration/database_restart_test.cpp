// The database restarted under a working server: a PostgreSQL cluster of the
// test's own (never the shared one other tests use meanwhile) is stopped and
// started again while clients log in one after another, and the program must
// serve them again once it is back, without a restart of its own; a session
// listing a folder meanwhile gets the listing's empty form and stays in step.
// Skipped where root, PostgreSQL or the PostgreSQL tests are missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "db/VDB.h"
#include "support/LogReader.h"
#include "support/ServerProcess.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"

namespace {

// A throwaway cluster made by scripts/pg-cluster.sh, dropped at the end; the
// test stops and starts it with pg_ctl as the script does.
class OwnCluster {
 public:
  OwnCluster() {
    FILE* out = popen("bash " DKSRV_SOURCE_DIR "/scripts/pg-cluster.sh start 2>/dev/null", "r");
    if (out == nullptr) return;
    char line[4096];
    // Lines "export NAME='value'".
    while (fgets(line, sizeof line, out) != nullptr) {
      std::string text(line);
      const size_t eq = text.find("='");
      const size_t end = text.rfind('\'');
      if (text.rfind("export ", 0) != 0 || eq == std::string::npos || end <= eq + 1) continue;
      m_values[text.substr(7, eq - 7)] = text.substr(eq + 2, end - eq - 2);
    }
    if (pclose(out) != 0) m_values.clear();
  }
  ~OwnCluster() {
    if (!Get("DKSRV_PG_DIR").empty())
      std::system(("bash " DKSRV_SOURCE_DIR "/scripts/pg-cluster.sh stop '" + Get("DKSRV_PG_DIR") + "'").c_str());
  }
  bool Ok() const { return !Get("DKSRV_PG_PORT").empty(); }
  std::string Get(const std::string& name) const {
    auto it = m_values.find(name);
    return it == m_values.end() ? std::string() : it->second;
  }
  bool Stop() { return Control("-m fast -w stop"); }
  bool Start() {
    const std::string dir = Get("DKSRV_PG_DIR");
    return Control("-l " + dir + "/server.log -w -t 30 -o \"-p " + Get("DKSRV_PG_PORT") + " -k " + dir +
                   "/sock -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300\" start");
  }

 private:
  static std::string Bin() {
    std::string newest;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const std::string v = e.path().filename().string();
      if (newest.empty() || std::atoi(v.c_str()) > std::atoi(newest.c_str())) newest = v;
    }
    return "/usr/lib/postgresql/" + newest + "/bin";
  }
  bool Control(const std::string& args) {
    const std::string command =
        "runuser -u postgres -- " + Bin() + "/pg_ctl -D " + Get("DKSRV_PG_DIR") + "/data " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  std::map<std::string, std::string> m_values;
};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(DatabaseRestart, CommandsSucceedAgainSoonAfterTheDatabaseIsBackWithoutARestart) {
  const char* pgTests = std::getenv("DKSRV_PG_TESTS");
  if (getuid() != 0 || !std::filesystem::exists("/usr/lib/postgresql") || (pgTests && std::string(pgTests) == "0"))
    GTEST_SKIP() << "needs root and PostgreSQL";
  OwnCluster cluster;
  ASSERT_TRUE(cluster.Ok()) << "the test's cluster did not start";

  ServerProcess server;
  server.SetEnv("ODBCINI", cluster.Get("ODBCINI"));
  server.SetEnv("ODBCSYSINI", cluster.Get("ODBCSYSINI"));
  server.SetDWORD("SQL", "Use ODBC DSN", 1);
  server.SetString("SQL", "DB source name", cluster.Get("DKSRV_PG_DSN"));
  server.SetString("SQL", "DB user name", cluster.Get("DKSRV_PG_USER"));
  server.SetString("SQL", "DB user password", cluster.Get("DKSRV_PG_PASSWORD"));
  server.SetString("SQL", "DB type", "PostgreSQL");
  server.SetDWORD("IP", "Connection timeout", 0);
  // The logins' sessions come and go from one host while another stays.
  server.SetDWORD("General", "Max online users for connection", 100);
  ASSERT_TRUE(server.Start());
  const uint16_t port = server.ShownTcpPort();
  ASSERT_NE(port, 0) << server.Output();

  // Four clients log in one after another (a login reads the users' tables),
  // counting what succeeds and what fails.
  std::atomic<bool> stop{false};
  std::atomic<long> succeeded{0}, failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      while (!stop) {
        auto client = WireClient::ConnectTcp(port);
        if (client && client->Login("Администратор", "").Ok())
          ++succeeded;
        else
          ++failed;
      }
    });
  }
  struct Join {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Join() {
      stop = true;
      for (auto& t : threads) t.join();
    }
  } join{stop, clients};

  ASSERT_TRUE(WaitFor([&] { return succeeded >= 20; })) << server.Output();
  EXPECT_EQ(failed, 0);
  auto lister = WireClient::ConnectTcp(port);
  ASSERT_TRUE(lister && lister->Login("Администратор", "").Ok());

  ASSERT_TRUE(cluster.Stop());
  // While it is down the logins fail, each at once with the database's error.
  const long failedBefore = failed;
  ASSERT_TRUE(WaitFor([&] { return failed >= failedBefore + 40; })) << server.Output();
  // A folder's document handles (201) go out with no status in front: with
  // the database down the list is empty, read as a client reads it, and the
  // session answers the next command in step. A folder no cache holds, so
  // the listing asks the database.
  lister->SendCode(201);
  lister->IO().Put(int32_t{987654});
  int32_t count = -1;
  lister->IO().Get(count);
  EXPECT_EQ(count, 0);
  for (int32_t i = 0; i < count && i < 16; ++i) {
    int32_t handle = 0;
    lister->IO().Get(handle);
  }
  EXPECT_TRUE(lister->Ping().Ok());

  ASSERT_TRUE(cluster.Start());
  const long succeededAtBack = succeeded;
  // Before, every login failed from here on until the program was
  // restarted. The limit only ends a test whose event never comes.
  ASSERT_TRUE(WaitFor([&] { return succeeded >= succeededAtBack + 20; })) << server.Output();
  // Once back, the failures stop: the old sessions are all gone.
  const long failedOnceBack = failed;
  const long succeededOnceBack = succeeded;
  ASSERT_TRUE(WaitFor([&] { return succeeded >= succeededOnceBack + 40; })) << server.Output();
  EXPECT_EQ(failed, failedOnceBack);

  stop = true;
  // Said once each, on the console and in the log.
  const std::string output = server.Output();
  EXPECT_EQ(Occurrences(output, ServerProcess::Utf8(VDB::kUnreachableText)), 1u) << output;
  EXPECT_EQ(Occurrences(output, ServerProcess::Utf8(VDB::kBackText)), 1u) << output;
  size_t unreachable = 0, back = 0;
  for (const LoggedRecord& r : ReadLogRecords(server.File("main.slg"))) {
    unreachable += r.text == VDB::kUnreachableText ? 1 : 0;
    back += r.text == VDB::kBackText ? 1 : 0;
  }
  EXPECT_EQ(unreachable, 1u);
  EXPECT_EQ(back, 1u);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(kShutdownLimitMs), 0) << server.Output();
}

}  // namespace
