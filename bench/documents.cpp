// Document records loaded per second, on an SQLite archive file of 1000
// documents, each with a current version whose file lies on the main
// document folder:
//   Load/warm:  the record comes from the cache manager's document cache
//               (1 and 8 threads);
//   Load/cold:  the document's cached records are invalidated before every
//               load, so each one takes the key lock and reads the
//               DocumentInfo and SubVersion rows (1 and 4 threads: the file
//               mode lends each thread a connection of a pool of four).
// Every run is repeated three times; the last lines give the warm rates as a
// ratio of the cold one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "RateReporter.h"
#include "base/VEventHandler.h"
#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/VMountTable.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentRecords.h"
#include "store/VSecuredObjectsDB.h"
#include "store/VSecurityChecks.h"
#include "store/VSecurityDB.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoragePaths.h"
#include "text/VFullTextIndexClient.h"

namespace {

constexpr int32_t kDocuments = 1000;

// Reports nothing: a failed load is the benchmark's to notice.
class Quiet : public VEventHandler {
 public:
  void HandleEvent(const VLogRecord&) override {}
};

struct Archive {
  Archive() {
    char pattern[] = "/tmp/bench-documents-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    if (!db.Connect(nullptr, nullptr, (folder + "/archive.db").c_str(), false, 100)) std::abort();
    Exec(
        "CREATE TABLE DocumentInfo (hDocument INTEGER NOT NULL PRIMARY KEY, hCurrentSubVersion INTEGER DEFAULT 0, "
        "DocumentName VARCHAR(255), OriginalFileName VARCHAR(255), Type INTEGER DEFAULT 0, TypeEx INTEGER DEFAULT 0, "
        "hAuthor INTEGER DEFAULT 0, Created DATETIME, hParentFolder INTEGER, Cost INTEGER DEFAULT 0, hSecurity "
        "INTEGER DEFAULT 0, DocDescr TEXT, hSignUser INTEGER DEFAULT 0, SignDate DATETIME, CmdLineForRead "
        "VARCHAR(255), CmdLineForEdit VARCHAR(255), ShortComment VARCHAR(255), Category INTEGER, DocumentType "
        "VARCHAR(255), Sender VARCHAR(255), SenderDate DATETIME, SenderRegNum VARCHAR(255), PageCount INTEGER, "
        "CopyCount INTEGER, MasterDocRegNum VARCHAR(255), Residence VARCHAR(255), ReplyDocRegNum VARCHAR(255), "
        "ReplyDocReceiveDate DATETIME, OnApproval VARCHAR(255), DocumentCodePage VARCHAR(255), RegNum VARCHAR(255), "
        "Verdict TEXT)");
    Exec(
        "CREATE TABLE SubVersion (hDocument INTEGER NOT NULL, hSubVersion INTEGER NOT NULL, SubVersionFile "
        "VARCHAR(255), SubVersionFileSize INTEGER DEFAULT 0, hCreator INTEGER DEFAULT 0, Created DATETIME, Modified "
        "DATETIME, hKeeper INTEGER DEFAULT 0, UserComment TEXT, AutoComment TEXT, AutoKeyWord TEXT, Edition INTEGER "
        "DEFAULT 0, RealFileName VARCHAR(255), RealFileAttr INTEGER, FileCRC INTEGER DEFAULT 0, Indexing INTEGER "
        "DEFAULT 0, CheckOutComment VARCHAR(255), CheckOutDate DATETIME, ReturnDate DATETIME, FileVolumePath "
        "VARCHAR(255), PRIMARY KEY (hDocument, hSubVersion))");
    Exec("BEGIN");
    for (int32_t d = 1; d <= kDocuments; ++d) {
      const std::string h = std::to_string(d);
      Exec(
          "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, hParentFolder, "
          "ShortComment, DocDescr, Created) VALUES (" +
          h + ", 1, 'Отчёт за квартал " + h + "', 'report.doc', 10, 'кратко', 'описание документа', " +
          "'2024-01-31 10:00:00')");
      Exec(
          "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, RealFileName, "
          "AutoKeyWord, Indexing, Created) VALUES (" +
          h + ", 1, '20240131\\report." + h + ".doc', 4096, 'report.doc', 'отчёт квартал итоги', 2, " +
          "'2024-01-31 10:00:00')");
    }
    Exec("COMMIT");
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
  VSecurityCache security;
  VLockTables locks;
  VSecuredObjectsDB objects{db, store};
  VSecurityChecks checks{store, security, locks, objects};
  VServerMemoryCache memory;
  VMemoryDocumentCache<VServerMemoryCache> cache{memory};
  VMountTable mounts;
  VStoragePaths paths{folder, folder + "/DOCBASE", mounts};
  VFullTextIndexClient index;  // not started: nothing is removed
  VDocumentRecords records{db, cache, checks, locks, paths, index};
};

Archive& TheArchive() {
  static Archive archive;
  return archive;
}

VDocumentHandle Nth(int64_t i) {
  return VDocumentHandle(static_cast<int32_t>(i % kDocuments) + 1);
}

void BM_Warm(benchmark::State& state) {
  Archive& a = TheArchive();
  Quiet quiet;
  VCacheDocumentInfo record;
  for (int32_t d = 1; d <= kDocuments; ++d)
    if (!a.records.Load(VDocumentHandle(d), 0, true, quiet, record)) state.SkipWithError("not loaded");
  int64_t i = state.thread_index() * 97;
  for (auto _ : state) {
    if (!a.records.Load(Nth(i++), 0, true, quiet, record)) state.SkipWithError("not loaded");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Cold(benchmark::State& state) {
  Archive& a = TheArchive();
  Quiet quiet;
  VCacheDocumentInfo record;
  int64_t i = state.thread_index() * 97;
  for (auto _ : state) {
    const VDocumentHandle document = Nth(i++);
    a.memory.m_documentInfoCache.Invalidate(document);
    if (!a.records.Load(document, 0, true, quiet, record)) state.SkipWithError("not loaded");
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Load/warm", BM_Warm)->Threads(1)->Threads(8)->UseRealTime();
  benchmark::RegisterBenchmark("Load/cold", BM_Cold)->Threads(1)->Threads(4)->UseRealTime();
  RateReporter reporter;
  if (!reporter.RunRepeated(argc, argv, 3)) return 1;
  reporter.PrintRatio("Document record, warm cache against read from the database, 1 thread", "Load/warm/threads:1",
                      "Load/cold/threads:1");
  reporter.PrintRatio("Document record, warm cache against read from the database, 8 and 4 threads",
                      "Load/warm/threads:8", "Load/cold/threads:4");
  benchmark::Shutdown();
  return 0;
}
