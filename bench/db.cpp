// Single-row INSERT and point SELECT per second through the database layer
// (VDB, VDBStatement, VSQLString with its bound text) against the same
// statements made on the raw ODBC driver, for the SQLite file and, when the
// test cluster's variables are set (DKSRV_PG_DSN, DKSRV_PG_USER,
// DKSRV_PG_PASSWORD), for PostgreSQL.
//
// Both sides send the driver the same statement: the same SQL text bytes
// (the id written into the text, as VSQLString's AppendLong does; the name a
// bound parameter, as its AppendEscaped becomes) and the same parameter bytes
// (on SQLite the UTF-8 the layer converts the name to; the raw side gets that
// conversion done once before it starts). The program checks this before it
// runs. Each statement runs kSamples times on each side, the order of the two
// sides alternating from sample to sample; the last lines give the median of
// the samples' ratios of the layer's rate to the raw driver's.
//
// The concurrent cases run 8 threads on one SQLite file through the layer,
// each thread taking its statements' connections from the manager: once with
// a pool of one connection that the threads take in turn (the serialised
// shared connection) and once with the file-mode pool of several
// connections (WAL, each waiting on a locked database), for point SELECTs,
// single-row INSERTs and a mix of both; the last lines give each pool size's
// rate against the single connection's.
//
//   eval "$(scripts/pg-cluster.sh start)"; build/bench/bench_db; scripts/pg-cluster.sh stop "$DKSRV_PG_DIR"
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RateReporter.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "platform/CodePage.h"
#include "platform/VRegistryStore.h"

namespace {

constexpr int kSamples = 5;
// The name every insertion stores (Windows-1251 in this program, as in the server).
const char* const kName = "Документ O'Brien";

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

// The statements as the server's code builds them.
VSQLString LayerInsertText(const std::string& table, long id) {
  VSQLString sql("INSERT INTO ");
  sql.AppendText(table).AppendText(" (id, name) VALUES (").AppendLong(id).AppendText(", '");
  sql.AppendEscaped(kName);
  sql.AppendText("')");
  return sql;
}
VSQLString LayerSelectText(const std::string& table, long id) {
  VSQLString sql("SELECT name FROM ");
  sql.AppendText(table).AppendText(" WHERE id=").AppendLong(id);
  return sql;
}

// The same statements as the raw side writes them.
std::string RawInsertText(const std::string& table, long id) {
  return "INSERT INTO " + table + " (id, name) VALUES (" + std::to_string(id) + ", ?)";
}
std::string RawSelectText(const std::string& table, long id) {
  return "SELECT name FROM " + table + " WHERE id=" + std::to_string(id);
}
// The bytes of the name the driver receives: UTF-8 on SQLite (the layer
// converts), Windows-1251 on PostgreSQL (the driver converts).
std::string DriverName(bool file) {
  return file ? Win1251ToUtf8(kName) : std::string(kName);
}

// Whether both sides give the driver the same text and the same bound bytes.
bool SameStatements(bool file) {
  std::string text;
  std::vector<std::string> values;
  LayerInsertText("t", 7).BuildBound(text, values);
  const bool insert = text == RawInsertText("t", 7) && values.size() == 1 &&
                      (file ? Win1251ToUtf8(values[0]) : values[0]) == DriverName(file);
  LayerSelectText("t", 7).BuildBound(text, values);
  return insert && text == RawSelectText("t", 7) && values.empty();
}

void LayerInsert(benchmark::State& state, bool file) {
  Target t = MakeTarget(file);
  VDB db;
  if (!PrepareLayer(state, t, 0, db)) return;
  long id = 0;
  for (auto _ : state) {
    VSQLString sql = LayerInsertText(t.table, ++id);
    VDBStatement st(db.GetConnection());
    st.ExecDirect(sql);
  }
  state.SetItemsProcessed(state.iterations());
}

// One point SELECT through the layer.
void RunLayerSelect(VDB& db, const std::string& table, long id) {
  VSQLString sql = LayerSelectText(table, id);
  VDBStatement st(db.GetConnection());
  st.Prepare(sql);
  char name[255];
  st.BindCol(1, SQL_C_CHAR, name, sizeof name);
  st.Execute();
  benchmark::DoNotOptimize(st.Fetch());
}

void LayerSelect(benchmark::State& state, bool file) {
  Target t = MakeTarget(file);
  VDB db;
  if (!PrepareLayer(state, t, 1000, db)) return;
  long id = 0;
  for (auto _ : state) RunLayerSelect(db, t.table, id++ % 1000 + 1);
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
  std::string name = DriverName(file);
  long id = 0;
  for (auto _ : state) {
    std::string sql = RawInsertText(t.table, ++id);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &st);
    SQLLEN len = static_cast<SQLLEN>(name.size());
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, name.size(), 0, name.data(), len, &len);
    SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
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
    std::string sql = RawSelectText(t.table, id++ % 1000 + 1);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, raw.dbc, &st);
    SQLPrepare(st, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
    char name[255];
    SQLLEN ind = 0;
    SQLBindCol(st, 1, SQL_C_CHAR, name, sizeof name, &ind);
    SQLExecute(st);
    benchmark::DoNotOptimize(SQLFetch(st));
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  state.SetItemsProcessed(state.iterations());
}

// 8 threads on one file. The first thread sets the manager up before the
// threads start together and takes it down after they all ended.
constexpr int kConcurrentThreads = 8;
constexpr long kConcurrentRows = 1000;
enum class Workload { Select, Insert, Mix };
std::unique_ptr<VDB> g_shared;
std::atomic<long> g_nextId{0};

void ConcurrentStatements(benchmark::State& state, Workload workload) {
  const long poolSize = state.range(0);
  Target t = MakeTarget(true);
  if (state.thread_index() == 0) {
    g_shared = std::make_unique<VDB>();
    g_shared->SetFilePoolSize(poolSize);
    if (!PrepareLayer(state, t, kConcurrentRows, *g_shared)) g_shared.reset();
    g_nextId = kConcurrentRows;
  }
  long n = state.thread_index();
  for (auto _ : state) {
    if (!g_shared) {
      state.SkipWithError("cannot connect");
      break;
    }
    ++n;
    const bool insert = workload == Workload::Insert || (workload == Workload::Mix && n % 4 == 0);
    if (insert) {
      VSQLString sql = LayerInsertText(t.table, ++g_nextId);
      VDBStatement st(g_shared->GetConnection());
      st.ExecDirect(sql);
    } else {
      RunLayerSelect(*g_shared, t.table, (n * 7919) % kConcurrentRows + 1);
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) g_shared.reset();
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/dksrv-bench.XXXXXX";
  g_dir = mkdtemp(pattern);
  VRegistryStore::Instance().SetPath(g_dir + "/registry.reg");
  const bool pg = getenv("DKSRV_PG_DSN") != nullptr;
  const struct {
    const char* Name;
    void (*Layer)(benchmark::State&, bool);
    void (*Raw)(benchmark::State&, bool);
  } statements[] = {{"Insert", LayerInsert, RawInsert}, {"Select", LayerSelect, RawSelect}};
  std::vector<std::string> cases;
  for (bool file : {true, false}) {
    if (!file && !pg) continue;
    if (!SameStatements(file)) {
      std::fprintf(stderr, "the layer and the raw side would not run the same statements\n");
      return 1;
    }
    const std::string db = file ? "SQLite" : "PostgreSQL";
    for (const auto& statement : statements) {
      const std::string name = std::string(statement.Name) + "/" + db;
      cases.push_back(name);
      for (int sample = 1; sample <= kSamples; ++sample) {
        const std::string suffix = "/sample:" + std::to_string(sample);
        const std::string layer = name + "/layer" + suffix, raw = name + "/raw" + suffix;
        // Odd samples run the layer first, even ones the raw driver.
        for (int side = 0; side < 2; ++side) {
          if ((side == 0) == (sample % 2 != 0))
            benchmark::RegisterBenchmark(layer.c_str(), statement.Layer, file)->UseRealTime();
          else
            benchmark::RegisterBenchmark(raw.c_str(), statement.Raw, file)->UseRealTime();
        }
      }
    }
  }
  const struct {
    const char* Name;
    Workload Work;
  } workloads[] = {{"Select", Workload::Select}, {"Insert", Workload::Insert}, {"Mix", Workload::Mix}};
  const long poolSizes[] = {1, 2, 4, 8};
  for (const auto& w : workloads) {
    const std::string name = std::string("Concurrent") + w.Name + "/SQLite";
    benchmark::RegisterBenchmark(name.c_str(), ConcurrentStatements, w.Work)
        ->ArgName("pool")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->Threads(kConcurrentThreads)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& w : workloads) {
    const std::string base = std::string("Concurrent") + w.Name + "/SQLite/pool:";
    const std::string threads = "/threads:" + std::to_string(kConcurrentThreads);
    for (long size : poolSizes) {
      if (size == 1) continue;
      const std::string label = std::string("Concurrent ") + w.Name + ", 8 threads, pool of " + std::to_string(size) +
                                " against one serialised connection";
      reporter.PrintRatio(label, base + std::to_string(size) + threads, base + "1" + threads);
    }
  }
  for (const std::string& name : cases) {
    std::vector<double> ratios;
    int unpaired = 0;
    for (int sample = 1; sample <= kSamples; ++sample) {
      const std::string suffix = "/sample:" + std::to_string(sample);
      const double layer = reporter.Rate(name + "/layer" + suffix), raw = reporter.Rate(name + "/raw" + suffix);
      if (layer > 0 && raw > 0)
        ratios.push_back(layer / raw);
      else if (layer > 0 || raw > 0)
        ++unpaired;
    }
    if (!ratios.empty()) {
      const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
      std::printf("%s, layer against raw driver: median of %zu samples = %.2f (%.2f to %.2f)\n", name.c_str(),
                  ratios.size(), RateReporter::Median(ratios), *low, *high);
    }
    if (unpaired > 0)
      std::printf("%s: %d samples ran without their other side, no ratio for them\n", name.c_str(), unpaired);
  }
  std::filesystem::remove_all(g_dir);
  return 0;
}
