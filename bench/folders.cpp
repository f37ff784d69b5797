// Subfolder listings per second (the store's GetSubfolders, as command 106
// runs it: view check on, links included) of one folder with 10,000
// children, as the Administrator:
//   List/<db>/warm: the list comes from the cache manager's subfolder cache;
//   List/<db>/cold: the cache manager is emptied before every listing, so
//                   each one reads the placement rows and loads all 10,000
//                   folder records and their working directories;
//   List/<db>/bare: the same rows and counts (each child's row, its two
//                   counts and the user's working-directory row) read
//                   through the database layer with one statement and
//                   nothing else: what a cold listing can reach.
// <db> is SQLite (a file in a temporary folder) and, when the test cluster's
// variables are set (DKSRV_PG_DSN, DKSRV_PG_USER, DKSRV_PG_PASSWORD),
// PostgreSQL (its tables are dropped and made again):
//   eval "$(scripts/pg-cluster.sh start)"; build/.../bench/bench_folders
// The last lines give the cold rate as a ratio of the bare statement's
// (goal: at least 0.5) and the warm rate as a ratio of the cold one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "BenchTempFolder.h"
#include "RateReporter.h"
#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VSecuredObjectsDB.h"
#include "store/VSecurityChecks.h"
#include "store/VSecurityDB.h"
#include "store/VServerMemoryCache.h"

namespace {

constexpr int32_t kParent = 100;
constexpr int kChildren = 10000;
constexpr int32_t kUser = 5;

struct Archive {
  explicit Archive(bool file) {
    bool connected;
    if (file) {
      connected = db.Connect(nullptr, nullptr, (BenchTempFolder("bench-folders") + "/archive.db").c_str(), false, 100);
    } else {
      connected = db.Connect(getenv("DKSRV_PG_USER"), getenv("DKSRV_PG_PASSWORD"), getenv("DKSRV_PG_DSN"), true, 10);
    }
    if (!connected) std::abort();
    for (const char* table : {"FolderInfo", "FolderStruct", "DocStruct", "FolderWorkingDir"}) {
      try {
        Exec(std::string("DROP TABLE ") + table);
      } catch (const MyDBException&) {
      }
    }
    Exec(
        "CREATE TABLE FolderInfo (hFolder INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(255), Type INTEGER DEFAULT 0, "
        "hParentFolder INTEGER, DocCountLimit INTEGER, hSecurity INTEGER DEFAULT 0, hAuthor INTEGER DEFAULT 0, "
        "ShortComment VARCHAR(255), Created TIMESTAMP, RegNum INTEGER)");
    Exec("CREATE TABLE FolderStruct (hFolder INTEGER, hSubFolder INTEGER, AsLink INTEGER DEFAULT 0)");
    Exec("CREATE TABLE DocStruct (hFolder INTEGER, hDocument INTEGER, AsLink INTEGER DEFAULT 0)");
    Exec("CREATE TABLE FolderWorkingDir (hFolder INTEGER, hUser INTEGER, Type INTEGER, path VARCHAR(255))");
    Exec("CREATE INDEX FolderStructFolder ON FolderStruct (hFolder)");
    Exec("CREATE INDEX FolderStructSubFolder ON FolderStruct (hSubFolder)");
    Exec("CREATE INDEX DocStructFolder ON DocStruct (hFolder)");
    Exec("CREATE INDEX FolderWorkingDirFolder ON FolderWorkingDir (hFolder)");
    Exec("INSERT INTO FolderInfo (hFolder,Name,hParentFolder) VALUES (0,'root',-1)");
    Exec("INSERT INTO FolderInfo (hFolder,Name,hParentFolder) VALUES (100,'parent',0)");
    Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (0,100,0)");
    VDBTransaction transaction(db);
    for (int i = 0; i < kChildren; ++i) {
      const std::string child = std::to_string(1000 + i);
      VDBStatement row(transaction.Connection());
      row.ExecDirect(("INSERT INTO FolderInfo (hFolder,Name,hParentFolder,ShortComment) VALUES (" + child +
                      ",'folder " + std::to_string(kChildren - i) + "',100,'')")
                         .c_str());
      VDBStatement place(transaction.Connection());
      place.ExecDirect(("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (100," + child + ",0)").c_str());
    }
    transaction.Commit();
  }
  ~Archive() { db.Done(); }

  void Exec(const std::string& sql) {
    VDBStatement statement(db.GetConnection());
    statement.ExecDirect(sql.c_str());
  }

  VDB db;
  VLockTables locks;
  VSecurityDB store{db};
  VSecurityCache securityCache;
  VEventHandler reporter;
  VSecuredObjectsDB objects{db, reporter};
  VSecurityChecks checks{store, securityCache, locks, objects};
  VServerMemoryCache memory;
  VFolderRecords records{db, memory, checks};
  VFolderDB folders{db, memory, records, locks, securityCache, checks};
};

std::unique_ptr<Archive> g_archive;
bool g_file = true;

Archive& Open(bool file) {
  if (!g_archive || g_file != file) {
    g_archive.reset();
    g_archive = std::make_unique<Archive>(file);
    g_file = file;
  }
  return *g_archive;
}

bool List(Archive& a) {
  VFolderCaller caller(kUser, &a.reporter);
  VCacheFolderInfo record;
  if (!a.records.Load(VFolderHandle(kParent), kUser, 24, true, caller, record)) return false;
  VSimpleArray<FolderStruct> list;
  if (!a.folders.GetSubfolders(record, list, kUser, true, false, caller)) return false;
  return list.GetSize() == kChildren;
}

void BM_Warm(benchmark::State& state, bool file) {
  Archive& a = Open(file);
  if (!List(a)) state.SkipWithError("the listing failed");
  for (auto _ : state) benchmark::DoNotOptimize(List(a));
  state.SetItemsProcessed(state.iterations());
}

// The bare statement: the children's rows with both counts and the user's
// working-directory row, ordered by name, every row fetched.
bool Bare(Archive& a) {
  VDBStatement statement(a.db.GetConnection());
  const std::string user = std::to_string(kUser);
  statement.Prepare(
      ("SELECT (SELECT COUNT(*) FROM FolderStruct Sub WHERE Sub.hFolder=FolderInfo.hFolder),(SELECT COUNT(*) FROM "
       "DocStruct WHERE DocStruct.hFolder=FolderInfo.hFolder),FolderInfo.hFolder,FolderInfo.Name,FolderInfo.hSecurity,"
       "FolderInfo.Type,FolderInfo.hParentFolder,FolderInfo.DocCountLimit,FolderInfo.hAuthor,FolderInfo.ShortComment,"
       "FolderInfo.Created,(SELECT Dir1.path FROM FolderWorkingDir Dir1 WHERE Dir1.hFolder=FolderInfo.hFolder AND "
       "Dir1.hUser=" +
       user + " LIMIT 1),(SELECT Dir2.Type FROM FolderWorkingDir Dir2 WHERE Dir2.hFolder=FolderInfo.hFolder AND "
              "Dir2.hUser=" +
       user + " LIMIT 1) FROM FolderStruct, FolderInfo WHERE FolderStruct.hSubFolder=FolderInfo.hFolder AND "
              "FolderStruct.hFolder=" +
       std::to_string(kParent) + " ORDER BY FolderInfo.Name ASC, FolderStruct.hSubFolder ASC")
          .c_str());
  int64_t counts[2] = {};
  int32_t ints[6] = {};
  char name[255], comment[255], path[255];
  TIMESTAMP_STRUCT created{};
  statement.BindCol(1, SQL_C_SBIGINT, &counts[0], 0);
  statement.BindCol(2, SQL_C_SBIGINT, &counts[1], 0);
  statement.BindCol(3, SQL_C_SLONG, &ints[0], 0);
  statement.BindCol(4, SQL_C_CHAR, name, sizeof name);
  statement.BindCol(5, SQL_C_SLONG, &ints[1], 0);
  statement.BindCol(6, SQL_C_SLONG, &ints[2], 0);
  statement.BindCol(7, SQL_C_SLONG, &ints[3], 0);
  statement.BindCol(8, SQL_C_SLONG, &ints[4], 0);
  statement.BindCol(9, SQL_C_SLONG, &ints[5], 0);
  statement.BindCol(10, SQL_C_CHAR, comment, sizeof comment);
  statement.BindCol(11, SQL_C_TIMESTAMP, &created, 0);
  statement.BindCol(12, SQL_C_CHAR, path, sizeof path);
  statement.BindCol(13, SQL_C_SLONG, &ints[0], 0);
  statement.Execute();
  int rows = 0;
  while (statement.Fetch() == 0) ++rows;
  return rows == kChildren;
}

void BM_Bare(benchmark::State& state, bool file) {
  Archive& a = Open(file);
  for (auto _ : state)
    if (!Bare(a)) state.SkipWithError("the statement failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_Cold(benchmark::State& state, bool file) {
  Archive& a = Open(file);
  for (auto _ : state) {
    a.memory.ClearAll();
    if (!List(a)) state.SkipWithError("the listing failed");
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  const bool pg = getenv("DKSRV_PG_DSN") != nullptr;
  for (bool file : {true, false}) {
    if (!file && !pg) continue;
    const std::string db = file ? "SQLite" : "PostgreSQL";
    // Warm then cold on one archive: the runs of one database stay together.
    benchmark::RegisterBenchmark(("List/" + db + "/warm").c_str(), BM_Warm, file)->UseRealTime();
    benchmark::RegisterBenchmark(("List/" + db + "/cold").c_str(), BM_Cold, file)->UseRealTime();
    benchmark::RegisterBenchmark(("List/" + db + "/bare").c_str(), BM_Bare, file)->UseRealTime();
  }
  RateReporter reporter;
  std::vector<char*> args(argv, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (bool file : {true, false}) {
    if (!file && !pg) continue;
    const std::string db = file ? "SQLite" : "PostgreSQL";
    reporter.PrintRatio("Cold subfolder listing of 10,000 children on " + db + " against the bare statement",
                        "List/" + db + "/cold", "List/" + db + "/bare", 0.5);
    reporter.PrintRatio("Subfolder listing of 10,000 children on " + db + ", warm cache against cold",
                        "List/" + db + "/warm", "List/" + db + "/cold");
  }
  benchmark::Shutdown();
  return 0;
}
