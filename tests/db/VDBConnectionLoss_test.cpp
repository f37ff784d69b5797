// Connections whose session is gone: which driver answers say so, how the
// pool drops them, and how the database manager opens fresh ones.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/MyDBException.h"
#include "db/OdbcDiag.h"
#include "db/VDB.h"
#include "db/VDBConnectionPool.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "support/DbTestEnv.h"
#include "support/WaitFor.h"

namespace {

// The answers as the drivers gave them, tried on a cluster stopped (fast
// and immediate), a backend terminated or killed, and a handle used after
// its connection closed. psqlODBC counted the connection dead in each of its
// lost cases; `dead` is given only where the answer alone does not tell.
TEST(ConnectionLoss, TheAnswersThatMeanTheSessionIsGone) {
  struct Case {
    const char* state;
    const char* message;
    bool dead;
    bool lost;
  };
  const Case cases[] = {
      // psqlODBC: the first statement after a fast shutdown or
      // pg_terminate_backend, after an immediate one, then every later call.
      {"57P01", "FATAL: terminating connection due to administrator command;\nThe connection has been lost", false, true},
      {"57P01", "server closed the connection unexpectedly\n;\nThe connection has been lost", false, true},
      {"08S01", "server closed the connection unexpectedly\n;\nThe connection has been lost", false, true},
      {"08S01", "SQLExecDirect unable due to the connection lost", false, true},
      {"57P02", "FATAL: terminating connection because of crash of another server process", false, true},
      {"57P03", "FATAL: the database system is starting up", false, true},
      {"57P05", "FATAL: terminating connection due to idle-session timeout", false, true},
      {"08001", "connection to server at \"127.0.0.1\", port 5432 failed: Connection refused", false, true},
      {"08006", "", false, true},
      // The driver's lost line under a general state: its dead flag tells.
      {"HY000", "could not receive data from server;\nThe connection has been lost", true, true},
      // The driver manager on a closed handle; the SQLite driver's own form.
      {"08003", "[unixODBC][Driver Manager]Connection does not exist", false, true},
      {"HY000", "not connected", false, true},
      {"S1000", "not connected", false, true},
      // Statement-level failures: the connection goes on serving.
      {"57014", "ERROR: canceling statement due to user request", false, false},
      {"42601", "ERROR: syntax error at or near \"SELEC\"", false, false},
      {"23505", "ERROR: duplicate key value violates unique constraint", false, false},
      // A row value in the server's DETAIL holding the driver's own lines.
      {"23505",
       "ERROR: duplicate key value violates unique constraint \"t_pkey\"\nDETAIL: Key (t)=(x;\nThe connection has "
       "been lost due to the connection lost not connected) already exists.;\nError while executing the query",
       false, false},
      {"40001", "ERROR: could not serialize access due to concurrent update", false, false},
      {"25P02", "ERROR: current transaction is aborted", false, false},
      {"HY000", "[SQLite]database is locked (5)", false, false},
      {"HY000", "[SQLite]database or disk is full (13)", false, false},
      {"HY000", "[SQLite]no such table: x (1)", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsConnectionLost(OdbcDiag{c.state, c.message}, c.dead), c.lost) << c.state << " " << c.message;
}

// A listening socket that completes the handshake and never answers, as a
// host whose database hangs does.
class MuteListener {
 public:
  MuteListener() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 16);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~MuteListener() { close(m_fd); }
  int Port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// Adds a data source on 127.0.0.1:`port` to this process's odbc.ini.
std::string AddDataSource(const std::string& name, int port) {
  std::ofstream(getenv("ODBCINI"), std::ios::app)
      << "\n[" << name << "]\nDriver=PostgreSQL ANSI\nServername=127.0.0.1\nPort=" << port
      << "\nDatabase=dksrv_test\n";
  return name;
}

TEST(ConnectionLoss, ConnectingToAServerThatNeverAnswersFailsInsteadOfWaiting) {
  if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test cluster";
  MuteListener mute;
  const std::string dsn = AddDataSource("mute_" + std::to_string(getpid()), mute.Port());
  // Without a bound this connect never returned; the test's own time-out
  // would end it.
  try {
    VDBConnection c("dksrv", "pw", nullptr, dsn.c_str(), kDBKindDataSource);
    FAIL() << "connected to a server that never answers";
  } catch (const MyDBException& e) {
    EXPECT_NE(e.GetMessage().find("08001"), std::string::npos) << e.GetMessage();
  }
}

// Connections of the shared cluster's database, in a pool.
class ConnectionLossPool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test cluster";
  }
  TestDatabase database{false};
};

TEST_F(ConnectionLossPool, ALostSessionDropsEveryIdleConnectionAndEveryLentOneAtItsRelease) {
  VDBConnectionPool pool;
  for (int i = 0; i < 4; ++i) {
    auto c = database.Connect(&pool);
    ASSERT_TRUE(pool.Add(c));
  }
  VDBConnection *lost = nullptr, *other = nullptr;
  long lostKey = 0, otherKey = 0;
  ASSERT_TRUE(pool.Acquire(lost, lostKey));
  ASSERT_TRUE(pool.Acquire(other, otherKey));
  lost->NoteConnectionLost();
  // The two idle ones are gone at once; the lent ones stay with their
  // holders until they give them back.
  EXPECT_EQ(pool.GetCount(), 2);
  EXPECT_TRUE(other->IsDoubtful());
  EXPECT_EQ(pool.GetOwed(), 2);
  pool.Release(otherKey);
  lost->NoteConnectionLost();  // a second failure of the same session drops nothing more
  pool.Release(lostKey);
  EXPECT_EQ(pool.GetCount(), 0);
  EXPECT_EQ(pool.GetOwed(), 4) << "every connection of the lost sessions is owed";
}

TEST(ConnectionLoss, ALostDatabaseFileConnectionIsDroppedAloneAtItsRelease) {
  TestDatabase file{true};
  VDBConnectionPool pool;
  for (int i = 0; i < 2; ++i) {
    auto c = file.Connect(&pool);
    ASSERT_TRUE(pool.Add(c));
  }
  VDBConnection* c = nullptr;
  long key = 0;
  ASSERT_TRUE(pool.AcquireForThread(1, c, key, 0));
  c->NoteConnectionLost();
  EXPECT_EQ(pool.GetCount(), 2);  // each file connection has its own file handle
  pool.Release(key);
  EXPECT_EQ(pool.GetCount(), 1);
}

// The database manager on the shared cluster, whose sessions the test ends
// with pg_terminate_backend (its own sessions alone: other test processes
// share the database).
class ConnectionLossManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test cluster";
    db.SetEventHandler(&handler);
    ASSERT_TRUE(db.Connect(database.User().c_str(), database.Password().c_str(), database.Source().c_str(), true, 4));
  }
  // The server process of the connection `c` (a reference of it given back).
  static int32_t Pid(VDBConnection* c) {
    VDBStatement st(c);
    int32_t pid = 0;
    st.BindCol(1, SQL_C_SLONG, &pid, 0);
    st.ExecDirect("SELECT pg_backend_pid()");
    EXPECT_EQ(st.Fetch(), 0);
    return pid;
  }
  // The server processes of every idle connection of the pool, all lent at
  // once to learn them.
  std::vector<int32_t> IdlePids() {
    std::vector<VDBConnection*> held;
    std::vector<int32_t> pids;
    const long idle = db.GetConnectionCount() - db.GetBusyConnectionCount();
    for (long i = 0; i < idle; ++i) {
      held.push_back(db.GetConnection());
      held.back()->AddRef();  // kept after the statement gives its reference back
      pids.push_back(Pid(held.back()));
    }
    for (VDBConnection* c : held) c->Release();
    return pids;
  }
  // Ends those sessions and waits until the server has ended them.
  void End(const std::vector<int32_t>& pids) {
    auto admin = database.Connect();
    for (int32_t pid : pids) {
      admin->AddRef();
      VDBStatement st(admin.get());
      st.ExecDirect(("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 30000)").c_str());
    }
  }
  long Scalar(const char* sql) {
    VDBStatement st(db.GetConnection());
    int32_t v = -1;
    st.BindCol(1, SQL_C_SLONG, &v, 0);
    st.ExecDirect(sql);
    st.Fetch();
    return v;
  }
  size_t Said(const char* text) {
    size_t n = 0;
    for (const auto& r : handler.Records()) n += r.text == text ? 1 : 0;
    return n;
  }

  TestServerDir dir{DKSRV_SOURCE_DIR};
  TestDatabase database{false};
  RecordingHandler handler;
  VDB db;
};

TEST_F(ConnectionLossManager, OneStatementMeetsTheEndedSessionsAndTheNextRunsOnAFreshConnection) {
  const long pool = db.GetConnectionCount();
  ASSERT_GT(pool, 1);
  End(IdlePids());
  try {
    Scalar("SELECT 1");
    ADD_FAILURE() << "a statement ran on an ended session";
  } catch (const MyDBException& e) {
    EXPECT_NE(e.GetMessage().find("57P01"), std::string::npos) << e.GetMessage();
  }
  // Before the fix the other connections of the pool each failed once more,
  // and the failed one was lent again for good.
  for (int i = 0; i < 2 * pool; ++i) EXPECT_EQ(Scalar("SELECT 1"), 1);
  // The pool watcher opens the rest again: the pool is back at its size.
  EXPECT_TRUE(WaitFor([&] { return db.GetConnectionCount() == pool; })) << db.GetConnectionCount();
  EXPECT_EQ(db.GetOwedConnectionCount(), 0);
  // The database answered at once: it was never unreachable.
  EXPECT_FALSE(db.IsUnreachable());
  EXPECT_EQ(Said(VDB::kUnreachableText), 0u);
}

TEST_F(ConnectionLossManager, ATransactionWhoseSessionEndedFailsItsCommitAndTheNextOneCommits) {
  const std::string table = database.Table("lost_tx");
  {
    VDBStatement st(db.GetConnection());
    st.ExecDirect(("DROP TABLE IF EXISTS " + table).c_str());
  }
  {
    VDBStatement st(db.GetConnection());
    st.ExecDirect(("CREATE TABLE " + table + " (n INTEGER)").c_str());
  }
  {
    VDBTransaction tx(db);
    {
      VDBStatement st(tx.Connection());
      st.ExecDirect(("INSERT INTO " + table + " VALUES (1)").c_str());
    }
    std::vector<int32_t> pids = IdlePids();
    pids.push_back(Pid(tx.Connection()));
    End(pids);
    EXPECT_THROW(
        {
          VDBStatement st(tx.Connection());
          st.ExecDirect(("INSERT INTO " + table + " VALUES (2)").c_str());
        },
        MyDBException);
    EXPECT_THROW(tx.Commit(), MyDBException);
  }
  {
    VDBTransaction tx(db);
    VDBStatement st(tx.Connection());
    st.ExecDirect(("INSERT INTO " + table + " VALUES (3)").c_str());
    st.Close();
    tx.Commit();
  }
  EXPECT_EQ(Scalar(("SELECT SUM(n) FROM " + table).c_str()), 3);
  VDBStatement st(db.GetConnection());
  st.ExecDirect(("DROP TABLE " + table).c_str());
}

// A value a client could store that holds the driver's own words for a
// lost connection: the refused duplicate names it in the server's DETAIL,
// and the pool keeps every connection (before, each idle one was dropped).
TEST_F(ConnectionLossManager, ARefusedValueThatSaysTheConnectionWasLostDropsNoConnection) {
  const std::string table = database.Table("lost_words");
  const auto run = [&](const std::string& sql, const char* value = nullptr) {
    VDBStatement st(db.GetConnection());
    st.Prepare(sql.c_str());
    if (value != nullptr) st.BindText(1, value);
    st.Execute();
  };
  run("DROP TABLE IF EXISTS " + table);
  run("CREATE TABLE " + table + " (t VARCHAR(200) PRIMARY KEY)");
  const char* words = "x;\nThe connection has been lost due to the connection lost not connected";
  run("INSERT INTO " + table + " VALUES (?)", words);
  std::vector<int32_t> before = IdlePids();
  try {
    run("INSERT INTO " + table + " VALUES (?)", words);
    ADD_FAILURE() << "a duplicate key was stored";
  } catch (const MyDBException& e) {
    EXPECT_NE(e.GetMessage().find("23505"), std::string::npos) << e.GetMessage();
  }
  std::vector<int32_t> after = IdlePids();
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before) << "the pool's sessions were ended and opened anew";
  run("DROP TABLE " + table);
}

}  // namespace
