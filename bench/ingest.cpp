// Document ingest through the real server program over loopback: 8 clients,
// each logged in on a connection of its own, add documents as fast as the
// server takes them, each a new card (command 204, into the folder
// "Документы") and then its first file of 100 KiB (command 212), on the
// SQLite file and, when the test cluster's environment is set
// (`eval "$(scripts/pg-cluster.sh start)"`), on PostgreSQL.
//
// The baseline, measured in the same run on the same disk and the same kind
// of database through the server's own database layer, by 8 threads, is the
// durable work one document needs without the server, step for step what
// the server must make durable before each reply:
//   - the card: its row, its place and the protocol row committed (the
//     reply to 204 promises the card is stored);
//   - the file: 100 KiB written under a temporary name beside the stored
//     files, flushed, its move noted (a row committed, so a start after a
//     crash knows the file as this archive's), moved to its name without
//     replacing, and its folder flushed (the rows may name the file only
//     once its name is durable);
//   - the version: its row, the card's current version and the protocol row
//     committed in one transaction that drops the note (the reply to 212).
//
// After a second of ingest to warm the server up, each round measures the
// server, then the baseline; a database's line gives the ratio of the two
// (min / median / max over the rounds, each round's ratio from its own
// pair), the documents per second and the goal: the server at least 0.8 of
// the baseline. Each round's line also gives the time per step of a
// document (server: card, file; baseline: card, file, version).
//
// Then ingest and indexing of a mixed corpus (the real documents of the text
// tests' corpus, several times over) on the SQLite file: the 8 clients add
// each file as a new document (204, then 212) while the server's indexing
// thread, set for throughput ("Background sleep" 0, "Drop counter" 100000,
// its default preparing threads), extracts and indexes them; measured from
// the first card until every version is indexed or set aside. Once with the
// extraction helper as the server runs it (each file in a process of its
// own) and once with the helper of the road before (it answers every file
// itself: `dkextract --kept`, put in the server folder in its place), the
// two alternated. A process per file costs what the machine asks for a
// process: the same rounds read the corpus bare (BareReading) with a
// process per file and without; goal: the server's road within 1.15 of the
// road before plus that difference.
//
// Beside them, the helper's own price per job: the corpus read once through
// one helper as the indexing thread asks it (each file a job of its own) and
// once through a helper that answers every file itself (--kept), the
// processor time of each helper and everything it started, from its start
// to its end, per file; the difference, less what a bare fork of the same
// helper costs (--bare-forks: children that exit at once, forked where its
// jobs are), is what the helper adds to a job beyond the process itself.
//
// Usage: bench_ingest [seconds per measurement, default 5] [rounds, default
// 3] [SQLite, PostgreSQL or indexing: that measurement alone]. Needs the test
// support (configure with -DDKSRV_TESTS=ON as well).
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "LoadAverage.h"
#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "platform/VRegistryStore.h"
#include "support/DbTestEnv.h"
#include "support/DocumentFileClient.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "text/VExtractionHelpers.h"
#include "text/VTextExtractor.h"
#include "wire/VDocumentInfo.h"

namespace {

constexpr int kClients = 8;
constexpr size_t kFileSize = 100 * 1024;
constexpr uint32_t kBlock = 1u << 20;
constexpr int32_t kFolder = 2;  // "Документы"
constexpr double kGoal = 0.8;   // of the baseline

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

// Where the documents' time went: the summed time of each step of every
// document (nanoseconds) and the documents, over all threads.
struct Phases {
  std::atomic<long long> step[3] = {0, 0, 0};
  std::atomic<long> documents{0};
  using Clock = std::chrono::steady_clock;
  // Adds the time since `since` to step `n` and sets `since` to now.
  void Lap(int n, Clock::time_point& since) {
    const Clock::time_point now = Clock::now();
    step[n] += std::chrono::duration_cast<std::chrono::nanoseconds>(now - since).count();
    since = now;
  }
  // Milliseconds per document of step `n`.
  double Ms(int n) const {
    return documents > 0 ? static_cast<double>(step[n]) / 1e6 / static_cast<double>(documents) : 0;
  }
};

// The baseline's tables, made once on `db`.
void MakeBaselineTables(VDB& db) {
  for (const char* sql : {"CREATE TABLE BenchCard (id INTEGER PRIMARY KEY, name VARCHAR(64), version INTEGER)",
                          "CREATE TABLE BenchPlace (id INTEGER PRIMARY KEY, folder INTEGER)",
                          "CREATE TABLE BenchVersion (id INTEGER PRIMARY KEY, path VARCHAR(255), crc INTEGER)",
                          "CREATE TABLE BenchProtocol (text VARCHAR(255))",
                          "CREATE TABLE BenchNote (path VARCHAR(255))"})
    VDBStatement(db.GetConnection()).ExecDirect(sql);
}

// Runs `statements` (each an SQL text) in one committed transaction.
void Commit(VDB& db, std::initializer_list<std::string> statements) {
  VDBTransaction tx(db);
  for (const std::string& sql : statements) VDBStatement(tx.Connection()).ExecDirect(sql.c_str());
  tx.Commit();
}

// Flushes the folder `folder`; false when it cannot be.
bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Today's folder of stored files under `root` ("YYYYMMDD", local date, as
// the server names it), made when missing: the baseline's files go where the
// server's went, so the file system does the same work for both.
std::string DatedFolder(const std::string& root) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[16];
  std::strftime(name, sizeof name, "%Y%m%d", &local);
  const std::string folder = root + "/" + name;
  ::mkdir(folder.c_str(), 0755);
  return folder;
}

// The baseline: per document, the card's commit, the flushed file's move
// noted and done with its folder flushed, and the version's commit, on `db`, into
// files under `folder`. `round` keeps the keys of the rounds apart.
double Baseline(VDB& db, const std::string& folder, const std::string& data, double seconds, int round,
                Phases& phases) {
  return Rate(seconds, [&](int t, std::atomic<bool>& stop, long& mine) {
    try {
      for (long n = 0; !stop; ++n) {
        auto since = Phases::Clock::now();
        const std::string id = std::to_string((round * kClients + t) * 10000000L + n);
        Commit(db, {"INSERT INTO BenchCard (id, name, version) VALUES (" + id + ", 'bench', 0)",
                    "INSERT INTO BenchPlace (id, folder) VALUES (" + id + ", " + std::to_string(kFolder) + ")",
                    "INSERT INTO BenchProtocol (text) VALUES ('card " + id + "')"});
        phases.Lap(0, since);
        const std::string path = folder + "/" + id + ".bin";
        const std::string temp = path + ".part";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool written =
            ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!written) return false;
        Commit(db, {"INSERT INTO BenchNote (path) VALUES ('" + path + "')"});
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 ||
            !SyncFolder(folder))
          return false;
        phases.Lap(1, since);
        Commit(db, {"INSERT INTO BenchVersion (id, path, crc) VALUES (" + id + ", '" + path + "', 0)",
                    "UPDATE BenchCard SET version=1 WHERE id=" + id,
                    "INSERT INTO BenchProtocol (text) VALUES ('file " + id + "')",
                    "DELETE FROM BenchNote WHERE path='" + path + "'"});
        phases.Lap(2, since);
        ++phases.documents;
        ++mine;
      }
      return true;
    } catch (...) {
      return false;
    }
  });
}

// The server's ingest: kClients sessions adding a card and its file in turn.
double Ingest(uint16_t port, const std::string& data, double seconds, Phases& phases) {
  return Rate(seconds, [&](int t, std::atomic<bool>& stop, long& mine) {
    try {
      auto client = WireClient::ConnectTcp(port);
      if (!client->Login("Администратор", "").Ok()) return false;
      DocumentFileClient files(client->IO());
      for (long n = 0; !stop; ++n) {
        auto since = Phases::Clock::now();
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
        phases.Lap(0, since);
        // Names of their own: the allocator finds a free place for one name
        // only a few hundred times a day (a folder of two random letters
        // after the first), and that limit is no part of this measure.
        const std::string name = "scan-" + std::to_string(t) + "-" + std::to_string(n) + ".bin";
        const auto up = files.Upload(stored.hDocument.GetValue(), name, data, kBlock);
        if (!up.Ok()) {
          std::fprintf(stderr, "212: %d %s\n", up.code, up.text.c_str());
          return false;
        }
        phases.Lap(1, since);
        ++phases.documents;
        ++mine;
      }
      return true;
    } catch (...) {
      return false;
    }
  });
}

struct Round {
  double ingest = 0;
  double baseline = 0;
  double Ratio() const { return baseline > 0 ? ingest / baseline : 0; }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "min / median / max" of one figure of the rounds.
std::string Spread(const std::vector<Round>& rounds, double (*figure)(const Round&), const char* format) {
  std::vector<double> values;
  for (const Round& round : rounds) values.push_back(figure(round));
  std::sort(values.begin(), values.end());
  char text[128];
  const std::string f = std::string(format) + " / " + format + " / " + format;
  std::snprintf(text, sizeof text, f.c_str(), values.front(), Median(values), values.back());
  return text;
}

void Report(const char* database, const std::vector<Round>& rounds, double seconds) {
  std::vector<double> ratios;
  for (const Round& round : rounds) ratios.push_back(round.Ratio());
  const double median = Median(ratios);
  std::printf(
      "%-10s ingest / baseline (min / median / max of %zu rounds of %.0f s): %s (goal >= %.2f: %s); "
      "ingest %s documents/s, baseline %s/s  (load %s)\n",
      database, rounds.size(), seconds,
      Spread(
          rounds, [](const Round& r) { return r.Ratio(); }, "%.2f")
          .c_str(),
      kGoal, median >= kGoal ? "met" : "MISSED",
      Spread(
          rounds, [](const Round& r) { return r.ingest; }, "%.0f")
          .c_str(),
      Spread(
          rounds, [](const Round& r) { return r.baseline; }, "%.0f")
          .c_str(),
      LoadAverage().c_str());
  std::fflush(stdout);
}

// Rounds of the server's ingest on `port`, each followed by the baseline on
// `db` into today's folder under `folder`; empty when one failed (the server's output printed).
std::vector<Round> Measure(ServerProcess& server, uint16_t port, VDB& db, const std::string& folder,
                           const std::string& data, double seconds, int count) {
  std::vector<Round> rounds;
  MakeBaselineTables(db);
  // A second of ingest first, not measured: the server opens its database
  // connections as sessions need them (on PostgreSQL a pool of 5 grows while
  // callers wait), which a running server has done long before.
  Phases warmUp;
  if (Ingest(port, data, 1.0, warmUp) < 0) {
    std::fprintf(stderr, "%s\n", server.Output().c_str());
    return {};
  }
  for (int n = 0; n < count; ++n) {
    Round round;
    Phases onServer, bare;
    round.ingest = Ingest(port, data, seconds, onServer);
    if (round.ingest < 0) {
      std::fprintf(stderr, "%s\n", server.Output().c_str());
      return {};
    }
    round.baseline = Baseline(db, DatedFolder(folder), data, seconds, n, bare);
    if (round.baseline < 0) {
      std::fprintf(stderr, "the baseline failed\n");
      return {};
    }
    std::printf(
        "  round %d: ingest %.0f documents/s (ms per document and client: card %.2f, file %.2f), baseline %.0f/s "
        "(card %.2f, file %.2f, version %.2f), ratio %.2f  (load %s)\n",
        n + 1, round.ingest, onServer.Ms(0), onServer.Ms(1), round.baseline, bare.Ms(0), bare.Ms(1), bare.Ms(2),
        round.Ratio(), LoadAverage().c_str());
    std::fflush(stdout);
    rounds.push_back(round);
  }
  return rounds;
}

bool Start(ServerProcess& server, uint16_t port) {
  server.SetDWORD("IP", "Port number", port);
  server.SetDWORD("IP", "Connection timeout", 0);
  if (server.Start() && server.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен."))) return true;
  std::fprintf(stderr, "the server did not start\n%s", server.Output().c_str());
  return false;
}

// The files of the text tests' corpus, `copies` times over: name and bytes.
std::vector<std::pair<std::string, std::string>> MixedCorpus(int copies) {
  std::vector<std::pair<std::string, std::string>> files;
  const std::string corpus = std::string(DKSRV_SOURCE_DIR) + "/tests/text/corpus/";
  for (int copy = 0; copy < copies; ++copy)
    for (const char* kind : {"doc", "odt", "txt", "rtf", "html", "xml", "xls", "ppt", "eml"}) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(corpus + kind, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".ref.txt") == 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(std::to_string(copy) + "-" + name,
                           std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
      }
    }
  return files;
}

// One server of the road: its corpus added by kClients clients and indexed;
// the seconds from the first card to the last version out of the indexing
// queue, or -1 when something failed.
double IngestAndIndex(bool kept, const std::vector<std::pair<std::string, std::string>>& files) {
  ServerProcess server;
  if (kept) {
    // The road before: the helper answers every file itself.
    const std::string helper = server.File("dkextract");
    const std::string real = std::string(DKSRV_BINARY_DIR) + "/server/dkextract";
    std::filesystem::remove(helper);
    std::ofstream(helper) << "#!/bin/sh\nexec " << real << " \"$@\" --kept\n";
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  }
  server.SetDWORD("General", "Background sleep", 0);
  server.SetDWORD("Full Text Indexing", "Drop counter", 100000);
  const uint16_t port = ServerProcess::FreeTcpPort();
  if (!Start(server, port) ||
      !server.WaitForOutput(ServerProcess::Utf8("Служба полнотекстового индексирования подключена."))) {
    std::fprintf(stderr, "the server did not start\n%s", server.Output().c_str());
    return -1;
  }
  VDB db;
  if (!db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10)) return -1;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t)
    clients.emplace_back([&] {
      try {
        auto client = WireClient::ConnectTcp(port);
        if (!client->Login("Администратор", "").Ok()) {
          failed = true;
          return;
        }
        DocumentFileClient upload(client->IO());
        for (size_t n; (n = next++) < files.size();) {
          VDocumentInfo card;
          card.hDocument = VDocumentHandle(0);
          card.DocumentName = "Документ " + std::to_string(n);
          card.hParentFolder = VFolderHandle(kFolder);
          card.Created.year = 2024;
          card.Created.month = 3;
          card.Created.day = 5;
          card.Category = 3;
          client->SendCode(204);
          card.Put(client->IO());
          if (!client->ReadReply().Ok()) {
            failed = true;
            return;
          }
          VDocumentInfo stored;
          stored.Get(client->IO());
          if (!upload.Upload(stored.hDocument.GetValue(), files[n].first, files[n].second, kBlock).Ok()) {
            failed = true;
            return;
          }
        }
      } catch (...) {
        failed = true;
      }
    });
  for (std::thread& client : clients) client.join();
  const long total = static_cast<long>(files.size());
  bool done = false;
  for (int tries = 0; !failed && !done && tries < 60000; ++tries) {
    done = ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE Indexing IN (2, 3)") >= total;
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  db.Done();
  server.Signal(SIGTERM);
  server.WaitForExit();
  return failed || !done ? -1 : seconds;
}


// The bare cost of a process per file on this machine, in the same run: the
// corpus read by the text readers (VTextExtractor, no server, no helper, no
// confinement, no messages) in as many worker processes as the server has
// extraction helpers, once each file in the worker itself and once each in
// a process the worker forks for it and waits for. Seconds for the corpus,
// or -1.
double BareReading(const std::vector<std::pair<std::string, std::string>>& files, bool processPerFile) {
  TempDir folder;
  std::vector<std::pair<std::string, std::string>> paths;  // path, extension
  for (const auto& [name, bytes] : files) {
    const std::string path = folder.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    paths.emplace_back(path, std::filesystem::path(name).extension().string());
  }
  static const VTextExtractor* extractor = [] {
    auto* e = new VTextExtractor();
    e->LoadPlugins(false);
    return e;
  }();
  const unsigned processors = std::thread::hardware_concurrency();
  const size_t workers = processors > 1 ? processors - 1 : 1;
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (size_t w = 0; w < workers; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The worker reads the files from the disk: the corpus's bytes it
      // holds from the benchmark go, so that it is no bigger than a helper
      // (a process costs what its address space holds).
      for (const auto& file : files) {
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t from = (reinterpret_cast<uintptr_t>(file.second.data()) + page - 1) & ~(page - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(file.second.data()) + file.second.size()) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
      }
      for (size_t i = w; i < paths.size(); i += workers) {
        auto read = [&] {
          std::string text;
          extractor->GetDocumentText(paths[i].first, 0, text, paths[i].second);
        };
        if (!processPerFile) {
          read();
          continue;
        }
        const pid_t job = fork();
        if (job == 0) {
          read();
          _exit(0);
        }
        int status = 0;
        if (job < 0 || waitpid(job, &status, 0) != job) _exit(1);
      }
      _exit(0);
    }
    if (pid > 0) pids.push_back(pid);
  }
  bool ok = pids.size() == workers;
  for (const pid_t pid : pids) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok ? seconds : -1;
}

// The processor seconds of this process's ended children so far.
double ChildrenSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The helper program with `extra` arguments after the server's (a script
// in `folder` that runs the real one).
std::string HelperWith(const TempDir& folder, const std::string& name, const std::string& extra) {
  const std::string script = folder.File(name);
  std::ofstream(script) << "#!/bin/sh\nexec " << DKSRV_BINARY_DIR << "/server/dkextract \"$@\" " << extra << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  return script;
}

// The processor seconds of one helper of `program`, from its start to its
// end, and of everything it started: with `paths` read through it one after
// another (path, extension), or none when it only starts; -1 on a failure.
double HelperSeconds(const std::string& program, const std::string& serverFolder,
                     const std::vector<std::pair<std::string, std::string>>& paths) {
  const double before = ChildrenSeconds();
  {
    VExtractionHelpers helpers(program, serverFolder);
    if (paths.empty()) {
      std::string error;
      if (!helpers.Probe(error)) return -1;
    }
    std::unique_ptr<VExtractionHelper> helper;
    for (const auto& [path, extension] : paths) {
      VTextJob job;
      job.path = path;
      job.extension = extension;
      job.time = std::chrono::seconds(60);
      if (helpers.Extract(job, helper).cause != VExtractionHelpers::Cause::None) return -1;
    }
  }  // the helper is ended and waited for here
  return ChildrenSeconds() - before;
}

// What one helper adds to a job beyond a bare fork of itself, in
// milliseconds of processor time per file: [0] a job in all, beyond the
// same file read by a helper that reads it itself; [1] a bare fork of the
// helper; [2] the helper's own price, [0] less [1]. Empty on a failure.
std::vector<double> HelperPricePerJob(const std::vector<std::pair<std::string, std::string>>& files) {
  constexpr int kForks = 1000;
  TempDir folder;
  std::vector<std::pair<std::string, std::string>> paths;
  for (const auto& [name, bytes] : files) {
    const std::string path = folder.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    paths.emplace_back(path, std::filesystem::path(name).extension().string());
  }
  const std::string plain = HelperWith(folder, "plain", "");
  const double started = HelperSeconds(plain, folder.Path(), {});
  const double forked = HelperSeconds(HelperWith(folder, "forks", "--bare-forks " + std::to_string(kForks)),
                                      folder.Path(), {});
  const double jobs = HelperSeconds(plain, folder.Path(), paths);
  const double kept = HelperSeconds(HelperWith(folder, "kept", "--kept"), folder.Path(), paths);
  if (started < 0 || forked < 0 || jobs < 0 || kept < 0) return {};
  const double perJob = (jobs - kept) * 1000 / static_cast<double>(paths.size());
  const double bareFork = (forked - started) * 1000 / kForks;
  return {perJob, bareFork, perJob - bareFork};
}

void MeasureIngestAndIndexing(int count) {
  const std::vector<std::pair<std::string, std::string>> files = MixedCorpus(3);
  size_t bytes = 0;
  for (const auto& file : files) bytes += file.second.size();
  // A process per file is bought at the machine's price of a process: the
  // server's road is held to the road before plus what a process per file
  // costs bare (BareReading both ways) in the same round.
  std::vector<double> own, kept, extra, ratios, resolved, jobPrice, forkPrice, helperPrice;
  for (int n = 0; n < count; ++n) {
    const std::vector<double> price = HelperPricePerJob(files);
    if (price.empty()) {
      std::printf("indexing: a helper failed\n");
      return;
    }
    jobPrice.push_back(price[0]);
    forkPrice.push_back(price[1]);
    helperPrice.push_back(price[2]);
    std::printf("  round %d: a job costs %.2f ms of processor beyond the file read in place, a bare fork of the "
                "helper %.2f ms: the helper's own price %.2f ms a job  (load %s)\n",
                n + 1, price[0], price[1], price[2], LoadAverage().c_str());
    std::fflush(stdout);
    const double perJob = IngestAndIndex(false, files);
    const double before = IngestAndIndex(true, files);
    const double bareForked = BareReading(files, true);
    const double bareInPlace = BareReading(files, false);
    if (perJob < 0 || before < 0 || bareForked < 0 || bareInPlace < 0) {
      std::printf("indexing: a server or a bare reading failed\n");
      return;
    }
    const double processes = std::max(0.0, bareForked - bareInPlace);
    own.push_back(perJob);
    kept.push_back(before);
    extra.push_back(processes);
    ratios.push_back(perJob / before);
    resolved.push_back(perJob / (before + processes));
    std::printf("  round %d: a process of its own for each file %.2f s, the helper reading every file itself %.2f s "
                "(ratio %.2f); bare reading with a process per file %.2f s, in place %.2f s: a process per file "
                "costs %.2f s here; ratio to the road before plus that %.2f  (load %s)\n",
                n + 1, perJob, before, perJob / before, bareForked, bareInPlace, processes, resolved.back(),
                LoadAverage().c_str());
    std::fflush(stdout);
  }
  std::printf(
      "indexing   ingest and indexing of %zu files (%.1f MB), each in a process of its own / by the helper itself "
      "(min / median / max of %d rounds): %.2f / %.2f / %.2f; %.2f s against %.2f s (median); a process per file "
      "costs %.2f s bare on this machine (median); against the road before plus that: %.2f / %.2f / %.2f "
      "(goal <= 1.15: %s)\n",
      files.size(), static_cast<double>(bytes) / (1 << 20), count, *std::min_element(ratios.begin(), ratios.end()),
      Median(ratios), *std::max_element(ratios.begin(), ratios.end()), Median(own), Median(kept), Median(extra),
      *std::min_element(resolved.begin(), resolved.end()), Median(resolved),
      *std::max_element(resolved.begin(), resolved.end()), Median(resolved) <= 1.15 ? "met" : "MISSED");
  std::printf("indexing   the helper's own price per job beyond a bare fork of it (min / median / max of %d rounds, "
              "ms of processor): %.2f / %.2f / %.2f; a job %.2f ms beyond the file read in place, a bare fork "
              "%.2f ms (medians)\n",
              count, *std::min_element(helperPrice.begin(), helperPrice.end()), Median(helperPrice),
              *std::max_element(helperPrice.begin(), helperPrice.end()), Median(jobPrice), Median(forkPrice));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  TempDir settings;
  VRegistryStore::Instance().SetPath(settings.File("bench.reg"));
  std::string data(kFileSize, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);

  if (only.empty() ||
      only == "SQLite") {  // the baseline's database is a file of its own, its files beside the stored ones
    ServerProcess server;
    const uint16_t port = ServerProcess::FreeTcpPort();
    if (!Start(server, port)) return 1;
    TempDir bare;
    VDB db;
    if (!db.Connect(nullptr, nullptr, bare.File("bench.db").c_str(), false, 10)) return 1;
    const std::vector<Round> rounds = Measure(server, port, db, server.File("DOCBASE"), data, seconds, count);
    db.Done();
    server.Signal(SIGTERM);
    server.WaitForExit();
    if (rounds.empty()) return 1;
    Report("SQLite", rounds, seconds);
  }

  if (!only.empty() && only != "PostgreSQL") {
  } else if (!HavePostgres()) {
    std::printf("PostgreSQL: not measured (no test cluster; eval \"$(scripts/pg-cluster.sh start)\" first)\n");
  } else {  // the baseline's tables in the server's database, its files beside the stored ones
    PgScratchDatabase pg;
    ServerProcess server;
    const uint16_t port = ServerProcess::FreeTcpPort();
    server.SetDWORD("SQL", "Use ODBC DSN", 1);
    server.SetString("SQL", "DB source name", pg.Dsn());
    server.SetString("SQL", "DB user name", PgEnv("DKSRV_PG_USER"));
    server.SetString("SQL", "DB user password", PgEnv("DKSRV_PG_PASSWORD"));
    server.SetString("SQL", "DB type", "PostgreSQL");
    if (!Start(server, port)) return 1;
    VDB db;
    if (!db.Connect(PgEnv("DKSRV_PG_USER").c_str(), PgEnv("DKSRV_PG_PASSWORD").c_str(), pg.Dsn().c_str(), true, 10))
      return 1;
    const std::vector<Round> rounds = Measure(server, port, db, server.File("DOCBASE"), data, seconds, count);
    db.Done();
    server.Signal(SIGTERM);
    server.WaitForExit();
    if (rounds.empty()) return 1;
    Report("PostgreSQL", rounds, seconds);
  }
  if (only.empty() || only == "indexing") MeasureIngestAndIndexing(count);
  VRegistryStore::Instance().SetPath("");
  return 0;
}
