#include "db/VDB.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/DbTestEnv.h"
#include "support/WaitFor.h"
#include "db/MyDBException.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VDBWriteGate.h"
#include "db/VSQLString.h"
#include "platform/FileUtils.h"
#include "base/VRegKey.h"

namespace {

const std::string kSqlSettingsArea = std::string(kServerRegistryRoot) + "SQL";

void SetSql(const char* name, uint32_t value) {
  VRegKey(kSqlSettingsArea).SetDWORD(name, value);
}

void Exec(VDB& db, const std::string& sql) {
  VDBStatement st(db.GetConnection());
  st.ExecDirect(sql.c_str());
}

long Scalar(VDB& db, const std::string& sql) {
  VDBStatement st(db.GetConnection());
  st.Prepare(sql.c_str());
  int32_t v = -1;
  st.BindCol(1, SQL_C_SLONG, &v, 0);
  st.Execute();
  st.Fetch();
  return v;
}

// Many threads run the same prepared texts through the pool: each
// connection's kept statement handles serve only the thread the connection
// is lent to, so every thread reads its own rows. The number that read wrong.
int RunTheSameTextsFromManyThreads(VDB& db) {
  const std::string table = "kept_" + std::to_string(getpid());
  Exec(db, "DROP TABLE IF EXISTS " + table);
  Exec(db, "CREATE TABLE " + table + " (thread INTEGER, n INTEGER)");
  const std::string insert = "INSERT INTO " + table + " (thread, n) VALUES (?, ?)";
  const std::string count = "SELECT COUNT(*), MAX(n) FROM " + table + " WHERE thread=?";
  constexpr int kThreads = 12, kRows = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRows; ++i) {
        try {
          {
            VDBStatement st(db.GetConnection());
            st.Prepare(insert.c_str());
            st.BindLong(1, t);
            st.BindLong(2, i);
            st.Execute();
          }
          VDBStatement q(db.GetConnection());
          q.Prepare(count.c_str());
          q.BindLong(1, t);
          int32_t rows = 0, most = -1;
          q.BindCol(1, SQL_C_SLONG, &rows, 0);
          q.BindCol(2, SQL_C_SLONG, &most, 0);
          q.Execute();
          if (q.Fetch() != 0 || rows != i + 1 || most != i) ++failures;
        } catch (const MyDBException& e) {
          ADD_FAILURE() << e.GetMessage();
          ++failures;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  Exec(db, "DROP TABLE " + table);
  return failures.load();
}

// Runs `work(tx, thread, round)` on a transaction of its own (work commits)
// for every round of every thread at once; the number of rounds that threw.
template <class Work>
int RunTransactions(VDB& db, int threads, int rounds, Work work) {
  std::atomic<int> failures{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        try {
          VDBTransaction tx(db);
          work(tx, t, i);
        } catch (const MyDBException& e) {
          ADD_FAILURE() << e.GetMessage();
          ++failures;
        }
      }
    });
  }
  for (auto& th : running) th.join();
  return failures;
}

// `rows` rows of about 900 bytes into table page, on the transaction.
void InsertPages(VDBTransaction& tx, int thread, int round, int rows) {
  for (int r = 0; r < rows; ++r) {
    VSQLString sql("INSERT INTO page VALUES (");
    sql.AppendLong(thread * 1000 + round);
    sql += ", ";
    sql.AppendValue(std::string(900, static_cast<char>('a' + thread)));
    sql += ")";
    VDBStatement(tx.Connection()).ExecDirect(sql);
  }
}

// Removes the commit fault however the test ends.
struct FaultOff {
  ~FaultOff() { VDBTransaction::SetCommitFault({}); }
};

class TransactionTest : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    if (GetParam().file) {
      ASSERT_TRUE(db.Connect(nullptr, nullptr, dir.File("main.db").c_str(), false, 100));
    } else {
      ASSERT_TRUE(db.Connect(PgEnv("DKSRV_PG_USER").c_str(), PgEnv("DKSRV_PG_PASSWORD").c_str(),
                             PgEnv("DKSRV_PG_DSN").c_str(), true, 4));
    }
    table = "tx_" + std::to_string(getpid());
    try {
      Exec(db, "DROP TABLE IF EXISTS " + table);
    } catch (const MyDBException&) {
    }
    Exec(db, "CREATE TABLE " + table + " (id INTEGER, note VARCHAR(40))");
  }
  void TearDown() override {
    if (!table.empty()) Exec(db, "DROP TABLE IF EXISTS " + table);
  }
  std::string Insert(long id) { return "INSERT INTO " + table + " (id) VALUES (" + std::to_string(id) + ")"; }

  TestServerDir dir{DKSRV_SOURCE_DIR};
  VDB db;
  std::string table;
};

}  // namespace

TEST(VDBFileMode, NoConnectionFailsInsteadOfWaiting) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  VDB db;
  EXPECT_THROW(db.GetConnection(), MyDBException);
  EXPECT_EQ(db.GetConnectionCount(), 0);
  EXPECT_EQ(db.GetBusyConnectionCount(), 0);
}

TEST(VDBFileMode, AThreadKeepsOneConnectionForAllItsStatementsAndOtherThreadsGetTheirOwn) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  VDB db;
  ASSERT_TRUE(db.Connect(nullptr, nullptr, dir.File("main.db").c_str(), false, 0));
  EXPECT_EQ(db.GetLimit(), 100);  // a limit of 0 is taken as 100
  Exec(db, "CREATE TABLE t (a INTEGER)");
  VDBConnection* first = db.GetConnection();
  VDBConnection* again = db.GetConnection();
  EXPECT_EQ(first, again);
  EXPECT_EQ(db.GetConnectionCount(), 1);
  EXPECT_EQ(db.GetBusyConnectionCount(), 1);
  VDBConnection* other = nullptr;
  std::thread([&] {
    other = db.GetConnection();
    other->Release();
  }).join();
  EXPECT_NE(other, first);
  EXPECT_EQ(db.GetConnectionCount(), 2);
  again->Release();
  EXPECT_EQ(db.GetBusyConnectionCount(), 1);  // still held once
  first->Release();
  EXPECT_EQ(db.GetBusyConnectionCount(), 0);
}

// Many threads run statements at once, as sessions do: with one ODBC
// connection used by several threads at a time the SQLite driver corrupts its
// memory (a crash, or a spin, under the sanitizers).
TEST(VDBFileMode, ManyThreadsRunStatementsAtOnce) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  RecordingHandler handler;
  VDB db;
  db.SetEventHandler(&handler);
  ASSERT_TRUE(db.Connect(nullptr, nullptr, dir.File("main.db").c_str(), false, 100));
  Exec(db, "CREATE TABLE t (thread INTEGER, n INTEGER, name VARCHAR(255))");

  constexpr int kThreads = 16, kRows = 60;
  std::atomic<int> failures{0};
  std::atomic<long> mostConnections{0};
  // Which thread uses each connection now: a connection that a second thread
  // is handed while the first still uses it is the fault.
  std::mutex usersLock;
  std::map<VDBConnection*, std::pair<std::thread::id, int>> users;
  std::atomic<int> shared{0};
  auto take = [&](VDBConnection* c) {
    std::scoped_lock lock(usersLock);
    auto& [user, holds] = users[c];
    if (holds > 0 && user != std::this_thread::get_id()) ++shared;
    user = std::this_thread::get_id();
    ++holds;
    return c;
  };
  auto give = [&](VDBConnection* c) {
    std::scoped_lock lock(usersLock);
    --users[c].second;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRows; ++i) {
        try {
          VSQLString sql("INSERT INTO t VALUES (");
          sql.AppendLong(t).AppendText(", ").AppendLong(i).AppendText(", '");
          sql.AppendEscaped("поток " + std::to_string(t));
          sql.AppendText("')");
          VDBConnection* c = take(db.GetConnection());
          VDBStatement st(c);
          st.ExecDirect(sql);
          // A second statement while the first is open, as handlers do.
          VDBConnection* d = take(db.GetConnection());
          VDBStatement q(d);
          std::string count = "SELECT COUNT(*), MAX(name) FROM t WHERE thread=" + std::to_string(t);
          q.Prepare(count.c_str());
          int32_t n = 0;
          char name[64] = "";
          q.BindCol(1, SQL_C_SLONG, &n, 0);
          q.BindCol(2, SQL_C_CHAR, name, sizeof name);
          q.Execute();
          if (q.Fetch() != 0 || n != i + 1 || name != "поток " + std::to_string(t)) ++failures;
          long open = db.GetConnectionCount();
          for (long seen = mostConnections.load(); open > seen && !mostConnections.compare_exchange_weak(seen, open);) {
          }
          give(d);
          give(c);
        } catch (const MyDBException& e) {
          ADD_FAILURE() << e.GetMessage();
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(shared.load(), 0) << "connections used by two threads at once";
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t"), kThreads * kRows);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(DISTINCT name) FROM t"), kThreads);
  EXPECT_LE(mostConnections.load(), VDB::kFilePoolSize);
  EXPECT_EQ(db.GetBusyConnectionCount(), 0);
}

TEST(VDBFileMode, ManyThreadsRunTheSameKeptStatementsOnConnectionsOfTheirOwn) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  VDB db;
  ASSERT_TRUE(db.Connect(nullptr, nullptr, dir.File("main.db").c_str(), false, 100));
  EXPECT_EQ(RunTheSameTextsFromManyThreads(db), 0);
  EXPECT_EQ(db.GetBusyConnectionCount(), 0);
}

// Transactions that read before they write, and autocommit writes beside
// them, from many threads on one SQLite file: each waits its turn. (SQLite
// refuses at once, "database is locked", a transaction whose read snapshot
// went stale before its first write, and makes plain writers poll.)
TEST(VDBFileMode, ManyThreadsReadThenWriteInTransactionsWithoutALockError) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  VDB db;
  ASSERT_TRUE(db.Connect(nullptr, nullptr, dir.File("main.db").c_str(), false, 100));
  Exec(db, "CREATE TABLE v (doc INTEGER, edition INTEGER)");
  Exec(db, "CREATE TABLE log (n INTEGER)");
  constexpr int kThreads = 8, kRounds = 25;
  const int failures = RunTransactions(db, kThreads, kRounds, [&](VDBTransaction& tx, int t, int i) {
    long highest = 0;
    {
      VDBStatement st(tx.Connection());
      st.Prepare(("SELECT COUNT(*) FROM v WHERE doc=" + std::to_string(t)).c_str());
      int32_t n = 0;
      st.BindCol(1, SQL_C_SLONG, &n, 0);
      st.Execute();
      st.Fetch();
      highest = n;
    }
    VDBStatement(tx.Connection())
        .ExecDirect(("INSERT INTO v VALUES (" + std::to_string(t) + "," + std::to_string(highest + 1) + ")").c_str());
    tx.Commit();
    Exec(db, "INSERT INTO log VALUES (" + std::to_string(i) + ")");
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM v"), kThreads * kRounds);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM log"), kThreads * kRounds);
  EXPECT_EQ(Scalar(db, "SELECT MAX(edition) FROM v"), kRounds);
}

TEST(VDBFileMode, TheJournalIsCopiedIntoTheFileInTheBackgroundWhileThreadsWrite) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  const std::string file = dir.File("main.db");
  VDB db;
  ASSERT_TRUE(db.Connect(nullptr, nullptr, file.c_str(), false, 100));
  ASSERT_TRUE(db.GetCheckpointer().IsRunning());
  // The pool's connections leave the copy to the checkpointer.
  EXPECT_EQ(Scalar(db, "PRAGMA wal_autocheckpoint"), 0);
  Exec(db, "CREATE TABLE page (n INTEGER, body VARCHAR(1000))");
  uint64_t before = 0;
  ASSERT_TRUE(GetFileSize(file.c_str(), before));

  constexpr int kThreads = 4, kRounds = 40, kRows = 10;
  const int failures = RunTransactions(db, kThreads, kRounds, [&](VDBTransaction& tx, int t, int i) {
    InsertPages(tx, t, i, kRows);
    tx.Commit();
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM page"), kThreads * kRounds * kRows);
  // About 1.5 MB went into the journal; the file itself grows only when the
  // checkpointer copies them (waited for, not timed).
  uint64_t after = before;
  for (int i = 0; i < 600 && after < before + 1000000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    GetFileSize(file.c_str(), after);
  }
  EXPECT_GE(after, before + 1000000);
  EXPECT_GT(db.GetCheckpointer().GetCheckpointCount(), 0);
  db.Done();
  EXPECT_FALSE(db.GetCheckpointer().IsRunning());
}

// Writers that never pause, beside readers: the journal is truncated once
// it passes its bound, and is back within it when the writing stops.
TEST(VDBFileMode, TheJournalIsTruncatedPastItsBoundUnderWritesThatNeverPause) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  const std::string file = dir.File("main.db");
  VDB db;
  constexpr uint64_t kLimit = 256 * 1024;
  db.GetCheckpointer().SetWalLimit(kLimit);
  ASSERT_TRUE(db.Connect(nullptr, nullptr, file.c_str(), false, 100));
  Exec(db, "CREATE TABLE page (n INTEGER, body VARCHAR(1000))");
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing) Scalar(db, "SELECT COUNT(*) FROM page");
  });
  const int failures = RunTransactions(db, 4, 150, [&](VDBTransaction& tx, int t, int i) {
    InsertPages(tx, t, i, 5);
    tx.Commit();
  });
  writing = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM page"), 4 * 150 * 5);
  // About 3 MB went through a journal bounded at 256 KB (waited for, not timed).
  uint64_t wal = 0;
  for (int i = 0; i < 600; ++i) {
    if (!GetFileSize((file + "-wal").c_str(), wal) || wal <= kLimit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(wal, kLimit);
  EXPECT_GT(db.GetCheckpointer().GetTruncationCount(), 0);
  db.Done();
}

namespace {

// The POSIX locks this process holds on `path`, as the kernel lists them.
int CountOwnLocks(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  FILE* table = fopen("/proc/locks", "r");
  if (table == nullptr) return -1;
  int count = 0;
  char line[512];
  while (fgets(line, sizeof line, table) != nullptr) {
    // "1: POSIX  ADVISORY  READ 1234 08:02:5678 1073741826 1073742335"; a
    // waiter's line has "->" after the number.
    char kind[16], mode[16], access[16], device[64];
    long pid = 0;
    if (strstr(line, "->") != nullptr ||
        sscanf(line, "%*d: %15s %15s %15s %ld %63s", kind, mode, access, &pid, device) != 5)
      continue;
    const char* inode = strrchr(device, ':');
    if (strcmp(kind, "POSIX") == 0 && pid == getpid() && inode != nullptr &&
        strtoull(inode + 1, nullptr, 10) == static_cast<unsigned long long>(st.st_ino))
      ++count;
  }
  fclose(table);
  return count;
}

}  // namespace

// SQLite marks the file as in use with a POSIX lock for as long as its
// connections are open; another program's SQLite (a backup) that finds no
// such lock takes itself for the last user and deletes the journal. The
// truncation of the journal leaves the lock in place.
TEST(VDBFileMode, TheTruncationOfTheJournalKeepsTheLocksOnTheFile) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  const std::string file = dir.File("main.db");
  VDB db;
  db.GetCheckpointer().SetWalLimit(64 * 1024);
  ASSERT_TRUE(db.Connect(nullptr, nullptr, file.c_str(), false, 100));
  Exec(db, "CREATE TABLE page (n INTEGER, body VARCHAR(1000))");
  ASSERT_GT(CountOwnLocks(file), 0);
  for (int round = 0; round < 200 && db.GetCheckpointer().GetTruncationCount() < 2; ++round) {
    ASSERT_EQ(RunTransactions(db, 2, 20, [&](VDBTransaction& tx, int t, int i) {
                InsertPages(tx, t, round * 20 + i, 5);
                tx.Commit();
              }),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(db.GetCheckpointer().GetTruncationCount(), 2);
  EXPECT_GT(CountOwnLocks(file), 0) << "the lock on the database file was dropped";
  db.Done();
}

TEST(VDBWriteGate, TellsWritesByTheirFirstWord) {
  const struct {
    const char* sql;
    bool write;
  } cases[] = {{"INSERT INTO t VALUES (1)", true},
               {"  update t SET a=1", true},
               {"\nDELETE FROM t", true},
               {"CREATE TABLE x (a INTEGER)", true},
               {"drop table x", true},
               {"SELECT * FROM t", false},
               {"  select 1", false},
               {"INSERTED", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(VDBWriteGate::IsWrite(c.sql, std::strlen(c.sql)), c.write) << c.sql;
}

TEST(VDBFileMode, AThreadWaitsForTheConnectionOfAFullPoolAndDoneEndsTheWait) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  VDB db;
  db.SetFilePoolSize(1);
  ASSERT_TRUE(db.Connect(nullptr, nullptr, dir.File("main.db").c_str(), false, 100));
  Exec(db, "CREATE TABLE t (a INTEGER)");
  std::atomic<bool> served{false};
  std::thread waiter;
  {
    VDBStatement held(db.GetConnection());
    waiter = std::thread([&] {
      Exec(db, "INSERT INTO t VALUES (1)");
      served = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(served.load());  // the one connection is lent
    EXPECT_EQ(db.GetConnectionCount(), 1);
  }
  waiter.join();
  EXPECT_TRUE(served.load());
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t"), 1);

  std::atomic<bool> refused{false};
  {
    VDBStatement held(db.GetConnection());
    waiter = std::thread([&] {
      try {
        db.GetConnection()->Release();
      } catch (const MyDBException&) {
        refused = true;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    db.Done();  // the console's reconnect: the waiter is not left waiting
    waiter.join();
  }
  EXPECT_TRUE(refused.load());
}

TEST(VDBFileMode, DoneNeverFreesAConnectionAStatementHolds) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  VDB db;
  ASSERT_TRUE(db.Connect(nullptr, nullptr, dir.File("main.db").c_str(), false, 100));
  Exec(db, "CREATE TABLE t (a INTEGER)");
  {
    VDBStatement held(db.GetConnection());
    db.Done();  // the console's reconnect while a session works
    EXPECT_THROW(db.GetConnection(), MyDBException);
    held.ExecDirect("INSERT INTO t VALUES (1)");  // still a live connection
  }                                               // given back: now it is destroyed
  ASSERT_TRUE(db.Connect(nullptr, nullptr, dir.File("main.db").c_str(), false, 100));
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t"), 1);
}

TEST(VDBFileMode, FailedStartReportsAndLeavesNothingOpen) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  RecordingHandler handler;
  VDB db;
  db.SetEventHandler(&handler);
  std::string error;
  EXPECT_FALSE(db.Connect(nullptr, nullptr, dir.File("no/such/folder/main.db").c_str(), false, 100, &error));
  EXPECT_NE(error.find("SQLDriverConnect"), std::string::npos) << error;
  EXPECT_TRUE(handler.Has(LOG_EXCEPTION, 1));
  EXPECT_THROW(db.GetConnection(), MyDBException);
}

// The pool runs against the PostgreSQL data source.
class VDBPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test cluster";
    db.SetEventHandler(&handler);
  }
  bool Start(long limit) {
    return db.Connect(PgEnv("DKSRV_PG_USER").c_str(), PgEnv("DKSRV_PG_PASSWORD").c_str(), PgEnv("DKSRV_PG_DSN").c_str(),
                      true, limit);
  }
  // A pool grown to 8 connections above a floor of 2, on the test's clock
  // (the pool watcher trims by it too, with the same result).
  void StartEightAboveAFloorOfTwo() {
    SetSql("minConnectionCount", 2);
    db.SetClock([this] { return now.load(); });
    ASSERT_TRUE(Start(8));
    ASSERT_TRUE(db.IncreasePool(100));
    ASSERT_TRUE(db.IncreasePool(100));
    ASSERT_EQ(db.GetConnectionCount(), 8);
  }
  TestServerDir dir{DKSRV_SOURCE_DIR};
  RecordingHandler handler;
  std::atomic<int64_t> now{1000000};  // the pool's clock where a test sets it; outlives `db`
  VDB db;
};

TEST_F(VDBPoolTest, ManyThreadsRunTheSameKeptStatementsOnPooledConnections) {
  ASSERT_TRUE(Start(8));
  EXPECT_EQ(RunTheSameTextsFromManyThreads(db), 0);
  EXPECT_EQ(db.GetBusyConnectionCount(), 0);
}

TEST_F(VDBPoolTest, StartsAtTheFloorCappedByTheLimit) {
  SetSql("minConnectionCount", 10);
  ASSERT_TRUE(Start(4));
  EXPECT_EQ(db.GetConnectionCount(), 4);
  // Never shrinks below the floor of 4.
  EXPECT_TRUE(db.IncreasePool(-90));
  EXPECT_EQ(db.GetConnectionCount(), 4);
  // A growth at the limit opens nothing and succeeds.
  EXPECT_TRUE(db.IncreasePool(100));
  EXPECT_EQ(db.GetConnectionCount(), 4);
}

// The start-up tries the database up to three times; an attempt that failed
// after connecting must not leave its pool to be added to.
TEST_F(VDBPoolTest, ARetriedStartReplacesThePoolAndKeepsTheLimit) {
  SetSql("minConnectionCount", 10);
  ASSERT_TRUE(Start(3));
  ASSERT_EQ(db.GetConnectionCount(), 3);
  ASSERT_TRUE(Start(3));
  EXPECT_EQ(db.GetConnectionCount(), 3);
  VDBStatement st(db.GetConnection());  // the new pool serves
  st.ExecDirect("SELECT 1");
}

TEST_F(VDBPoolTest, WithoutDynamicSizingThePoolIsFilledToTheLimitAndNeverChecked) {
  SetSql("useDynamicalPoolManagement", 0);
  ASSERT_TRUE(Start(6));
  EXPECT_EQ(db.GetConnectionCount(), 6);
  db.SetStatistics({3, 500, 5});
  EXPECT_FALSE(db.CheckPool());
  EXPECT_EQ(db.GetConnectionCount(), 6);
  VDB::Statistics s = db.GetStatistics();
  EXPECT_EQ(s.failedAttempts, 3);
  EXPECT_EQ(s.busySamples, 5);
}

TEST_F(VDBPoolTest, IncreasePoolClampsAndKeepsTheFloor) {
  SetSql("minConnectionCount", 2);
  ASSERT_TRUE(Start(12));
  ASSERT_EQ(db.GetConnectionCount(), 2);
  EXPECT_TRUE(db.IncreasePool(150));  // as 100: doubles
  EXPECT_EQ(db.GetConnectionCount(), 4);
  EXPECT_TRUE(db.IncreasePool(100));
  EXPECT_EQ(db.GetConnectionCount(), 8);
  EXPECT_TRUE(db.IncreasePool(100));  // only up to the limit
  EXPECT_EQ(db.GetConnectionCount(), 12);
  EXPECT_TRUE(db.IncreasePool(-150));  // as -90: 12 * -90 / 100 = -10, floor 2
  EXPECT_EQ(db.GetConnectionCount(), 2);
  EXPECT_TRUE(db.IncreasePool(-50));  // already at the floor
  EXPECT_EQ(db.GetConnectionCount(), 2);
  EXPECT_TRUE(db.IncreasePool(10));  // 10% of 2 is 0: nothing to do
  EXPECT_EQ(db.GetConnectionCount(), 2);
  db.Done();
  EXPECT_FALSE(db.IncreasePool(100));  // an empty pool never grows
  EXPECT_FALSE(db.IncreasePool(-150));
  EXPECT_THROW(db.GetConnection(), MyDBException);
}

TEST_F(VDBPoolTest, CheckDecisions) {
  SetSql("minConnectionCount", 4);
  ASSERT_TRUE(Start(20));
  ASSERT_EQ(db.GetConnectionCount(), 4);
  struct Case {
    VDB::Statistics stats;
    long expected;
    const char* why;
  } cases[] = {
      {{0, 65 * 3, 3}, 4, "inside the band, no retries: unchanged"},
      {{7, 50 * 3, 3}, 4, "at the middle nothing changes, retries or not"},
      {{7, 65 * 3, 3}, 8, "inside the band with retries: doubled"},
      {{0, 90 * 2, 2}, 14, "busy 90%: target 90*8/50 = 14, +75%"},
      {{0, 0, 1}, 5, "idle: target the floor 4, -71% of 14 removes 9"},
      {{0, 0, 1}, 4, "idle again: down to the floor"},
  };
  for (const auto& c : cases) {
    db.SetStatistics(c.stats);
    EXPECT_TRUE(db.CheckPool());
    EXPECT_EQ(db.GetConnectionCount(), c.expected) << c.why;
    VDB::Statistics after = db.GetStatistics();
    EXPECT_EQ(after.failedAttempts, 0);
    EXPECT_EQ(after.busySamples, 1);  // reset, then one sample
  }
}

TEST_F(VDBPoolTest, WaitingCallersGrowThePoolOnDemandAndAreServedWhenOneIsFree) {
  SetSql("minConnectionCount", 2);
  ASSERT_TRUE(Start(3));
  std::vector<std::unique_ptr<VDBStatement>> held;
  held.push_back(std::make_unique<VDBStatement>(db.GetConnection()));
  held.push_back(std::make_unique<VDBStatement>(db.GetConnection()));
  EXPECT_EQ(db.GetBusyConnectionCount(), 2);
  // Both busy: the third caller's failed try grows the pool (to the limit).
  held.push_back(std::make_unique<VDBStatement>(db.GetConnection()));
  EXPECT_EQ(db.GetConnectionCount(), 3);
  EXPECT_EQ(db.GetBusyConnectionCount(), 3);
  // At the limit a caller waits until a connection is given back.
  std::atomic<bool> served{false};
  std::thread waiter([&] {
    VDBStatement st(db.GetConnection());
    served = true;
    st.ExecDirect("SELECT 1");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(served.load());
  held.pop_back();
  waiter.join();
  EXPECT_TRUE(served.load());
  EXPECT_GT(db.GetStatistics().busySamples, 0);
  held.clear();
  EXPECT_EQ(db.GetBusyConnectionCount(), 0);
}

TEST_F(VDBPoolTest, ConnectionsIdleAboveTheFloorCloseAfterAWhile) {
  ASSERT_NO_FATAL_FAILURE(StartEightAboveAFloorOfTwo());
  const int64_t start = now;
  now = start + VDB::kIdleCloseMs / 2;
  auto busy = std::make_unique<VDBStatement>(db.GetConnection());
  Exec(db, "SELECT 1");  // one more used and given back now
  now = start + VDB::kIdleCloseMs - 1;
  EXPECT_TRUE(db.TrimPool());
  EXPECT_EQ(db.GetConnectionCount(), 8) << "none idle long enough";
  now = start + VDB::kIdleCloseMs + 1;
  EXPECT_TRUE(db.TrimPool());
  // Six idle since the start went; the busy one and the one used since
  // stay, which is the floor.
  EXPECT_EQ(db.GetConnectionCount(), 2);
  EXPECT_EQ(db.GetBusyConnectionCount(), 1);
  busy.reset();
  Exec(db, "SELECT 1");
}

// After a loss the pool owes what it dropped: callers open what they need,
// the watcher's trim opens up to the floor, the pool never grows past what
// it held (a growth opens nothing while it owes), and what no caller claimed
// for a while is forgiven down to the floor.
TEST_F(VDBPoolTest, ALostPoolOwesItsConnectionsAndNeverGrowsPastThem) {
  ASSERT_NO_FATAL_FAILURE(StartEightAboveAFloorOfTwo());
  const auto held = [&] {
    const long open = db.GetConnectionCount();
    return open + db.GetOwedConnectionCount();
  };
  {
    VDBConnection* c = db.GetConnection();
    c->NoteConnectionLost();
    c->Release();
  }
  // Woken by the loss, the pool watcher opens the owed ones up to the floor
  // and no further.
  ASSERT_TRUE(WaitFor([&] { return db.GetConnectionCount() == 2; }));
  EXPECT_EQ(held(), 8);
  EXPECT_TRUE(db.IncreasePool(100));
  EXPECT_EQ(held(), 8) << "a growth while connections are owed";
  db.SetStatistics({5, 0, 0});
  EXPECT_TRUE(db.GrowOnDemand());
  EXPECT_EQ(held(), 8);

  // Callers at once: each is served on a connection it opens, within what
  // the pool held.
  std::vector<std::unique_ptr<VDBStatement>> lent;
  for (int i = 0; i < 5; ++i) lent.push_back(std::make_unique<VDBStatement>(db.GetConnection()));
  EXPECT_EQ(db.GetBusyConnectionCount(), 5);
  EXPECT_EQ(held(), 8);
  lent.clear();
  EXPECT_TRUE(db.TrimPool());
  EXPECT_EQ(held(), 8);
  EXPECT_GE(db.GetConnectionCount(), 5);

  now += VDB::kIdleCloseMs + 1;
  EXPECT_TRUE(db.TrimPool());
  EXPECT_EQ(db.GetOwedConnectionCount(), 0) << "unclaimed for a while: forgiven";
  EXPECT_EQ(db.GetConnectionCount(), 2) << "idle for a while: closed down to the floor";
  Exec(db, "SELECT 1");
}

TEST_F(VDBPoolTest, DoneKeepsALentConnectionAliveUntilItIsGivenBack) {
  ASSERT_TRUE(Start(3));
  {
    VDBStatement st(db.GetConnection());
    db.Done();
    EXPECT_EQ(db.GetConnectionCount(), 0);
    st.ExecDirect("SELECT 1");
  }
  EXPECT_TRUE(Start(3));
  Exec(db, "SELECT 1");
}

// Threads run statements while the server ends their sessions again and
// again: the lost connections are dropped and replaced under them (the
// pool's lock, its dropped count and the one caller that opens connections
// again are shared), a statement fails only with the lost session, and once
// the sessions stay up every thread is served again.
TEST_F(VDBPoolTest, ManyThreadsKeepWorkingWhileTheirSessionsAreEnded) {
  ASSERT_TRUE(Start(6));
  std::mutex lock;
  std::set<int32_t> pids;  // sessions the threads ran on
  std::atomic<bool> stop{false};
  std::atomic<long> served{0}, other{0};
  auto backendPid = [&] {
    VDBStatement st(db.GetConnection());
    int32_t pid = 0;
    st.BindCol(1, SQL_C_SLONG, &pid, 0);
    st.ExecDirect("SELECT pg_backend_pid()");
    return st.Fetch() == 0 ? pid : 0;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        try {
          const int32_t pid = backendPid();
          std::scoped_lock hold(lock);
          pids.insert(pid);
          ++served;
        } catch (const MyDBException& e) {
          const std::string& m = e.GetMessage();
          if (m.find("57P01") == std::string::npos && m.find("08S01") == std::string::npos) {
            std::scoped_lock hold(lock);
            ADD_FAILURE() << m;
            ++other;
          }
        }
      }
    });
  }
  TestDatabase admin(false);
  auto ender = admin.Connect();
  for (int round = 0; round < 5; ++round) {
    const long before = served;
    ASSERT_TRUE(WaitFor([&] { return served >= before + 50; }));
    std::vector<int32_t> seen;
    {
      std::scoped_lock hold(lock);
      seen.assign(pids.begin(), pids.end());
      pids.clear();
    }
    for (int32_t pid : seen) {
      ender->AddRef();
      VDBStatement st(ender.get());
      st.ExecDirect(("SELECT pg_terminate_backend(" + std::to_string(pid) + ")").c_str());
    }
  }
  const long before = served;
  EXPECT_TRUE(WaitFor([&] { return served >= before + 200; }));
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(other, 0);
  for (int i = 0; i < 12; ++i) EXPECT_NE(backendPid(), 0);
  EXPECT_EQ(db.GetBusyConnectionCount(), 0);
  EXPECT_LE(db.GetConnectionCount(), 6);
  EXPECT_FALSE(db.IsUnreachable());
}

// Each way a write can fail leaves nothing of it, and the same thread's next
// transaction on the same pool stores its row: a failure never spoils the
// connection for the writes that follow.
TEST_P(TransactionTest, AFailedWriteStoresNothingAndTheNextOneWorks) {
  FaultOff off;
  const long poolBefore = db.GetConnectionCount();
  enum class Way { CommitFault, CaughtStatementFailure, CaughtRefusal, AutocommitFault };
  const struct {
    Way way;
    const char* name;
  } cases[] = {{Way::CommitFault, "the commit fails"},
               {Way::CaughtStatementFailure, "a statement failed and was caught"},
               {Way::CaughtRefusal, "a text the database cannot keep was refused and caught"},
               {Way::AutocommitFault, "a write outside a transaction fails"}};
  long id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 3; ++round) {
      const long failed = ++id;
      bool threw = false;
      try {
        if (c.way == Way::AutocommitFault) {
          VDBTransaction::SetCommitFault([] { return true; });
          // Reads still run under the fault.
          EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM " + table + " WHERE id=" + std::to_string(failed)), 0);
          Exec(db, Insert(failed));
        } else {
          VDBTransaction tx(db);
          VDBStatement(tx.Connection()).ExecDirect(Insert(failed).c_str());
          if (c.way == Way::CaughtStatementFailure) {
            try {
              VDBStatement(tx.Connection()).ExecDirect("INSERT INTO no_such_table VALUES (1)");
            } catch (const MyDBException&) {
            }
          } else if (c.way == Way::CaughtRefusal) {
            try {
              VDBStatement(tx.Connection())
                  .ExecDirect(("UPDATE " + table +
                               " SET note='a\x98"
                               "b'")
                                  .c_str());
            } catch (const MyDBException& refused) {
              EXPECT_TRUE(refused.IsUnstorableText());
            }
          } else {
            VDBTransaction::SetCommitFault([] { return true; });
          }
          tx.Commit();
        }
      } catch (const MyDBException&) {
        threw = true;
      }
      VDBTransaction::SetCommitFault({});
      EXPECT_TRUE(threw);
      const long stored = ++id;
      {
        VDBTransaction tx(db);
        VDBStatement(tx.Connection()).ExecDirect(Insert(stored).c_str());
        tx.Commit();
      }
      Exec(db, "UPDATE " + table + " SET note='kept' WHERE id=" + std::to_string(stored));
      EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM " + table + " WHERE id=" + std::to_string(failed)), 0);
      EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM " + table + " WHERE id=" + std::to_string(stored)), 1);
      EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM " + table + " WHERE note='kept' AND id=" + std::to_string(stored)), 1);
    }
  }
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM " + table), id / 2);
  // Doubtful connections were replaced, or are owed to be opened again as
  // needed: none was lost.
  if (!GetParam().file) {
    EXPECT_TRUE(WaitFor([&] {
      const long open = db.GetConnectionCount();
      return open + db.GetOwedConnectionCount() == poolBefore;
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, TransactionTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// The database file on a small file system of its own, filled up while
// threads write and freed again: the writes that met the full disk store
// nothing, and once it has room every write works again on the same
// database manager, each row stored once.
TEST(VDBFullDisk, WritesFailWhileTheDiskIsFullAndAllWorkAgainOnceItIsFreed) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  const std::string mountPoint = dir.File("small");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=8m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (errno " << errno << ")";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  const std::string filler = mountPoint + "/filler";
  VDB db;
  ASSERT_TRUE(db.Connect(nullptr, nullptr, (mountPoint + "/main.db").c_str(), false, 100));
  Exec(db, "CREATE TABLE t (id INTEGER, body VARCHAR(2000))");

  constexpr int kThreads = 4, kRounds = 30;
  std::atomic<long> next{0};
  std::vector<long> stored;
  std::mutex storedLock;
  // One phase: every thread runs kRounds transactions of two rows; the
  // number of commits refused.
  const auto phase = [&] {
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r) {
          const long id = ++next;
          try {
            VDBTransaction tx(db);
            for (int row = 0; row < 2; ++row) {
              VSQLString sql("INSERT INTO t (id, body) VALUES (");
              sql.AppendLong(id);
              sql += ",";
              sql.AppendValue(std::string(1500, static_cast<char>('a' + row)));
              sql += ")";
              VDBStatement(tx.Connection()).ExecDirect(sql);
            }
            tx.Commit();
            std::scoped_lock lock(storedLock);
            stored.push_back(id);
          } catch (const MyDBException&) {
            ++refused;
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    return refused.load();
  };

  EXPECT_EQ(phase(), 0);
  // Fill the file system to its last byte.
  {
    FILE* f = fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'x');
    while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
    }
    fclose(f);
  }
  // Commits may first reuse the space the journal still holds from the
  // writes before (it is written over, not grown); once that is used up,
  // they are refused.
  int refusedWhileFull = 0;
  for (int i = 0; i < 20 && refusedWhileFull == 0; ++i) refusedWhileFull = phase();
  EXPECT_GT(refusedWhileFull, 0);
  ASSERT_EQ(unlink(filler.c_str()), 0);
  EXPECT_EQ(phase(), 0);
  EXPECT_EQ(phase(), 0);

  // Every committed transaction holds both its rows, every refused one none.
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM t"), static_cast<long>(stored.size()) * 2);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM (SELECT id FROM t GROUP BY id HAVING COUNT(*) <> 2) x"), 0);
  EXPECT_GE(static_cast<long>(stored.size()), 3L * kThreads * kRounds);
  db.Done();
}
