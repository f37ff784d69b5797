// Right checks per second: a user opening a document (mask 24) whose class
// is inherited through three folders, decided by a class of ten lists of 20
// entries for a user in two groups, on an SQLite archive file:
//   Check/warm:  the decision comes from the security cache (1 and 8 threads);
//   Check/cold:  the security cache is cleared before every check, so each
//                one loads the document, the folders, the class and the
//                user's groups and computes the decision (1 thread: the
//                file-mode database is one connection shared by all threads).
// Every run is repeated three times; the last lines give the warm rates as a
// ratio of the cold one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "RateReporter.h"
#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "store/VSecuredObjectsDB.h"
#include "store/VSecurityChecks.h"
#include "store/VSecurityDB.h"

namespace {

constexpr int32_t kUser = 77;
constexpr int32_t kClass = 10;
const VDocumentHandle kDocument(1);

struct Archive {
  Archive() {
    char pattern[] = "/tmp/bench-security-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    if (!db.Connect(nullptr, nullptr, (folder + "/archive.db").c_str(), false, 100)) std::abort();
    Exec("CREATE TABLE SecurityClassInfo (hSecClass INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(255))");
    Exec("CREATE TABLE UserGroupStruct (hGroup INTEGER, hUserGroup INTEGER)");
    Exec("CREATE INDEX UserGroupStructMember ON UserGroupStruct (hUserGroup)");
    Exec(
        "CREATE TABLE FolderInfo (hFolder INTEGER NOT NULL PRIMARY KEY, Type INTEGER, hParentFolder INTEGER, "
        "hSecurity INTEGER)");
    Exec(
        "CREATE TABLE DocumentInfo (hDocument INTEGER NOT NULL PRIMARY KEY, hParentFolder INTEGER, hSecurity "
        "INTEGER)");
    for (const char* table : VSecRights::kMemberTables) {
      Exec(std::string("CREATE TABLE ") + table + " (hSecurityClass INTEGER, hUserGroup INTEGER, UGRight INTEGER)");
      Exec(std::string("CREATE INDEX ") + table + "Class ON " + table + " (hSecurityClass)");
    }
    Exec("INSERT INTO FolderInfo VALUES (101, 0, 0, " + std::to_string(kClass) + ")");
    Exec("INSERT INTO FolderInfo VALUES (102, 0, 101, 0)");
    Exec("INSERT INTO FolderInfo VALUES (103, 0, 102, 0)");
    Exec("INSERT INTO DocumentInfo VALUES (1, 103, 0)");
    Exec("INSERT INTO UserGroupStruct VALUES (40, 77)");
    Exec("INSERT INTO UserGroupStruct VALUES (41, 40)");
    VSecClassInfo record(kClass, "bench");
    for (int32_t bit : VSecRights::kMemberBits)
      for (int32_t principal = 1000; principal < 1019; ++principal) record.AddRight(bit, principal, 1);
    record.AddRight(VSecRights::RONV, 41, 1);
    record.AddRight(VSecRights::RONO, 41, 1);
    if (!store.CreateSecClass(kClass, record)) std::abort();
  }
  ~Archive() {
    db.Done();
    std::filesystem::remove_all(folder);
  }
  void Exec(const std::string& sql) {
    VDBStatement statement(db.GetConnection());
    statement.ExecDirect(sql.c_str());
  }

  std::string folder;
  VDB db;
  VSecurityDB store{db};
  VSecurityCache cache;
  VLockTables locks;
  VSecuredObjectsDB objects{db, store};
  VSecurityChecks checks{store, cache, locks, objects};
};

Archive& TheArchive() {
  static Archive archive;
  return archive;
}

void BM_Warm(benchmark::State& state) {
  Archive& a = TheArchive();
  if (!a.checks.CheckDocumentRight(kDocument, kUser, 24, nullptr)) state.SkipWithError("refused");
  for (auto _ : state) benchmark::DoNotOptimize(a.checks.CheckDocumentRight(kDocument, kUser, 24, nullptr));
  state.SetItemsProcessed(state.iterations());
}

void BM_Cold(benchmark::State& state) {
  Archive& a = TheArchive();
  for (auto _ : state) {
    a.cache.ClearAll();
    if (!a.checks.CheckDocumentRight(kDocument, kUser, 24, nullptr)) state.SkipWithError("refused");
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Check/warm", BM_Warm)->Threads(1)->Threads(8)->UseRealTime();
  benchmark::RegisterBenchmark("Check/cold", BM_Cold)->Threads(1)->UseRealTime();
  RateReporter reporter;
  if (!reporter.RunRepeated(argc, argv, 3)) return 1;
  for (const char* threads : {"1", "8"})
    reporter.PrintRatio(std::string("Right check, warm cache against computed, threads ") + threads,
                        std::string("Check/warm/threads:") + threads, "Check/cold/threads:1");
  benchmark::Shutdown();
  return 0;
}
