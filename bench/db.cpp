// Single-row INSERT and point SELECT per second through the database layer
// (VDB, VDBStatement, VSQLString with its bound text) against the same calls
// made on the raw ODBC driver, for the SQLite file and, when the test cluster's
// variables are set (DKSRV_PG_DSN, DKSRV_PG_USER, DKSRV_PG_PASSWORD), for
// PostgreSQL. Prints the layer's rate as a share of the raw driver's.
//
//   eval "$(scripts/pg-cluster.sh start)"; build/bench/bench_db; scripts/pg-cluster.sh stop "$DKSRV_PG_DIR"
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "RateReporter.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "platform/VRegistryStore.h"

namespace {

struct Target {
  bool file;
  std::string source, user, password, table;
};

std::string g_dir;

Target MakeTarget(bool file) {
  Target t;
  t.file = file;
  t.table = "bench_" + std::to_string(getpid());
  if (file) {
    t.source = g_dir + "/bench.db";
  } else {
    t.source = getenv("DKSRV_PG_DSN");
    t.user = getenv("DKSRV_PG_USER");
    t.password = getenv("DKSRV_PG_PASSWORD");
  }
  return t;
}

void Exec(VDB& db, const std::string& sql) {
  VDBStatement st(db.GetConnection());
  st.ExecDirect(sql.c_str());
}

void Reset(VDB& db, const Target& t) {
  try {
    Exec(db, "DROP TABLE " + t.table);
  } catch (const MyDBException&) {
  }
  Exec(db, "CREATE TABLE " + t.table + " (id INTEGER PRIMARY KEY, name VARCHAR(255))");
}

// The layer: a statement per row, the name bound by VSQLString.
// Connects the layer and creates the table with `rows` rows; false (the run
// skipped) when it cannot connect.
bool PrepareLayer(benchmark::State& state, const Target& t, long rows, VDB& db) {
  if (!db.Connect(t.user.c_str(), t.password.c_str(), t.source.c_str(), !t.file, 4)) {
    state.SkipWithError("cannot connect");
    return false;
  }
  Reset(db, t);
  for (long i = 1; i <= rows; ++i)
    Exec(db, "INSERT INTO " + t.table + " (id, name) VALUES (" + std::to_string(i) + ", 'name')");
  return true;
}

void LayerInsert(benchmark::State& state, bool file) {
  Target t = MakeTarget(file);
  VDB db;
  if (!PrepareLayer(state, t, 0, db)) return;
  long id = 0;
  for (auto _ : state) {
    VSQLString sql("INSERT INTO ");
    sql.AppendText(t.table).AppendText(" (id, name) VALUES (").AppendLong(++id).AppendText(", '");
    sql.AppendEscaped("Документ O'Brien");
    sql.AppendText("')");
    VDBStatement st(db.GetConnection());
    st.ExecDirect(sql);
  }
  state.SetItemsProcessed(state.iterations());
}

void LayerSelect(benchmark::State& state, bool file) {
  Target t = MakeTarget(file);
  VDB db;
  if (!PrepareLayer(state, t, 1000, db)) return;
  long id = 0;
  for (auto _ : state) {
    VSQLString sql("SELECT name FROM ");
    sql.AppendText(t.table).AppendText(" WHERE id=").AppendLong(id++ % 1000 + 1);
    VDBStatement st(db.GetConnection());
    st.Prepare(sql);
    char name[255];
    st.BindCol(1, SQL_C_CHAR, name, sizeof name);
    st.Execute();
    benchmark::DoNotOptimize(st.Fetch());
  }
  state.SetItemsProcessed(state.iterations());
}

// The raw driver: the same calls without the layer.
struct Raw {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool ok = false;
  explicit Raw(const Target& t) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string cs = VDBConnection::BuildConnectString(t.user.c_str(), t.password.c_str(), t.source.c_str(),
                                                       t.file ? kDBKindFile : kDBKindDataSource);
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
    ok = SQL_SUCCEEDED(rc);
  }
  ~Raw() {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

// Creates the table (with `rows` rows) through the layer, then connects the
// raw driver; false (the run skipped) when either cannot connect.
bool PrepareRaw(benchmark::State& state, const Target& t, long rows, std::unique_ptr<Raw>& raw) {
  {
    VDB db;
    if (!PrepareLayer(state, t, rows, db)) return false;
  }
  raw = std::make_unique<Raw>(t);
  if (!raw->ok) state.SkipWithError("cannot connect");
  return raw->ok;
}

void RawInsert(benchmark::State& state, bool file) {
  Target t = MakeTarget(file);
  std::unique_ptr<Raw> rawPtr;
  if (!PrepareRaw(state, t, 0, rawPtr)) return;
  Raw& raw = *rawPtr;
  std::string sql = "INSERT INTO " + t.table + " (id, name) VALUES (?, ?)";
  const char* text = "Документ O'Brien";
  long id = 0;
  for (auto _ : state) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &st);
    SQLINTEGER v = static_cast<SQLINTEGER>(++id);
    SQLLEN len = static_cast<SQLLEN>(strlen(text));
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, nullptr);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, const_cast<char*>(text), len, &len);
    SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  state.SetItemsProcessed(state.iterations());
}

void RawSelect(benchmark::State& state, bool file) {
  Target t = MakeTarget(file);
  std::unique_ptr<Raw> rawPtr;
  if (!PrepareRaw(state, t, 1000, rawPtr)) return;
  Raw& raw = *rawPtr;
  long id = 0;
  for (auto _ : state) {
    std::string sql = "SELECT name FROM " + t.table + " WHERE id=" + std::to_string(id++ % 1000 + 1);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &st);
    SQLPrepare(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
    char name[255];
    SQLLEN ind = 0;
    SQLBindCol(st, 1, SQL_C_CHAR, name, sizeof name, &ind);
    SQLExecute(st);
    benchmark::DoNotOptimize(SQLFetch(st));
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/dksrv-bench.XXXXXX";
  g_dir = mkdtemp(pattern);
  VRegistryStore::Instance().SetPath(g_dir + "/registry.reg");
  bool pg = getenv("DKSRV_PG_DSN") != nullptr;
  for (bool file : {true, false}) {
    if (!file && !pg) continue;
    std::string db = file ? "SQLite" : "PostgreSQL";
    benchmark::RegisterBenchmark(("Insert/" + db + "/layer").c_str(), LayerInsert, file)->UseRealTime();
    benchmark::RegisterBenchmark(("Insert/" + db + "/raw").c_str(), RawInsert, file)->UseRealTime();
    benchmark::RegisterBenchmark(("Select/" + db + "/layer").c_str(), LayerSelect, file)->UseRealTime();
    benchmark::RegisterBenchmark(("Select/" + db + "/raw").c_str(), RawSelect, file)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, rate] : reporter.Rates()) {
    if (name.size() < 6 || name.compare(name.size() - 6, 6, "/layer") != 0) continue;
    const std::string base = name.substr(0, name.size() - 6);
    reporter.PrintRatio(base + ", layer against raw driver", name, base + "/raw");
  }
  std::filesystem::remove_all(g_dir);
  return 0;
}
