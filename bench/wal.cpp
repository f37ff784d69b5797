// The SQLite write-ahead journal under writes that never pause: 8 writing
// clients, each committing one document's rows after another (a card row of
// about 1 KB, a version row and a protocol row per transaction), for a
// given time, through the database layer. Two archives run side by side,
// in alternating slices so that the machine's load weighs on both alike:
//
//   bounded  the server as it runs: the background checkpointer starts
//            the journal over once it passes its bound;
//   bare     the same work with the bound lifted (passive copies only, as
//            before the bound existed).
//
// Printed: the journal's largest and last size on each side (sampled every
// 100 ms), the bound, and the committed transactions per second of each,
// with the bounded rate as a ratio of the bare one (goal: at least 0.90),
// and the machine's load averages.
//
//   build/bench/bench_wal [seconds per side, default 600] [slice seconds, default 30]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "LoadAverage.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "platform/FileUtils.h"
#include "platform/VRegistryStore.h"

namespace {

constexpr int kClients = 8;
using Clock = std::chrono::steady_clock;

struct Side {
  const char* name;
  std::string file;
  VDB db = VDB();
  uint64_t maxWal = 0;
  uint64_t lastWal = 0;
  long committed = 0;
  long failed = 0;
  double seconds = 0;
};

void Exec(VDB& db, const char* sql) {
  VDBStatement st(db.GetConnection());
  st.ExecDirect(sql);
}

uint64_t WalSize(const Side& side) {
  uint64_t size = 0;
  return GetFileSize((side.file + "-wal").c_str(), size) ? size : 0;
}

// One row: `head` + id, then two texts, each a bound value.
void Insert(VDBTransaction& tx, const char* head, long id, const std::string& first, const std::string& second) {
  VSQLString sql(head);
  sql.AppendLong(id);
  sql += ",";
  sql.AppendValue(first);
  sql += ",";
  sql.AppendValue(second);
  sql += ")";
  VDBStatement(tx.Connection()).ExecDirect(sql);
}

// One slice: kClients writers on `side` for `seconds`, the journal sampled.
void RunSlice(Side& side, double seconds, std::atomic<long>& nextId) {
  std::atomic<bool> stop{false};
  std::atomic<long> committed{0}, failed{0};
  const std::string card(1000, 'k');
  std::vector<std::thread> writers;
  for (int c = 0; c < kClients; ++c) {
    writers.emplace_back([&] {
      while (!stop) {
        const long id = ++nextId;
        try {
          VDBTransaction tx(side.db);
          Insert(tx, "INSERT INTO doc (id, name, card) VALUES (", id, "scan " + std::to_string(id) + ".pdf", card);
          Insert(tx, "INSERT INTO ver (doc, path, n) VALUES (", id, "20240131\\scan.1.pdf", "1");
          Insert(tx, "INSERT INTO protocol (doc, text, kind) VALUES (", id, "Добавление документа", "204");
          tx.Commit();
          ++committed;
        } catch (const MyDBException&) {
          ++failed;
        }
      }
    });
  }
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    side.lastWal = WalSize(side);
    side.maxWal = std::max(side.maxWal, side.lastWal);
  }
  stop = true;
  for (auto& w : writers) w.join();
  side.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  side.committed += committed;
  side.failed += failed;
  side.lastWal = WalSize(side);
  side.maxWal = std::max(side.maxWal, side.lastWal);
}

std::string Mb(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const double total = argc > 1 ? std::atof(argv[1]) : 600;
  const double slice = argc > 2 ? std::atof(argv[2]) : 30;
  char folder[] = "/tmp/bench_wal_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  VRegistryStore::Instance().SetPath(std::string(folder) + "/registry.reg");

  Side bounded{"bounded", std::string(folder) + "/bounded.db"};
  Side bare{"bare", std::string(folder) + "/bare.db"};
  bare.db.GetCheckpointer().SetWalLimit(std::numeric_limits<uint64_t>::max());
  for (Side* side : {&bounded, &bare}) {
    if (!side->db.Connect(nullptr, nullptr, side->file.c_str(), false, 100)) {
      std::fprintf(stderr, "cannot open %s\n", side->file.c_str());
      return 1;
    }
    Exec(side->db, "CREATE TABLE doc (id INTEGER PRIMARY KEY, name VARCHAR(255), card VARCHAR(2000))");
    Exec(side->db, "CREATE TABLE ver (doc INTEGER, path VARCHAR(255), n VARCHAR(10))");
    Exec(side->db, "CREATE TABLE protocol (doc INTEGER, text VARCHAR(255), kind VARCHAR(10))");
  }

  std::printf("%d writing clients, %.0f s per side in slices of %.0f s; load at start %s\n", kClients, total, slice,
              LoadAverage().c_str());
  std::atomic<long> ids{0};
  for (double done = 0; done < total; done += slice) {
    const double now = std::min(slice, total - done);
    RunSlice(bounded, now, ids);
    RunSlice(bare, now, ids);
    std::printf("  %4.0f s: bounded journal %s (largest %s), bare %s (largest %s); load %s\n", done + now,
                Mb(bounded.lastWal).c_str(), Mb(bounded.maxWal).c_str(), Mb(bare.lastWal).c_str(),
                Mb(bare.maxWal).c_str(), LoadAverage().c_str());
    std::fflush(stdout);
  }
  const double boundedRate = bounded.committed / bounded.seconds;
  const double bareRate = bare.committed / bare.seconds;
  for (const Side* side : {&bounded, &bare}) {
    uint64_t dbSize = 0;
    GetFileSize(side->file.c_str(), dbSize);
    std::printf("%-8s %8.0f transactions/s, %ld failed; journal largest %s, last %s; database %s; restarts %ld\n",
                side->name, side->committed / side->seconds, side->failed, Mb(side->maxWal).c_str(),
                Mb(side->lastWal).c_str(), Mb(dbSize).c_str(), side->db.GetCheckpointer().GetTruncationCount());
  }
  std::printf("journal bound %s (the checkpointer's limit; the file may pass it by what is written while one "
              "restart waits)\n",
              Mb(VDBCheckpointer::kWalLimitBytes).c_str());
  std::printf("ingest rate bounded/bare: %.3f (goal >= 0.90); load at end %s\n", boundedRate / bareRate,
              LoadAverage().c_str());
  bounded.db.Done();
  bare.db.Done();
  std::filesystem::remove_all(folder);
  return 0;
}
