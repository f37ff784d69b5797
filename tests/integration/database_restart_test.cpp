// The database lost under a working server: a PostgreSQL cluster of the
// test's own (never the shared one other tests use meanwhile) ends every
// session of the server, then is stopped and started again, while clients
// log in one after another; the program must serve them again soon after
// each, without a restart of its own, and its pool must come back to its
// size without growing past it. A session
// listing a folder meanwhile gets the listing's empty form and stays in step.
// Skipped where root, PostgreSQL or the PostgreSQL tests are missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBConnection.h"
#include "db/VDBStatement.h"
#include "net/VIOException.h"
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
  // Each new session waits a second before it logs in, as on a database
  // host too loaded to let sessions in quickly (on) or not (off); the
  // sessions already open see the change once they answer `Delay()`.
  bool SlowLogins(bool on) {
    const std::string dir = Get("DKSRV_PG_DIR");
    const std::string command = "runuser -u postgres -- " + Bin() + "/psql -qAt -h " + dir + "/sock -p " +
                                Get("DKSRV_PG_PORT") + " -d dksrv_test -c \"ALTER SYSTEM " +
                                (on ? "SET pre_auth_delay = 1" : "RESET pre_auth_delay") +
                                "\" -c \"SELECT pg_reload_conf()\" >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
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

// The test's own session with the cluster, in the role the server logs in
// with, opened again when the cluster was restarted: it sees the server's
// sessions and ends them, as an operator would.
class Monitor {
 public:
  explicit Monitor(const OwnCluster& cluster) : m_cluster(cluster) {}
  // The server's sessions (every other one of the role), or -1.
  long ServerSessions() {
    return Scalar("SELECT count(*) FROM pg_stat_activity WHERE usename = current_user AND pid <> pg_backend_pid()");
  }
  // Ends every session of the server, waiting until each has ended; how
  // many, or -1.
  long EndServerSessions() {
    return Scalar(
        "SELECT count(pg_terminate_backend(pid, 30000)) FROM pg_stat_activity WHERE usename = current_user AND pid <> "
        "pg_backend_pid()");
  }
  // The seconds new sessions wait before they log in, as this session sees
  // the setting.
  long Delay() { return Scalar("SELECT EXTRACT(EPOCH FROM current_setting('pre_auth_delay')::interval)::int"); }

 private:
  long Scalar(const std::string& sql) {
    try {
      if (!m_connection)
        m_connection = std::make_unique<VDBConnection>(m_cluster.Get("DKSRV_PG_USER").c_str(),
                                                       m_cluster.Get("DKSRV_PG_PASSWORD").c_str(), nullptr,
                                                       m_cluster.Get("DKSRV_PG_DSN").c_str(), kDBKindDataSource);
      m_connection->AddRef();
      VDBStatement st(m_connection.get());
      int32_t value = -1;
      st.BindCol(1, SQL_C_SLONG, &value, 0);
      st.ExecDirect(sql.c_str());
      return st.Fetch() == 0 ? value : -1;
    } catch (const MyDBException&) {
      m_connection.reset();
      return -1;
    }
  }
  const OwnCluster& m_cluster;
  std::unique_ptr<VDBConnection> m_connection;
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Clients that log in one after another (a login reads the users' tables),
// counting what succeeds and what fails. After Mark, each client notes when
// its first login that began after the mark succeeded.
class LoggingInClients {
 public:
  LoggingInClients(uint16_t port, int count) : m_served(static_cast<size_t>(count)) {
    for (int i = 0; i < count; ++i) {
      m_threads.emplace_back([this, port, i] {
        while (!m_stop) {
          const int64_t begun = NowMs();
          bool ok = false;
          try {
            auto client = WireClient::ConnectTcp(port);
            ok = client && client->Login("Администратор", "").Ok();
          } catch (const VIOException&) {
            // The server may close a login's connection while the database
            // is away: a failed login like the others.
          }
          if (ok) {
            ++succeeded;
            if (begun >= m_mark && m_served[static_cast<size_t>(i)] < m_mark) m_served[static_cast<size_t>(i)] = NowMs();
          } else {
            ++failed;
          }
        }
      });
    }
  }
  ~LoggingInClients() { Stop(); }
  void Stop() {
    m_stop = true;
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
  }
  void Mark() { m_mark = NowMs(); }
  // Milliseconds from the mark until every client was served again; -1
  // while one has not been.
  int64_t AllServedAfterMark() const {
    int64_t last = 0;
    for (const auto& served : m_served) {
      if (served < m_mark) return -1;
      last = std::max<int64_t>(last, served);
    }
    return last - m_mark;
  }

  std::atomic<long> succeeded{0}, failed{0};

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_mark{std::numeric_limits<int64_t>::max()};
  std::vector<std::atomic<int64_t>> m_served;
  std::vector<std::thread> m_threads;
};

// How long the clients may take to be served again after a fault of the
// database while every new session waits a second to log in. A pool that
// opens what each caller needs at once serves them within a few seconds;
// the limit is far above that, for a loaded machine, and below the pool's
// size in seconds, which a pool that reopened its connections one after
// another before serving took.
constexpr int64_t kServedAgainLimitMs = 12000;

TEST(DatabaseRestart, CommandsSucceedAgainSoonAfterTheDatabaseIsBackWithoutARestart) {
  const char* pgTests = std::getenv("DKSRV_PG_TESTS");
  if (getuid() != 0 || !std::filesystem::exists("/usr/lib/postgresql") || (pgTests && std::string(pgTests) == "0"))
    GTEST_SKIP() << "needs root and PostgreSQL";
  OwnCluster cluster;
  ASSERT_TRUE(cluster.Ok()) << "the test's cluster did not start";
  // This process speaks to the test's cluster alone.
  setenv("ODBCINI", cluster.Get("ODBCINI").c_str(), 1);
  setenv("ODBCSYSINI", cluster.Get("ODBCSYSINI").c_str(), 1);
  Monitor monitor(cluster);

  // A pool larger than the clients need, which the server holds from its
  // start.
  constexpr long kPool = 16;
  ServerProcess server;
  server.SetEnv("ODBCINI", cluster.Get("ODBCINI"));
  server.SetEnv("ODBCSYSINI", cluster.Get("ODBCSYSINI"));
  server.SetDWORD("SQL", "Use ODBC DSN", 1);
  server.SetString("SQL", "DB source name", cluster.Get("DKSRV_PG_DSN"));
  server.SetString("SQL", "DB user name", cluster.Get("DKSRV_PG_USER"));
  server.SetString("SQL", "DB user password", cluster.Get("DKSRV_PG_PASSWORD"));
  server.SetString("SQL", "DB type", "PostgreSQL");
  server.SetDWORD("SQL", "minConnectionCount", kPool);
  server.SetDWORD("IP", "Connection timeout", 0);
  // The logins' sessions come and go from one host while another stays.
  server.SetDWORD("General", "Max online users for connection", 100);
  ASSERT_TRUE(server.Start());
  const uint16_t port = server.ShownTcpPort();
  ASSERT_NE(port, 0) << server.Output();

  LoggingInClients clients(port, 4);
  ASSERT_TRUE(WaitFor([&] { return clients.succeeded >= 20; })) << server.Output();
  EXPECT_EQ(clients.failed, 0);
  const long before = monitor.ServerSessions();
  EXPECT_EQ(before, kPool);

  auto lister = WireClient::ConnectTcp(port);
  ASSERT_TRUE(lister && lister->Login("Администратор", "").Ok());

  // Every session of the server ended at once, as an operator's
  // pg_terminate_backend does, on a database slow to let sessions in: the
  // clients are served again soon, and the pool comes back to its size
  // without ever passing it.
  ASSERT_TRUE(cluster.SlowLogins(true));
  ASSERT_TRUE(WaitFor([&] { return monitor.Delay() == 1; }));
  ASSERT_GE(monitor.EndServerSessions(), kPool);
  clients.Mark();
  long most = 0;
  ASSERT_TRUE(WaitFor([&] {
    most = std::max(most, monitor.ServerSessions());
    return clients.AllServedAfterMark() >= 0;
  }))
      << server.Output();
  const int64_t afterTermination = clients.AllServedAfterMark();
  std::printf("clients served again %.2f s after every database session was ended\n", afterTermination / 1000.0);
  EXPECT_LT(afterTermination, kServedAgainLimitMs);
  ASSERT_TRUE(cluster.SlowLogins(false));
  ASSERT_TRUE(WaitFor([&] {
    const long now = monitor.ServerSessions();
    most = std::max(most, now);
    return now == before;
  }))
      << "the pool did not come back to its size";
  EXPECT_LE(most, before) << "the pool grew past what it held before";
  // Ended sessions are reopened at once; only on a loaded machine may an
  // attempt outlast its wait, and then the outage is said, once, and its
  // end too.
  const size_t saidAfterTermination = Occurrences(server.Output(), ServerProcess::Utf8(VDB::kUnreachableText));
  EXPECT_LE(saidAfterTermination, 1u);
  EXPECT_EQ(Occurrences(server.Output(), ServerProcess::Utf8(VDB::kBackText)), saidAfterTermination);

  // Stopped and started again, and slow to let sessions in once back.
  ASSERT_TRUE(cluster.SlowLogins(true));
  ASSERT_TRUE(cluster.Stop());
  // While it is down the logins fail, each at once with the database's error.
  const long failedBefore = clients.failed;
  ASSERT_TRUE(WaitFor([&] { return clients.failed >= failedBefore + 40; })) << server.Output();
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
  clients.Mark();
  // Before, every login failed from here on until the program was
  // restarted. The limit only ends a test whose event never comes.
  ASSERT_TRUE(WaitFor([&] { return clients.AllServedAfterMark() >= 0; })) << server.Output();
  const int64_t afterRestart = clients.AllServedAfterMark();
  std::printf("clients served again %.2f s after the database was started again\n", afterRestart / 1000.0);
  EXPECT_LT(afterRestart, kServedAgainLimitMs);
  ASSERT_TRUE(cluster.SlowLogins(false));
  // Once back, the failures stop: the old sessions are all gone.
  const long failedOnceBack = clients.failed;
  const long succeededOnceBack = clients.succeeded;
  ASSERT_TRUE(WaitFor([&] { return clients.succeeded >= succeededOnceBack + 40; })) << server.Output();
  EXPECT_EQ(clients.failed, failedOnceBack);

  clients.Stop();
  // The restart said once each, on the console and in the log.
  const std::string output = server.Output();
  const size_t said = saidAfterTermination + 1;
  EXPECT_EQ(Occurrences(output, ServerProcess::Utf8(VDB::kUnreachableText)), said) << output;
  EXPECT_EQ(Occurrences(output, ServerProcess::Utf8(VDB::kBackText)), said) << output;
  size_t unreachable = 0, back = 0;
  for (const LoggedRecord& r : ReadLogRecords(server.File("main.slg"))) {
    unreachable += r.text == VDB::kUnreachableText ? 1 : 0;
    back += r.text == VDB::kBackText ? 1 : 0;
  }
  EXPECT_EQ(unreachable, said);
  EXPECT_EQ(back, said);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(kShutdownLimitMs), 0) << server.Output();
}

}  // namespace
