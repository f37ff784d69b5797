// Document cards added per second through the real server program: command
// 204 over loopback TCP, each client logged in as the Administrator and
// filing new cards (Cyrillic texts with apostrophes) into a folder of its
// own, with 1 and with 8 clients at once. Each card is checked, its handle
// drawn, its row, its place and its protocol row written in one
// transaction, and the stored card sent, as a client sees it.
//
// Beside it, the baseline: the same rows written by this process straight
// through the database layer to the same database, with as many threads,
// in the plainest way: the card row and its place, one statement each, in
// one transaction, then the protocol row, and nothing else (no wire,
// session, checks, locks, caches or reply). The server's statements write
// the folded copies of the searched texts as well, and place the card with
// an INSERT ... SELECT that finds its folder's row.
//
// On SQLite (the server's file) and, when the test cluster's variables are
// set (DKSRV_PG_DSN, DKSRV_PG_USER, DKSRV_PG_PASSWORD), on PostgreSQL (a
// scratch database of its own):
//   eval "$(scripts/pg-cluster.sh start)"; build/.../bench/bench_cards
// Options: --seconds=N per measurement (default 3), --rounds=N (default 3;
// the measurements of a round are interleaved, each figure is the median
// of its rounds), --each (print every measurement), --only=SQLite or
// --only=PostgreSQL (that database alone). Goal: the cards at
// least half the bare rows' rate, with 1 and with 8 clients.
//
// --grow=N instead files cards with one client into one folder until it
// holds N documents and prints the rate of each slice of them (--slice=M,
// default a tenth of N): goal, a rate that stays flat as the folder grows,
// the last slice at least 0.8 of the first.
//
// Needs the test support (configure with -DDKSRV_TESTS=ON as well).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "platform/VRegistryStore.h"
#include "store/VDocumentCards.h"
#include "support/DbTestEnv.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "wire/FolderStruct.h"
#include "wire/GoldenImage.h"
#include "wire/VDocumentInfo.h"

namespace {

constexpr int kMaxClients = 8;
constexpr double kGoal = 0.5;
const std::string kListening = ServerProcess::Utf8("Менеджер соединений IP подключен.");

VDocumentInfo Card(int32_t folder, const std::string& number) {
  VDocumentInfo card;
  card.hDocument = VDocumentHandle(0);
  card.DocumentName = "Акт приёмки 'финал' №" + number;
  card.hParentFolder = VFolderHandle(folder);
  card.hAuthor = 5;
  card.Created = MakeDate(2025, 1, 31, 9, 0, 0, 0);
  card.Category = 3;
  card.ShortComment = "Договор с ООО 'Ромашка', поставка оборудования";
  card.DocumentType = "Акт";
  card.Sender = "О'Брайен";
  card.SenderRegNum = "вх-12/" + number;
  card.SenderDate = MakeDate(2025, 1, 30, 9, 0, 0, 0);
  card.Residence = "Шкаф №2, полка 'В'";
  card.PageCount = 3;
  return card;
}

// One database with its server program, the clients logged in and their
// folders, and this process's own connection for the baseline.
struct Road {
  explicit Road(bool file) : file(file) {
    if (!file) {
      pg = std::make_unique<PgScratchDatabase>();
      server.UseDataSource(pg->Dsn());
      server.SetDWORD("SQL", "Max ODBC connections", 2 * kMaxClients);
    }
    port = ServerProcess::FreeTcpPort();
    server.SetDWORD("IP", "Port number", port);
    server.SetDWORD("IP", "Connection timeout", 0);
    if (!server.Start() || !server.WaitForOutput(kListening)) {
      std::fprintf(stderr, "the server did not start:\n%s\n", server.Output().c_str());
      std::exit(1);
    }
    const bool connected = file ? db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 2 * kMaxClients)
                                : db.Connect(PgEnv("DKSRV_PG_USER").c_str(), PgEnv("DKSRV_PG_PASSWORD").c_str(),
                                             pg->Dsn().c_str(), true, 2 * kMaxClients);
    if (!connected) {
      std::fprintf(stderr, "no connection to the server's database\n");
      std::exit(1);
    }
    for (int i = 0; i < kMaxClients; ++i) {
      clients.push_back(WireClient::ConnectTcp(port));
      WireClient& client = *clients.back();
      if (!client.Login("Администратор", "").Ok()) Die("login refused");
      client.SendCode(104);
      client.IO().Put(int32_t{2});
      client.IO().PutString("Поступления " + std::to_string(i + 1));
      if (!client.ReadReply().Ok()) Die("no folder");
      FolderStruct folder;
      client.IO().Get(folder);
      folders.push_back(folder.hFolder.GetValue());
      folderNames.emplace_back(folder.Name);
    }
  }
  ~Road() {
    clients.clear();
    db.Done();
    server.Signal(SIGTERM);
    server.WaitForExit();
  }
  [[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "%s\n%s\n", what, server.Output().c_str());
    std::exit(1);
  }

  // Client `i` adds one card; false when the server refused it.
  bool Add(int i, int64_t n) {
    WireClient& client = *clients[static_cast<size_t>(i)];
    try {
      client.SendCode(204);
      Card(folders[static_cast<size_t>(i)], std::to_string(i) + "-" + std::to_string(n)).Put(client.IO());
      const auto reply = client.ReadReply();
      if (!reply.Ok()) {
        std::fprintf(stderr, "client %d: card %lld refused with error %d\n", i, static_cast<long long>(n),
                     static_cast<int>(reply.code));
        return false;
      }
      VDocumentInfo stored;
      return stored.Get(client.IO()) == 0 && stored.hDocument.GetValue() != 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "client %d: %s\n", i, e.what());
      return false;
    }
  }

  // The same rows without the server: handles below zero, which the server
  // never draws.
  bool Insert(int i, int64_t) {
    const int32_t document = nextBare.fetch_sub(1);
    const int32_t folder = folders[static_cast<size_t>(i)];
    std::string number = "b";
    number += std::to_string(-document);
    const VDocumentInfo card = Card(folder, number);
    VSQLString row(
        "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, hParentFolder, Cost, hSecurity, hSignUser, "
        "DocumentName, Type, hAuthor, Created, ShortComment, RegNum, Category, DocumentType, Sender, SenderDate, "
        "SenderRegNum, PageCount, CopyCount, MasterDocRegNum, Residence, ReplyDocRegNum, ReplyDocReceiveDate, "
        "OnApproval, DocumentCodePage) VALUES (");
    row.AppendLong(document);
    row += ",0,";
    row.AppendLong(folder);
    row += ",0,0,0,";
    row.AppendValue(card.DocumentName);
    row += ",0,5,";
    AppendSqlTimestampOrNull(row, card.Created);
    for (const std::string* text : {&card.ShortComment, &card.RegNum}) {
      row += ",";
      row.AppendValue(*text);
    }
    row += ",3,";
    row.AppendValue(card.DocumentType);
    row += ",";
    row.AppendValue(card.Sender);
    row += ",";
    AppendSqlTimestampOrNull(row, card.SenderDate);
    row += ",";
    row.AppendValue(card.SenderRegNum);
    row += ",3,0";
    for (const std::string* text : {&card.MasterDocRegNum, &card.Residence, &card.ReplyDocRegNum}) {
      row += ",";
      row.AppendValue(*text);
    }
    row += ",";
    AppendSqlTimestampOrNull(row, card.ReplyDocReceiveDate);
    for (const std::string* text : {&card.OnApproval, &card.DocumentCodePage}) {
      row += ",";
      row.AppendValue(*text);
    }
    row += ")";
    VSQLString place("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (");
    place.AppendLong(folder);
    place += ",";
    place.AppendLong(document);
    place += ",0)";
    VSQLString protocol("INSERT INTO UserActivityProtocol (hUser,VURL,MsgText,EventDate,OperationID) VALUES(5,");
    std::string key = "P";
    key += std::to_string(folder) + "-D" + std::to_string(document);
    protocol.AppendValue(key);
    protocol += ",";
    protocol.AppendValue("Добавление документа: '" + card.DocumentName + "' в папке: '" +
                         folderNames[static_cast<size_t>(i)] + "'");
    protocol += ",'";
    AppendSqlDateTime(protocol);
    protocol += "',204)";
    try {
      {
        VDBTransaction tx(db);
        for (const VSQLString* sql : {&row, &place}) {
          VDBStatement st(tx.Connection());
          st.ExecDirect(*sql);
        }
        tx.Commit();
      }
      VDBStatement st(db.GetConnection());
      st.ExecDirect(protocol);
      return true;
    } catch (...) {
      return false;
    }
  }

  bool file;
  std::unique_ptr<PgScratchDatabase> pg;  // before the server: it outlives the program
  ServerProcess server;
  uint16_t port = 0;
  VDB db;
  std::vector<std::unique_ptr<WireClient>> clients;
  std::vector<int32_t> folders;
  std::vector<std::string> folderNames;
  std::atomic<int32_t> nextBare{-1};
};

// Items per second of `work` run by `threads` threads for `seconds`.
double Rate(int threads, double seconds, const std::function<bool(int, int64_t)>& work) {
  std::atomic<bool> go{false}, stop{false}, failed{false};
  std::atomic<int64_t> done{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      int64_t n = 0;
      while (!stop.load()) {
        if (!work(t, n++)) {
          failed = true;
          break;
        }
      }
      done += n;
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& thread : pool) thread.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) return -1;
  return static_cast<double>(done.load()) / elapsed;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string Load() {
  double load[3] = {};
  if (getloadavg(load, 3) < 1) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// Client 0 files `total` cards into its folder, one after another; the
// rate of each `slice` of them.
void Grow(Road& road, const std::string& db, int64_t total, int64_t slice) {
  constexpr double kGrowGoal = 0.8;
  std::vector<double> rates;
  for (int64_t done = 0; done < total;) {
    const int64_t end = std::min(total, done + slice);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t n = done; n < end; ++n)
      if (!road.Add(0, n)) road.Die("a card was refused; the server said:");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rates.push_back(static_cast<double>(end - done) / seconds);
    std::printf("%s, one folder, cards %lld to %lld: %.0f/s (load %s)\n", db.c_str(), static_cast<long long>(done),
                static_cast<long long>(end), rates.back(), Load().c_str());
    std::fflush(stdout);
    done = end;
  }
  const double ratio = rates.back() / rates.front();
  std::printf("%s, one folder grown to %lld cards: last slice %.0f/s, first %.0f/s, ratio %.2f (goal >= %.2f: %s)\n",
              db.c_str(), static_cast<long long>(total), rates.back(), rates.front(), ratio, kGrowGoal,
              ratio >= kGrowGoal ? "met" : "MISSED");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int rounds = 3;
  bool each = false;
  std::string only;  // "SQLite" or "PostgreSQL": that database alone
  int64_t grow = 0;  // one folder filled to this many cards instead
  int64_t slice = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::atof(arg.c_str() + 10);
    } else if (arg.rfind("--only=", 0) == 0) {
      only = arg.substr(7);
    } else if (arg.rfind("--grow=", 0) == 0) {
      grow = std::max(0LL, std::atoll(arg.c_str() + 7));
    } else if (arg.rfind("--slice=", 0) == 0) {
      slice = std::max(0LL, std::atoll(arg.c_str() + 8));
    } else if (arg == "--each") {
      each = true;
    } else if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(arg.c_str() + 9));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds=N] [--rounds=N] [--each] [--only=SQLite|PostgreSQL] [--grow=N [--slice=M]]\n",
                   argv[0]);
      return 1;
    }
  }
  // The baseline's database layer keeps its settings apart from the server's.
  TempDir settings;
  VRegistryStore::Instance().SetPath(settings.File("bench.reg"));
  const bool pg = HavePostgres();
  for (bool file : {true, false}) {
    if (!file && !pg) continue;
    const std::string db = file ? "SQLite" : "PostgreSQL";
    if (!only.empty() && only != db) continue;
    Road road(file);
    if (grow > 0) {
      Grow(road, db, grow, slice > 0 ? slice : std::max<int64_t>(1, grow / 10));
      continue;
    }
    std::map<std::string, std::vector<double>> rates;
    for (int round = 0; round < rounds; ++round) {
      for (int clients : {1, kMaxClients}) {
        const std::string n = std::to_string(clients);
        const double add = Rate(clients, seconds, [&](int i, int64_t k) { return road.Add(i, k); });
        if (add < 0) road.Die("a card was refused; the server said:");
        const double bare = Rate(clients, seconds, [&](int i, int64_t k) { return road.Insert(i, k); });
        if (bare < 0) road.Die("a bare row could not be written");
        rates["add/" + n].push_back(add);
        rates["bare/" + n].push_back(bare);
        if (each)
          std::printf("  %s round %d, %s: add %.0f/s, bare %.0f/s\n", db.c_str(), round + 1, n.c_str(),
                      rates["add/" + n].back(), rates["bare/" + n].back());
      }
    }
    for (int clients : {1, kMaxClients}) {
      const std::string n = std::to_string(clients);
      const double add = Median(rates["add/" + n]);
      const double bare = Median(rates["bare/" + n]);
      std::printf(
          "%s, %d client%s: cards added through the server %.0f/s, bare rows %.0f/s, ratio %.2f "
          "(goal >= %.2f: %s; medians of %d rounds of %.0f s; load %s)\n",
          db.c_str(), clients, clients == 1 ? "" : "s", add, bare, bare > 0 ? add / bare : 0.0, kGoal,
          bare > 0 && add / bare >= kGoal ? "met" : "MISSED", rounds, seconds, Load().c_str());
      std::fflush(stdout);
    }
  }
  VRegistryStore::Instance().SetPath("");
  return 0;
}
