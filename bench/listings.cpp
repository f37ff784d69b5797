// Listings of many document records, on SQLite and on PostgreSQL, through
// the command dispatch of a session in memory (tests/support/CommandHarness),
// as a plain user (every right check runs), over one folder of --docs
// documents (10,000), each a card with a current version (no stored file, so
// a page's snippets read nothing; indexed, so the server program's indexing
// thread has nothing to do meanwhile):
//   242 cold:   the folder's documents with their records (command 242),
//               every memory cache cleared before, as the console's key "c"
//               clears them;
//   242 warm:   the same command again at once;
//   page cold:  a search by a name prefix that finds every document (906,
//               result limit 10,000, caches cleared before it), then the page
//               of all its hits (904), the page timed alone;
//   page warm:  the same page again at once;
//   bare:       the same records' rows read with one statement, each
//               document's row joined with its current version's row, their
//               columns bound as the record loader binds them, nothing else:
//               what a listing of these records can reach;
//   server:     242 cold (after the console's key "c") and warm through the
//               server program itself over loopback TCP, on the same rows,
//               beside the bare read through a connection of this process.
// A command is timed through the dispatch until its reply is written; the
// reply is read back after the clock stops.
// Medians over --rounds rounds (5, after one round not counted); the last
// lines give the bare time as a ratio of each command's (the median of the
// rounds' ratios; goal for the cold ones: at least 0.5), with the machine's
// load.
//
// PostgreSQL runs when DKSRV_PG_DSN names the cluster
// (eval "$(scripts/pg-cluster.sh start)"); --backend sqlite|pg|both.
// The memory caches are sized from the server's settings at their defaults,
// as the server sizes them at start-up.
// Needs the test support (configure with -DDKSRV_TESTS=ON as well).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BareRecordRows.h"
#include "BenchArgs.h"
#include "HarnessRows.h"
#include "LoadAverage.h"
#include "db/VDBStatement.h"
#include "store/VSearchStruct.h"
#include "support/CommandHarness.h"
#include "support/DbTestEnv.h"
#include "support/RequestBytes.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "wire/VByteBuffer.h"

namespace {

using Clock = BenchClock;

constexpr int32_t kUser = 100;
constexpr int32_t kFolder = 1000;

void Fill(VDB& db, long docs) {
  Exec(db, "INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
              std::to_string(kUser) + ",'Петров','',0,0,0)");
  Exec(db,
       "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
       "VALUES (" +
           std::to_string(kFolder) + ",'Входящие',0,2,1000000,0,5,'')");
  Exec(db, "INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (2," + std::to_string(kFolder) + ",0)");
  InsertRows(db,
             "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
             "hParentFolder, hSecurity, RegNum, Created, ShortComment, DocDescr, Sender)",
             docs, [&](long d) {
               const std::string n = std::to_string(d);
               return n + ",1,'Документ " + n + "','d" + n + ".doc',0," + std::to_string(kFolder) + ",0,'R-" + n +
                      "',{ts '2024-01-" + std::to_string(1 + d % 28) +
                      " 10:00:00'},'кратко','Описание документа номер " + n + "','ООО Ромашка'";
             });
  InsertRows(db, "INSERT INTO DocStruct (hFolder, hDocument, AsLink)", docs,
             [&](long d) { return std::to_string(kFolder) + "," + std::to_string(d) + ",0"; });
  InsertRows(db,
             "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, FileCRC, "
             "RealFileName, FileVolumePath, Indexing, Created, Modified, AutoKeyWord)",
             docs, [&](long d) {
               const std::string n = std::to_string(d);
               return n + ",1,'',0,0,'d" + n +
                      ".doc','',2,{ts '2024-02-01 11:00:00'},{ts '2024-02-01 11:00:00'},'входящее письмо'";
             });
}

// The bare read of the records: one statement, every row fetched into the
// loader's buffers.
long Bare(VDB& db) {
  static const std::string sql = [] {
    std::string columns;
    for (const char* list : {bare_rows::kDocumentColumns, bare_rows::kVersionColumns}) {
      const char* alias = list == bare_rows::kDocumentColumns ? "d." : "s.";
      columns += columns.empty() ? "" : ", ";
      columns += alias;
      for (const char* c = list; *c != '\0'; ++c) {
        columns += *c;
        if (*c == ' ' && c[-1] == ',') columns += alias;
      }
    }
    return "SELECT " + columns +
           " FROM DocStruct f JOIN DocumentInfo d ON d.hDocument=f.hDocument JOIN SubVersion s ON "
           "s.hDocument=d.hDocument AND s.hSubVersion=d.hCurrentSubVersion WHERE f.hFolder=" +
           std::to_string(kFolder);
  }();
  VDBStatement st(db.GetConnection());
  bare_rows::Row row;
  bare_rows::BindJoined(st, row);
  st.ExecDirect(sql.c_str());
  long rows = 0;
  while (st.Fetch() == 0) ++rows;
  return rows;
}

void ClearCaches(CommandHarness& h) {
  h.host.objects.GetMemoryCache().ClearAll();
  h.host.objects.GetSecurityCache().ClearAll();
}

// 242, timed alone into `ms`: the records in its array (it comes without
// a status).
int32_t List(CommandHarness& h, std::vector<double>& ms) {
  const auto start = Clock::now();
  h.Run(242, RequestBytes().Int(kFolder));
  ms.push_back(Ms(start));
  auto reply = h.Reply();
  reply.Int();  // the image's byte count
  return reply.Int();
}

// 906 by the name prefix: the set's key and its hit count.
std::pair<int32_t, int32_t> Search(CommandHarness& h) {
  VSearchStruct criteria;
  criteria.DocumentName = "Документ*";
  criteria.ResultLimit = 10000;
  h.Run(906, RequestBytes().Image(criteria));
  auto reply = h.Reply();
  if (reply.Int() != 1) {
    std::printf("search failed\n");
    std::exit(1);
  }
  const int32_t key = reply.Int();
  return {key, reply.Int()};
}

// 904 for hits 0 to last, timed alone into `ms`: the records in its array.
int32_t Page(CommandHarness& h, int32_t key, int32_t last, std::vector<double>& ms) {
  const auto start = Clock::now();
  h.Run(904, RequestBytes().Int(key).Int(0).Int(last));
  ms.push_back(Ms(start));
  auto reply = h.Reply();
  if (reply.Int() != 1) return -1;
  reply.Int();  // the image's byte count
  return reply.Int();
}

struct Sample {
  std::vector<double> bare, coldList, warmList, search, coldPage, warmPage;
  long rows = 0;
  int32_t listed = 0, hits = 0, paged = 0;
};

// The medians of the command's and the bare read's times, and the median
// of the rounds' ratios (each round's bare time over its command's).
void Ratio(const char* what, const std::vector<double>& bare, const std::vector<double>& command, bool goal) {
  std::vector<double> ratios;
  for (size_t i = 0; i < bare.size() && i < command.size(); ++i) ratios.push_back(bare[i] / command[i]);
  const double ratio = Percentile(ratios, 0.5);
  std::printf("  %-34s %8.1f ms, bare %7.1f ms: ratio %.2f", what, Percentile(command, 0.5), Percentile(bare, 0.5),
              ratio);
  if (goal) std::printf(" (goal 0.5: %s)", ratio >= 0.5 ? "met" : "NOT met");
  std::printf("\n");
}

void RunBackend(bool file, long docs, long rounds) {
  CommandHarness h(file);
  const auto fillStart = Clock::now();
  Fill(h.host.objects.GetDatabase(), docs);
  long folded = 0;
  if (!h.host.objects.GetDocumentPlacement().FillFoldedCopies(folded)) {
    std::printf("filling the folded copies failed\n");
    std::exit(1);
  }
  if (!file) Exec(h, "ANALYZE");
  auto& cache = h.host.objects.GetMemoryCache();
  cache.LoadSizes();
  h.LoginAs(kUser);
  std::printf("%s: %ld documents in one folder filled in %.1f s; cache entries: documents %d, versions %d\n",
              file ? "SQLite" : "PostgreSQL", docs, Ms(fillStart) / 1000, cache.m_documentInfoCache.GetMaxSize(),
              cache.m_documentVersionCache.GetMaxSize());
  Sample s;
  // The first round is not counted: it brings the database's pages into memory.
  for (long round = -1; round < rounds; ++round) {
    if (round == 0) s = Sample();
    auto start = Clock::now();
    s.rows = Bare(h.host.objects.GetDatabase());
    s.bare.push_back(Ms(start));

    ClearCaches(h);
    s.listed = List(h, s.coldList);
    List(h, s.warmList);

    ClearCaches(h);
    start = Clock::now();
    const auto [key, hits] = Search(h);
    s.search.push_back(Ms(start));
    s.hits = hits;
    s.paged = Page(h, key, hits - 1, s.coldPage);
    Page(h, key, hits - 1, s.warmPage);
    h.Run(905, RequestBytes().Int(key));
  }
  std::printf("%s: rows read bare %ld, records listed %d, hits %d, records paged %d; medians of %ld rounds (load %s):\n",
              file ? "SQLite" : "PostgreSQL", s.rows, s.listed, s.hits, s.paged, rounds, LoadAverage().c_str());
  Ratio("242 cold", s.bare, s.coldList, true);
  Ratio("242 warm", s.bare, s.warmList, false);
  Ratio("904 page of every hit, cold", s.bare, s.coldPage, true);
  Ratio("904 page of every hit, warm", s.bare, s.warmPage, false);
  std::printf("  %-34s %8.1f ms\n", "906 search (cold)", Percentile(s.search, 0.5));
}

// 242 through the server program itself, over loopback TCP, logged in as
// the same plain user, on the same rows filled through this process's own
// connection to the server's database (before the first listing, so every
// cache starts empty): cold after the console's key "c", then warm, timed
// from the request to the last byte of the reply; the bare read through
// this process's connection.
void RunServer(bool file, long docs, long rounds) {
  std::unique_ptr<PgScratchDatabase> pg;  // before the server: it outlives the program
  ServerProcess server;
  if (!file) {
    pg = std::make_unique<PgScratchDatabase>();
    server.UseDataSource(pg->Dsn());
  }
  const uint16_t port = ServerProcess::FreeTcpPort();
  server.SetDWORD("IP", "Port number", port);
  auto die = [&](const char* what) {
    std::printf("%s\n%s\n", what, server.Output().c_str());
    std::exit(1);
  };
  if (!server.Start() || !server.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен.")))
    die("the server did not start");
  VDB db;
  if (!(file ? db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 1)
             : db.Connect(PgEnv("DKSRV_PG_USER").c_str(), PgEnv("DKSRV_PG_PASSWORD").c_str(), pg->Dsn().c_str(),
                          true, 1)))
    die("no connection to the server's database");
  Fill(db, docs);
  if (!file) Exec(db, "ANALYZE");
  auto client = WireClient::ConnectTcp(port);
  if (!client->Login("Петров", "").Ok()) die("the login was refused");
  const std::string cleared = ServerProcess::Utf8("Кэш очищен");
  auto clearCaches = [&] {
    auto count = [&] {
      const std::string out = server.Output();
      size_t n = 0;
      for (size_t at = out.find(cleared); at != std::string::npos; at = out.find(cleared, at + 1)) ++n;
      return n;
    };
    const size_t before = count();
    server.SendKeys("c");
    for (int i = 0; i < 6000 && count() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (count() == before) die("the console did not clear the caches");
  };
  auto list = [&](std::vector<double>& ms) {
    const auto start = Clock::now();
    client->SendCode(242);
    client->IO().Put(kFolder);
    int32_t bytes = 0;
    client->IO().Get(bytes);
    if (bytes < 4) die("242 failed");
    std::vector<unsigned char> image(static_cast<size_t>(bytes));
    client->IO().Get(image.data(), static_cast<uint32_t>(bytes));
    ms.push_back(Ms(start));
    int32_t count = 0;
    std::memcpy(&count, image.data(), sizeof count);
    return count;
  };
  Sample s;
  for (long round = -1; round < rounds; ++round) {
    if (round == 0) s = Sample();
    const auto start = Clock::now();
    s.rows = Bare(db);
    s.bare.push_back(Ms(start));
    clearCaches();
    s.listed = list(s.coldList);
    list(s.warmList);
  }
  client.reset();
  db.Done();
  server.Signal(SIGTERM);
  server.WaitForExit();
  std::printf("%s, through the server program: rows read bare %ld, records listed %d; medians of %ld rounds (load %s):\n",
              file ? "SQLite" : "PostgreSQL", s.rows, s.listed, rounds, LoadAverage().c_str());
  Ratio("242 cold", s.bare, s.coldList, false);
  Ratio("242 warm", s.bare, s.warmList, false);
}

}  // namespace

int main(int argc, char** argv) {
  const long docs = Arg(argc, argv, "--docs", 10000);
  const long rounds = Arg(argc, argv, "--rounds", 5);
  const std::string backend = TextArg(argc, argv, "--backend", "both");
  if (backend != "pg") RunBackend(true, docs, rounds);
  if (backend != "sqlite" && getenv("DKSRV_PG_DSN") != nullptr) RunBackend(false, docs, rounds);
  if (backend != "pg") RunServer(true, docs, rounds);
  if (backend != "sqlite" && getenv("DKSRV_PG_DSN") != nullptr) RunServer(false, docs, rounds);
  std::printf("Load averages (1, 5, 15 minutes): %s\n", LoadAverage().c_str());
  return 0;
}
