// Document ingest through the real server program over loopback: 8 clients,
// each logged in on a connection of its own, add documents as fast as the
// server takes them, each a new card (command 204, into the folder
// "Документы") and then its first file of 100 KiB (command 212), on the
// SQLite file and, when the test cluster's environment is set
// (`eval "$(scripts/pg-cluster.sh start)"`), on PostgreSQL.
//
// The baseline, measured in the same run on the same disk and the same kind
// of database through the server's own database layer, is the durable work
// of one document without the server: a 100 KiB file written beside the
// stored ones, flushed and renamed, then one transaction of two inserted rows,
// by 8 threads. Each line gives documents per second, the ratio to the
// baseline and the goal.
//
// Usage: bench_ingest [seconds per measurement, default 5]. Needs the test
// support (configure with -DDKSRV_TESTS=ON as well).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LoadAverage.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "platform/VRegistryStore.h"
#include "support/DbTestEnv.h"
#include "support/DocumentFileClient.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "wire/VDocumentInfo.h"

namespace {

constexpr int kClients = 8;
constexpr size_t kFileSize = 100 * 1024;
constexpr uint32_t kBlock = 1u << 20;
constexpr int32_t kFolder = 2;  // "Документы"

// Runs `work(thread, stop)` on kClients threads for `seconds` and gives the
// number of documents they reported per second; -1 when one failed.
template <class Work>
double Rate(double seconds, Work work) {
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kClients; ++t)
    threads.emplace_back([&, t] {
      long mine = 0;
      if (!work(t, stop, mine)) failed = true;
      done += mine;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return failed ? -1 : static_cast<double>(done) / elapsed;
}

// The baseline: a flushed, renamed file and a committed transaction of two
// rows per document, on `db`, into files under `folder`.
double Baseline(VDB& db, const std::string& folder, const std::string& data, double seconds) {
  {
    VDBStatement(db.GetConnection()).ExecDirect("CREATE TABLE BenchCard (id INTEGER PRIMARY KEY, name VARCHAR(64))");
    VDBStatement(db.GetConnection())
        .ExecDirect("CREATE TABLE BenchFile (id INTEGER PRIMARY KEY, path VARCHAR(255), crc INTEGER)");
  }
  return Rate(seconds, [&](int t, std::atomic<bool>& stop, long& mine) {
    try {
      for (long n = 0; !stop; ++n) {
        const long id = t * 10000000L + n;
        const std::string path = folder + "/" + std::to_string(id) + ".bin";
        const std::string temp = path + ".part";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || ::fsync(fd) != 0)
          return false;
        ::close(fd);
        if (::rename(temp.c_str(), path.c_str()) != 0) return false;
        VDBTransaction tx(db);
        VSQLString card("INSERT INTO BenchCard (id, name) VALUES (");
        card.AppendLong(id);
        card += ", 'bench')";
        VDBStatement(tx.Connection()).ExecDirect(card);
        VSQLString file("INSERT INTO BenchFile (id, path, crc) VALUES (");
        file.AppendLong(id);
        file += ", ";
        file.AppendValue(path);
        file += ", 0)";
        VDBStatement(tx.Connection()).ExecDirect(file);
        tx.Commit();
        ++mine;
      }
      return true;
    } catch (...) {
      return false;
    }
  });
}

// The server's ingest: kClients sessions adding a card and its file in turn.
double Ingest(uint16_t port, const std::string& data, double seconds) {
  return Rate(seconds, [&](int t, std::atomic<bool>& stop, long& mine) {
    try {
      auto client = WireClient::ConnectTcp(port);
      if (!client->Login("Администратор", "").Ok()) return false;
      DocumentFileClient files(client->IO());
      for (long n = 0; !stop; ++n) {
        VDocumentInfo card;
        card.hDocument = VDocumentHandle(0);
        card.DocumentName = "Входящий " + std::to_string(t) + "-" + std::to_string(n);
        card.hParentFolder = VFolderHandle(kFolder);
        card.Created.year = 2024;
        card.Created.month = 3;
        card.Created.day = 5;
        card.Category = 3;  // no registration number
        client->SendCode(204);
        card.Put(client->IO());
        const WireClient::Reply added = client->ReadReply();
        if (!added.Ok()) {
          std::fprintf(stderr, "204: %d %s\n", added.code, added.text.c_str());
          return false;
        }
        VDocumentInfo stored;
        stored.Get(client->IO());
        // Names of their own: the allocator finds a free place for one name
        // only a few hundred times a day (a folder of two random letters
        // after the first), and that limit is no part of this measure.
        const std::string name = "scan-" + std::to_string(t) + "-" + std::to_string(n) + ".bin";
        const auto up = files.Upload(stored.hDocument.GetValue(), name, data, kBlock);
        if (!up.Ok()) {
          std::fprintf(stderr, "212: %d %s\n", up.code, up.text.c_str());
          return false;
        }
        ++mine;
      }
      return true;
    } catch (...) {
      return false;
    }
  });
}

void Report(const char* database, double ingest, double baseline, double goal) {
  std::printf("%-10s ingest %8.0f documents/s  baseline %8.0f/s  ratio %.2f  goal >= %.0f/s: %s  (load %s)\n", database,
              ingest, baseline, baseline > 0 ? ingest / baseline : 0.0, goal, ingest >= goal ? "met" : "MISSED",
              LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
  TempDir settings;
  VRegistryStore::Instance().SetPath(settings.File("bench.reg"));
  std::string data(kFileSize, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  int rc = 0;

  {  // SQLite
    ServerProcess server;
    const uint16_t port = ServerProcess::FreeTcpPort();
    server.SetDWORD("IP", "Port number", port);
    server.SetDWORD("IP", "Connection timeout", 0);
    if (!server.Start() || !server.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен."))) {
      std::fprintf(stderr, "the server did not start\n%s", server.Output().c_str());
      return 1;
    }
    const double ingest = Ingest(port, data, seconds);
    if (ingest < 0) std::fprintf(stderr, "%s\n", server.Output().c_str());
    server.Signal(SIGTERM);
    server.WaitForExit();
    TempDir bare;
    VDB db;
    if (!db.Connect(nullptr, nullptr, bare.File("bench.db").c_str(), false, 10)) return 1;
    const double baseline = Baseline(db, bare.Path(), data, seconds);
    db.Done();
    Report("SQLite", ingest, baseline, 1000);
    if (ingest < 0 || baseline < 0) rc = 1;
  }

  if (!HavePostgres()) {
    std::printf("PostgreSQL: not measured (no test cluster; eval \"$(scripts/pg-cluster.sh start)\" first)\n");
  } else {
    PgScratchDatabase pg;
    ServerProcess server;
    const uint16_t port = ServerProcess::FreeTcpPort();
    server.SetDWORD("IP", "Port number", port);
    server.SetDWORD("IP", "Connection timeout", 0);
    server.SetDWORD("SQL", "Use ODBC DSN", 1);
    server.SetString("SQL", "DB source name", pg.Dsn());
    server.SetString("SQL", "DB user name", PgEnv("DKSRV_PG_USER"));
    server.SetString("SQL", "DB user password", PgEnv("DKSRV_PG_PASSWORD"));
    server.SetString("SQL", "DB type", "PostgreSQL");
    if (!server.Start() || !server.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен."))) {
      std::fprintf(stderr, "the server did not start\n%s", server.Output().c_str());
      return 1;
    }
    const double ingest = Ingest(port, data, seconds);
    if (ingest < 0) std::fprintf(stderr, "%s\n", server.Output().c_str());
    const std::string folder = server.File("DOCBASE");
    VDB db;
    if (!db.Connect(PgEnv("DKSRV_PG_USER").c_str(), PgEnv("DKSRV_PG_PASSWORD").c_str(), pg.Dsn().c_str(), true, 10))
      return 1;
    server.Signal(SIGTERM);
    server.WaitForExit();
    const double baseline = Baseline(db, folder, data, seconds);
    db.Done();
    Report("PostgreSQL", ingest, baseline, 300);
    if (ingest < 0 || baseline < 0) rc = 1;
  }
  VRegistryStore::Instance().SetPath("");
  return rc;
}
