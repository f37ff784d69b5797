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
//   cards:      242 cold and warm over a folder of as many cards without a
//               file (no current version), with the SQL statements each
//               ran, beside the cold listing of the documents with a file;
//   bare:       the same records' rows read with one statement, each
//               document's row joined with its current version's row, their
//               columns bound as the record loader binds them, nothing else:
//               what a listing of these records can reach;
//   server:     242 cold (after the console's key "c") and warm through the
//               server program itself over loopback TCP, over a folder of
//               each of --server-docs documents (10,000 and 50,000: the
//               second larger than the document cache at its default size),
//               beside the bare read through a connection of this process,
//               and the same over a folder of as many cards without a file,
//               with the cost of a record, how it grows with the listing,
//               the statements each ran (command 706's count) and the
//               server's resident memory before, during and after each
//               listing; then four sessions listing the largest folder at
//               once, twice, with the resident memory before, at the peak
//               and once they closed (--part memory|server runs one part
//               alone).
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BareRecordRows.h"
#include "BenchArgs.h"
#include "HarnessRows.h"
#include "LoadAverage.h"
#include "ProcStatus.h"
#include "db/VDBStatement.h"
#include "store/VSearchStruct.h"
#include "support/CommandHarness.h"
#include "support/DbTestEnv.h"
#include "support/RequestBytes.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "wire/VByteBuffer.h"
#include "wire/VServerTrafficInfo.h"

namespace {

using Clock = BenchClock;

constexpr int32_t kUser = 100;
constexpr int32_t kFolder = 1000;

// The plain user.
void FillUser(VDB& db) {
  Exec(db, "INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
              std::to_string(kUser) + ",'Петров','',0,0,0)");
}

// A folder of `docs` documents, handles first + 1 to first + docs; with
// `cards`, cards without a file (no current version).
void FillFolder(VDB& db, int32_t folder, long first, long docs, bool cards = false) {
  const std::string f = std::to_string(folder);
  Exec(db,
       "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
       "VALUES (" + f + ",'Входящие " + f + "',0,2,1000000,0,5,'')");
  Exec(db, "INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (2," + f + ",0)");
  InsertRows(db,
             "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
             "hParentFolder, hSecurity, RegNum, Created, ShortComment, DocDescr, Sender)",
             docs, [&](long i) {
               const long d = first + i;
               const std::string n = std::to_string(d);
               return n + (cards ? ",0,'Карточка " : ",1,'Документ ") + n + "','d" + n + ".doc',0," + f + ",0,'R-" + n +
                      "',{ts '2024-01-" + std::to_string(1 + d % 28) +
                      " 10:00:00'},'кратко','Описание документа номер " + n + "','ООО Ромашка'";
             });
  InsertRows(db, "INSERT INTO DocStruct (hFolder, hDocument, AsLink)", docs,
             [&](long i) { return f + "," + std::to_string(first + i) + ",0"; });
  if (cards) return;
  InsertRows(db,
             "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, FileCRC, "
             "RealFileName, FileVolumePath, Indexing, Created, Modified, AutoKeyWord)",
             docs, [&](long i) {
               const std::string n = std::to_string(first + i);
               return n + ",1,'',0,0,'d" + n +
                      ".doc','',2,{ts '2024-02-01 11:00:00'},{ts '2024-02-01 11:00:00'},'входящее письмо'";
             });
}

constexpr int32_t kCardFolder = 2000;

void Fill(VDB& db, long docs) {
  FillUser(db);
  FillFolder(db, kFolder, 0, docs);
  FillFolder(db, kCardFolder, docs, docs, true);
}

// The bare read of the records: one statement, every row fetched into the
// loader's buffers (`cards`: the version's columns come as NULL).
long Bare(VDB& db, int32_t folder = kFolder, bool cards = false) {
  const std::string sql = [folder, cards] {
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
    return "SELECT " + columns + " FROM DocStruct f JOIN DocumentInfo d ON d.hDocument=f.hDocument " +
           (cards ? "LEFT " : "") +
           "JOIN SubVersion s ON "
           "s.hDocument=d.hDocument AND s.hSubVersion=d.hCurrentSubVersion WHERE f.hFolder=" +
           std::to_string(folder);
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
int32_t List(CommandHarness& h, std::vector<double>& ms, int32_t folder = kFolder) {
  const auto start = Clock::now();
  h.Run(242, RequestBytes().Int(folder));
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
  // The cards' folder: its bare read, its listings and their statements.
  std::vector<double> cardBare, coldCards, warmCards;
  long cardRows = 0, coldStatements = 0, warmStatements = 0;
  int32_t cardsListed = 0;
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

    start = Clock::now();
    s.cardRows = Bare(h.host.objects.GetDatabase(), kCardFolder, true);
    s.cardBare.push_back(Ms(start));
    ClearCaches(h);
    long before = g_SqlStatementCount.load();
    s.cardsListed = List(h, s.coldCards, kCardFolder);
    s.coldStatements = g_SqlStatementCount.load() - before;
    before = g_SqlStatementCount.load();
    List(h, s.warmCards, kCardFolder);
    s.warmStatements = g_SqlStatementCount.load() - before;
  }
  std::printf("%s: rows read bare %ld, records listed %d, hits %d, records paged %d; medians of %ld rounds (load %s):\n",
              file ? "SQLite" : "PostgreSQL", s.rows, s.listed, s.hits, s.paged, rounds, LoadAverage().c_str());
  Ratio("242 cold", s.bare, s.coldList, true);
  Ratio("242 warm", s.bare, s.warmList, false);
  Ratio("904 page of every hit, cold", s.bare, s.coldPage, true);
  Ratio("904 page of every hit, warm", s.bare, s.warmPage, false);
  std::printf("  %-34s %8.1f ms\n", "906 search (cold)", Percentile(s.search, 0.5));
  std::printf("  %ld cards without a file: rows read bare %ld, records listed %d\n", docs, s.cardRows, s.cardsListed);
  // Their goal is the documents' with a file (below): a card's bare read
  // reads no version row, so the ratio to it is lower.
  Ratio("242 of the cards cold", s.cardBare, s.coldCards, false);
  Ratio("242 of the cards warm", s.cardBare, s.warmCards, false);
  std::printf("    SQL statements of the last round: %ld cold, %ld warm\n", s.coldStatements, s.warmStatements);
  const double overFiles = Percentile(s.coldCards, 0.5) / Percentile(s.coldList, 0.5);
  std::printf("    cards cold over documents with a file cold: %.2f (goal at most 1.5: %s)\n", overFiles,
              overFiles <= 1.5 ? "met" : "NOT met");
}

// The server's resident memory in MB (VmRSS, or VmHWM: its peak since
// ResetPeak).
double ResidentMb(pid_t pid, const char* field = "VmRSS") {
  return static_cast<double>(ProcStatus(pid, field)) / 1024;
}

// Starts the peak of the server's resident memory afresh (false when the
// system does not let it).
bool ResetPeak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// 242 through the server program itself, over loopback TCP, logged in as
// the same plain user, over one folder of each of `sizes` documents
// (--server-docs, 10,000 and 50,000; the second larger than the document
// cache at its default size) and one folder of as many cards without a file,
// all filled through this process's own connection to the server's database
// before the first listing: per folder and round the bare read through that
// connection, then 242 cold after the console's key "c", then warm, each
// timed from the request to the last byte of the reply, with the server's
// resident memory before the cold listing, at its peak during each listing
// and once each reply has been read, and the SQL statements the server ran
// for each listing (command 706's count, read by an administrator's
// session). Last, four sessions list the largest folder at once, twice: the
// server's resident memory before, at the peak and once they have closed.
void RunServer(bool file, const std::vector<long>& sizes, long rounds) {
  rounds = std::max(rounds, 1L);  // the first round's figures are kept at the second's start
  std::unique_ptr<PgScratchDatabase> pg;  // before the server: it outlives the program
  ServerProcess server;
  if (!std::filesystem::exists(server.File("dksrv"))) {
    std::printf("no server program at %s: build the target dksrv of this build tree\n", server.File("dksrv").c_str());
    std::exit(1);
  }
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
  FillUser(db);
  long filled = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    FillFolder(db, kFolder + static_cast<int32_t>(k), filled, sizes[k]);
    filled += sizes[k];
    FillFolder(db, kCardFolder + static_cast<int32_t>(k), filled, sizes[k], true);
    filled += sizes[k];
  }
  if (!file) Exec(db, "ANALYZE");
  auto client = WireClient::ConnectTcp(port);
  if (!client->Login("Петров", "").Ok()) die("the login was refused");
  auto admin = WireClient::ConnectTcp(port);
  if (!admin->Login("Администратор", "").Ok()) die("the administrator's login was refused");
  auto traffic = [&] {
    admin->SendCode(706);
    VServerTrafficInfo info;
    admin->IO().Get(&info, sizeof info);
    return info;
  };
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
  const pid_t pid = server.Pid();
  bool peaks = true;
  // 242 of `folder` on `on`: the records listed.
  auto listOn = [&](WireClient& on, int32_t folder) {
    on.SendCode(242);
    on.IO().Put(folder);
    int32_t bytes = 0;
    on.IO().Get(bytes);
    if (bytes < 4) die("242 failed");
    std::vector<unsigned char> image(static_cast<size_t>(bytes));
    on.IO().Get(image.data(), static_cast<uint32_t>(bytes));
    int32_t count = 0;
    std::memcpy(&count, image.data(), sizeof count);
    return count;
  };
  struct Listing {
    Sample s;
    std::vector<double> before, coldPeak, afterCold, warmPeak, afterWarm;
    long coldStatements = 0, warmStatements = 0;  // of the last round
  };
  // One listing timed into `ms`, its peak and the resident memory after it
  // into `peak` and `after`, its statements into `statements`.
  auto list = [&](int32_t folder, std::vector<double>& ms, std::vector<double>& peak, std::vector<double>& after,
                  long& statements) {
    const int32_t before = traffic().SqlStatements;
    peaks = ResetPeak(pid) && peaks;
    const auto start = Clock::now();
    const int32_t count = listOn(*client, folder);
    ms.push_back(Ms(start));
    peak.push_back(ResidentMb(pid, "VmHWM"));
    after.push_back(ResidentMb(pid));
    // The count read costs no statement of its own.
    statements = traffic().SqlStatements - before;
    return count;
  };
  // The first round (not counted in the medians) from the server's start:
  // its resident memory before any listing, and after each first listing.
  const double atStart = ResidentMb(pid);
  std::vector<Listing> first(sizes.size()), runs(sizes.size()), cardRuns(sizes.size());
  for (long round = -1; round < rounds; ++round) {
    for (size_t k = 0; k < sizes.size(); ++k) {
      if (round == 0) {
        first[k] = runs[k];
        runs[k] = Listing();
        cardRuns[k] = Listing();
      }
      for (const bool cards : {false, true}) {
        Listing& run = cards ? cardRuns[k] : runs[k];
        const int32_t folder = (cards ? kCardFolder : kFolder) + static_cast<int32_t>(k);
        const auto start = Clock::now();
        run.s.rows = Bare(db, folder, cards);
        run.s.bare.push_back(Ms(start));
        clearCaches();
        run.before.push_back(ResidentMb(pid));
        run.s.listed = list(folder, run.s.coldList, run.coldPeak, run.afterCold, run.coldStatements);
        list(folder, run.s.warmList, run.warmPeak, run.afterWarm, run.warmStatements);
      }
    }
  }

  // What giving the heap's free pages back after a large reply costs the
  // session: a ping sent as soon as the reply is read waits for it.
  std::vector<double> pingAfterListing, pingAfterPing;
  for (int i = 0; i < 3; ++i) {
    listOn(*client, kFolder + static_cast<int32_t>(sizes.size() - 1));
    auto start = Clock::now();
    if (!client->Ping().Ok()) die("the ping failed");
    pingAfterListing.push_back(Ms(start));
    start = Clock::now();
    if (!client->Ping().Ok()) die("the ping failed");
    pingAfterPing.push_back(Ms(start));
  }

  // Four sessions list the largest folder at once, twice; the resident
  // memory once they have all ended is what the server keeps of them.
  const int32_t largest = kFolder + static_cast<int32_t>(sizes.size() - 1);
  struct Together {
    double before = 0, peak = 0, after = 0, seconds = 0;
  };
  std::vector<Together> together;
  for (int time = 0; time < 2; ++time) {
    clearCaches();
    Together t;
    t.before = ResidentMb(pid);
    peaks = ResetPeak(pid) && peaks;
    std::vector<std::unique_ptr<WireClient>> four;
    for (int i = 0; i < 4; ++i) {
      four.push_back(WireClient::ConnectTcp(port));
      if (!four.back()->Login("Петров", "").Ok()) die("a login was refused");
    }
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& one : four) threads.emplace_back([&, c = one.get()] { listOn(*c, largest); });
    for (std::thread& thread : threads) thread.join();
    t.seconds = Ms(start) / 1000;
    t.peak = ResidentMb(pid, "VmHWM");
    four.clear();
    // The sessions end once they see their connections closed.
    for (int i = 0; i < 1000 && traffic().SessionCount > 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.after = ResidentMb(pid);
    together.push_back(t);
  }

  client.reset();
  admin.reset();
  db.Done();
  server.Signal(SIGTERM);
  server.WaitForExit();
  const char* name = file ? "SQLite" : "PostgreSQL";
  std::printf("%s, through the server program: medians of %ld rounds (load %s):\n", name, rounds,
              LoadAverage().c_str());
  auto perRecord = [](const std::vector<double>& ms, long records) {
    return records > 0 ? Percentile(ms, 0.5) * 1000 / static_cast<double>(records) : 0.0;
  };
  for (size_t k = 0; k < sizes.size(); ++k) {
    for (const bool cards : {false, true}) {
      const Listing& run = cards ? cardRuns[k] : runs[k];
      std::printf("  %ld %s: rows read bare %ld, records listed %d\n", sizes[k],
                  cards ? "cards without a file" : "documents with a file", run.s.rows, run.s.listed);
      const std::string what = std::string("242 of ") + std::to_string(sizes[k]) + (cards ? " cards" : "");
      Ratio((what + " cold").c_str(), run.s.bare, run.s.coldList, false);
      std::printf("    %.1f us a record cold, %.1f warm, %.1f bare\n", perRecord(run.s.coldList, run.s.listed),
                  perRecord(run.s.warmList, run.s.listed), perRecord(run.s.bare, run.s.rows));
      Ratio((what + " warm").c_str(), run.s.bare, run.s.warmList, false);
      std::printf("    SQL statements (706) of the last round: %ld cold, %ld warm\n", run.coldStatements,
                  run.warmStatements);
      std::printf("    resident MB: %.1f before, cold peak %.1f, %.1f after it; warm peak %.1f, %.1f after it%s\n",
                  Percentile(run.before, 0.5), Percentile(run.coldPeak, 0.5), Percentile(run.afterCold, 0.5),
                  Percentile(run.warmPeak, 0.5), Percentile(run.afterWarm, 0.5),
                  peaks ? "" : " (peaks since the start: the system did not let them be reset)");
    }
    // Cards against documents with a file of the same count, and warm
    // against cold.
    const double cardsOverFiles =
        perRecord(cardRuns[k].s.coldList, cardRuns[k].s.listed) / perRecord(runs[k].s.coldList, runs[k].s.listed);
    const double cardsWarmOverCold = Percentile(cardRuns[k].s.warmList, 0.5) / Percentile(cardRuns[k].s.coldList, 0.5);
    std::printf("  %ld cards, cold cost a record over the documents with a file: %.2f (goal at most 1.5: %s)\n",
                sizes[k], cardsOverFiles, cardsOverFiles <= 1.5 ? "met" : "NOT met");
    std::printf("  %ld cards, warm over cold: %.2f (goal at most 1: %s)\n", sizes[k], cardsWarmOverCold,
                cardsWarmOverCold <= 1 ? "met" : "NOT met");
  }
  std::printf("  resident MB at the start %.1f; in the first round (peak during, after):", atStart);
  for (size_t k = 0; k < sizes.size(); ++k)
    std::printf(" %ld cold %.1f, %.1f, warm %.1f, %.1f;", sizes[k], first[k].coldPeak.at(0), first[k].afterCold.at(0),
                first[k].warmPeak.at(0), first[k].afterWarm.at(0));
  std::printf("\n");
  // The larger listings against the first: the cost of a record should not
  // grow with the listing, and a listing larger than the cache should not
  // be slower warm than cold.
  for (size_t k = 1; k < sizes.size(); ++k) {
    const double growth = perRecord(runs[k].s.coldList, runs[k].s.listed) / perRecord(runs[0].s.coldList, runs[0].s.listed);
    const double warmOverCold = Percentile(runs[k].s.warmList, 0.5) / Percentile(runs[k].s.coldList, 0.5);
    std::printf("  cold cost a record, %ld over %ld documents: %.2f (goal at most 1.5: %s)\n", sizes[k], sizes[0],
                growth, growth <= 1.5 ? "met" : "NOT met");
    std::printf("  %ld documents, warm over cold: %.2f (goal at most 1: %s)\n", sizes[k], warmOverCold,
                warmOverCold <= 1 ? "met" : "NOT met");
  }
  std::printf("  a ping right after a listing of %ld documents %.2f ms (it waits for the heap's free pages to be "
              "given back), after a ping %.2f ms\n",
              sizes.back(), Percentile(pingAfterListing, 0.5), Percentile(pingAfterPing, 0.5));
  for (size_t i = 0; i < together.size(); ++i)
    std::printf(
        "  four sessions listing %ld documents at once (%s time, %.1f s): resident MB %.1f before, peak %.1f, "
        "%.1f once they closed\n",
        sizes.back(), i == 0 ? "first" : "second", together[i].seconds, together[i].before, together[i].peak,
        together[i].after);
}

// "10000,50000" -> {10000, 50000}.
std::vector<long> Sizes(const std::string& list) {
  std::vector<long> sizes;
  for (size_t at = 0; at < list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const long n = std::atol(list.substr(at, comma - at).c_str());
    if (n > 0) sizes.push_back(n);
    at = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  const long docs = Arg(argc, argv, "--docs", 10000);
  const long rounds = Arg(argc, argv, "--rounds", 5);
  const std::string backend = TextArg(argc, argv, "--backend", "both");
  const std::vector<long> serverSizes = Sizes(TextArg(argc, argv, "--server-docs", "10000,50000"));
  const std::string part = TextArg(argc, argv, "--part", "both");
  const bool pg = backend != "sqlite" && getenv("DKSRV_PG_DSN") != nullptr;
  if (part != "server") {
    if (backend != "pg") RunBackend(true, docs, rounds);
    if (pg) RunBackend(false, docs, rounds);
  }
  if (part != "memory" && !serverSizes.empty()) {
    if (backend != "pg") RunServer(true, serverSizes, rounds);
    if (pg) RunServer(false, serverSizes, rounds);
  }
  std::printf("Load averages (1, 5, 15 minutes): %s\n", LoadAverage().c_str());
  return 0;
}
