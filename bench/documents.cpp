// Document records loaded per second, on an archive of 1000 documents,
// each with a current version whose file lies on the main document folder:
//   Load/<db>/warm:  the record comes from the cache manager's document
//                    cache (1 and 8 threads);
//   Load/<db>/cold:  the document's cached records are invalidated before
//                    every load, so each one takes the key lock and reads
//                    the DocumentInfo and SubVersion rows (1 and 4 threads:
//                    the SQLite file mode lends each thread a connection of
//                    a pool of four);
//   Load/<db>/bare:  the same two rows read through the database layer with
//                    the same statements and column buffers, and nothing
//                    else: what a cold load can reach (1 and 4 threads).
// <db> is SQLite (a file in a temporary folder) and, when the test cluster's
// variables are set (DKSRV_PG_DSN, DKSRV_PG_USER, DKSRV_PG_PASSWORD),
// PostgreSQL (its tables are dropped and made again):
//   eval "$(scripts/pg-cluster.sh start)"; build/.../bench/bench_documents
// Every run is repeated three times; the last lines give the cold rates as a
// ratio of the bare ones (goal: at least 0.5), the warm rates as a ratio of
// the cold ones, and the machine's load.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BareRecordRows.h"
#include "BenchTempFolder.h"
#include "LoadAverage.h"
#include "RateReporter.h"
#include "base/VEventHandler.h"
#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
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
  explicit Archive(bool file) : folder(BenchTempFolder("bench-documents")) {
    const bool connected =
        file ? db.Connect(nullptr, nullptr, (folder + "/archive.db").c_str(), false, 100)
             : db.Connect(getenv("DKSRV_PG_USER"), getenv("DKSRV_PG_PASSWORD"), getenv("DKSRV_PG_DSN"), true, 10);
    if (!connected) std::abort();
    for (const char* table : {"DocumentInfo", "SubVersion"}) {
      try {
        Exec(std::string("DROP TABLE ") + table);
      } catch (const MyDBException&) {
      }
    }
    Exec(
        "CREATE TABLE DocumentInfo (hDocument INTEGER NOT NULL PRIMARY KEY, hCurrentSubVersion INTEGER DEFAULT 0, "
        "DocumentName VARCHAR(255), OriginalFileName VARCHAR(255), Type INTEGER DEFAULT 0, TypeEx INTEGER DEFAULT 0, "
        "hAuthor INTEGER DEFAULT 0, Created TIMESTAMP, hParentFolder INTEGER, Cost INTEGER DEFAULT 0, hSecurity "
        "INTEGER DEFAULT 0, DocDescr TEXT, hSignUser INTEGER DEFAULT 0, SignDate TIMESTAMP, CmdLineForRead "
        "VARCHAR(255), CmdLineForEdit VARCHAR(255), ShortComment VARCHAR(255), Category INTEGER, DocumentType "
        "VARCHAR(255), Sender VARCHAR(255), SenderDate TIMESTAMP, SenderRegNum VARCHAR(255), PageCount INTEGER, "
        "CopyCount INTEGER, MasterDocRegNum VARCHAR(255), Residence VARCHAR(255), ReplyDocRegNum VARCHAR(255), "
        "ReplyDocReceiveDate TIMESTAMP, OnApproval VARCHAR(255), DocumentCodePage VARCHAR(255), RegNum VARCHAR(255), "
        "Verdict TEXT)");
    Exec(
        "CREATE TABLE SubVersion (hDocument INTEGER NOT NULL, hSubVersion INTEGER NOT NULL, SubVersionFile "
        "VARCHAR(255), SubVersionFileSize INTEGER DEFAULT 0, hCreator INTEGER DEFAULT 0, Created TIMESTAMP, Modified "
        "TIMESTAMP, hKeeper INTEGER DEFAULT 0, UserComment TEXT, AutoComment TEXT, AutoKeyWord TEXT, Edition INTEGER "
        "DEFAULT 0, RealFileName VARCHAR(255), RealFileAttr INTEGER, FileCRC INTEGER DEFAULT 0, Indexing INTEGER "
        "DEFAULT 0, CheckOutComment VARCHAR(255), CheckOutDate TIMESTAMP, ReturnDate TIMESTAMP, FileVolumePath "
        "VARCHAR(255), PRIMARY KEY (hDocument, hSubVersion))");
    VDBTransaction transaction(db);
    for (int32_t d = 1; d <= kDocuments; ++d) {
      const std::string h = std::to_string(d);
      VDBStatement document(transaction.Connection());
      document.ExecDirect(("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, "
                           "hParentFolder, ShortComment, DocDescr, Created) VALUES (" +
                           h + ", 1, 'Отчёт за квартал " + h + "', 'report.doc', 10, 'кратко', 'описание документа', " +
                           "'2024-01-31 10:00:00')")
                              .c_str());
      VDBStatement version(transaction.Connection());
      version.ExecDirect(("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, "
                          "RealFileName, AutoKeyWord, Indexing, Created) VALUES (" +
                          h + ", 1, '20240131\\report." + h + ".doc', 4096, 'report.doc', 'отчёт квартал итоги', 2, " +
                          "'2024-01-31 10:00:00')")
                             .c_str());
    }
    transaction.Commit();
  }
  ~Archive() { db.Done(); }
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

// One archive of each database for the whole program, made by the first
// thread that asks (the runs of both interleave).
Archive& TheArchive(bool file) {
  if (file) {
    static Archive sqlite(true);
    return sqlite;
  }
  static Archive postgres(false);
  return postgres;
}

VDocumentHandle Nth(int64_t i) {
  return VDocumentHandle(static_cast<int32_t>(i % kDocuments) + 1);
}

void BM_Warm(benchmark::State& state, bool file) {
  Archive& a = TheArchive(file);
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

void BM_Cold(benchmark::State& state, bool file) {
  Archive& a = TheArchive(file);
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

using BareRow = bare_rows::Row;

const std::string kBareDocumentSql =
    std::string("SELECT ") + bare_rows::kDocumentColumns + " FROM DocumentInfo WHERE hDocument=?";
const std::string kBareVersionSql =
    std::string("SELECT ") + bare_rows::kVersionColumns + " FROM SubVersion WHERE hDocument=? AND hSubVersion=?";

bool Bare(Archive& a, int32_t document, BareRow& row) {
  {
    VDBStatement st(a.db.GetConnection());
    st.Prepare(kBareDocumentSql.c_str());
    st.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &document, 0, nullptr);
    bare_rows::BindOne(st, bare_rows::kDocumentSizes, bare_rows::kDocumentDates, row);
    st.Execute();
    if (st.Fetch() != 0) return false;
  }
  VDBStatement st(a.db.GetConnection());
  st.Prepare(kBareVersionSql.c_str());
  int32_t version = row.numbers[1];
  st.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &document, 0, nullptr);
  st.BindParameter(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &version, 0, nullptr);
  bare_rows::BindOne(st, bare_rows::kVersionSizes, bare_rows::kVersionDates, row);
  st.Execute();
  return st.Fetch() == 0;
}

void BM_Bare(benchmark::State& state, bool file) {
  Archive& a = TheArchive(file);
  BareRow row;
  int64_t i = state.thread_index() * 97;
  for (auto _ : state) {
    try {
      if (!Bare(a, Nth(i++).GetValue(), row)) state.SkipWithError("no row");
    } catch (const MyDBException&) {
      state.SkipWithError("the statement failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  const bool pg = getenv("DKSRV_PG_DSN") != nullptr;
  for (bool file : {true, false}) {
    if (!file && !pg) continue;
    const std::string db = file ? "SQLite" : "PostgreSQL";
    benchmark::RegisterBenchmark(("Load/" + db + "/warm").c_str(), BM_Warm, file)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Load/" + db + "/cold").c_str(), BM_Cold, file)
        ->Threads(1)
        ->Threads(4)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Load/" + db + "/bare").c_str(), BM_Bare, file)
        ->Threads(1)
        ->Threads(4)
        ->UseRealTime();
  }
  RateReporter reporter;
  if (!reporter.RunRepeated(argc, argv, 3)) return 1;
  for (bool file : {true, false}) {
    if (!file && !pg) continue;
    const std::string db = file ? "SQLite" : "PostgreSQL";
    const std::string run = "Load/" + db + "/";
    reporter.PrintRatio("Cold document record on " + db + " against the bare rows, 1 thread", run + "cold/threads:1",
                        run + "bare/threads:1", 0.5);
    reporter.PrintRatio("Cold document record on " + db + " against the bare rows, 4 threads", run + "cold/threads:4",
                        run + "bare/threads:4", 0.5);
    reporter.PrintRatio("Document record on " + db + ", warm cache against cold, 1 thread", run + "warm/threads:1",
                        run + "cold/threads:1");
    reporter.PrintRatio("Document record on " + db + ", warm cache (8 threads) against cold (4 threads)",
                        run + "warm/threads:8", run + "cold/threads:4");
  }
  std::printf("Load averages (1, 5, 15 minutes): %s\n", LoadAverage().c_str());
  benchmark::Shutdown();
  return 0;
}
