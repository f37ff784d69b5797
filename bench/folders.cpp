// Subfolder listings per second (the store's GetSubfolders, as command 106
// runs it: view check on, links included) of one folder with 10,000
// children, as the Administrator:
//   List/<db>/warm: the list comes from the cache manager's subfolder cache;
//   List/<db>/cold: the cache manager is emptied before every listing, so
//                   each one reads the placement rows and loads all 10,000
//                   folder records (three statements each) and their
//                   working directories.
// <db> is SQLite (a file in a temporary folder) and, when the test cluster's
// variables are set (DKSRV_PG_DSN, DKSRV_PG_USER, DKSRV_PG_PASSWORD),
// PostgreSQL (its tables are dropped and made again):
//   eval "$(scripts/pg-cluster.sh start)"; build/.../bench/bench_folders
// The last lines give the warm rate as a ratio of the cold one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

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
      char pattern[] = "/tmp/bench-folders-XXXXXX";
      if (mkdtemp(pattern) == nullptr) std::abort();
      connected = db.Connect(nullptr, nullptr, (std::string(pattern) + "/archive.db").c_str(), false, 100);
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
  VFolderRecords records{db, memory, checks, locks};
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
    reporter.PrintRatio("Subfolder listing of 10,000 children on " + db + ", warm cache against cold",
                        "List/" + db + "/warm", "List/" + db + "/cold");
  }
  benchmark::Shutdown();
  return 0;
}
