// A long run of mixed work through the real server program over loopback,
// on the SQLite file: --clients clients (default 50), each logged in as the
// Administrator on a connection of its own, work for --minutes minutes
// (default 30) as an office does, in rounds: a new card (204) in a folder of
// their own (a new folder, 104, every 100 cards), its file of 4 KiB of
// Russian text (212), an earlier document of theirs downloaded and compared
// byte for byte (203), its card read (202), the folder listed (201); every
// fifth round also a search for one of their documents by name (906, its
// page 904, the set released 905) and a task on the new document given,
// listed by its document and read (1002, 1003, 1004).
//
// Every --interval seconds (default 30) it prints the operations done in
// the interval, the server's resident memory and its anonymous part (VmRSS
// and RssAnon of /proc/<pid>/status), the documents stored so far and the
// load average; at the end the operations of the last interval over those
// of the first (goal >= 0.8), the resident memory after the first interval,
// a third, two thirds and the whole run, its growth per minute in each
// third, and whether it levelled off (the last third grew it by less than
// 5%), and the mean time of each kind of operation in the first and the
// last interval, which tells an operation whose cost grows with the archive.
// Every client stops by itself at the end of the run; a refused or wrong
// reply is counted and the first few are printed.
//
// Usage: bench_soak [--minutes=N] [--clients=N] [--interval=S]. Needs the
// test support (configure with -DDKSRV_TESTS=ON as well).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LoadAverage.h"
#include "cache/DocumentInFolderStruct.h"
#include "cache/VSimpleArray.h"
#include "platform/VRegistryStore.h"
#include "store/VSearchStruct.h"
#include "support/DocumentFileClient.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "wire/FolderStruct.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentInfo.h"
#include "wire/VFixedText.h"
#include "wire/VTaskInfo.h"
#include "wire/VTaskRequest.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoal = 0.8;
constexpr double kLevelledGrowth = 0.05;
constexpr int kCardsPerFolder = 100;
constexpr size_t kFileSize = 4096;
constexpr int32_t kDocuments = 2;  // "Документы": the clients' folders go below it

// The kinds of operation, each counted and timed apart.
enum Kind { kFolder, kCard, kUpload, kDownload, kReadCard, kList, kSearch, kTask, kKinds };
const char* const kKindNames[kKinds] = {"folder 104", "card 204",     "upload 212", "download 203",
                                        "card 202",   "listing 201", "search 906+904+905", "task 1002+1003+1004"};

// What the clients did, summed over all of them since the start.
struct Totals {
  std::array<std::atomic<long>, kKinds> count{};
  std::array<std::atomic<long long>, kKinds> nanoseconds{};
  std::atomic<long> errors{0};
  std::atomic<long> documents{0};
};

// The server's resident memory as /proc/<pid>/status splits it: all of it
// (VmRSS), its anonymous part (RssAnon: the heap, the thread stacks and
// every cache, the database's page caches among them) and the mapped files
// (RssFile: the program and its libraries).
struct Resident {
  long totalKiB = 0;
  long anonKiB = 0;
  long fileKiB = 0;
};

Resident ResidentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  Resident r;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) r.totalKiB = std::atol(line.c_str() + 6);
    if (line.rfind("RssAnon:", 0) == 0) r.anonKiB = std::atol(line.c_str() + 8);
    if (line.rfind("RssFile:", 0) == 0) r.fileKiB = std::atol(line.c_str() + 8);
  }
  return r;
}

// The allocator's per-thread arenas in /proc/<pid>/smaps: each is a
// 64 MiB reservation made of an anonymous writable part followed by an
// inaccessible rest (the main arena lives in [heap] and is not counted).
// Their resident size beside the heap a profiler finds in use tells how
// much of the anonymous memory is free space kept by the arenas.
struct Arenas {
  int count = 0;
  long residentKiB = 0;
};

Arenas ArenasOf(pid_t pid) {
  struct Mapping {
    unsigned long long begin = 0, end = 0;
    bool writable = false, inaccessible = false, anonymous = false;
    long rssKiB = 0;
  };
  std::vector<Mapping> maps;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long begin = 0, end = 0;
    char perms[8] = {};
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s%n", &begin, &end, perms, &consumed) == 3 &&
        line.find(':') > line.find(' ')) {
      Mapping m;
      m.begin = begin;
      m.end = end;
      m.writable = perms[0] == 'r' && perms[1] == 'w';
      m.inaccessible = std::strncmp(perms, "---", 3) == 0;
      m.anonymous = line.find_first_not_of(' ', static_cast<size_t>(consumed)) == std::string::npos;
      maps.push_back(m);
    } else if (line.rfind("Rss:", 0) == 0 && !maps.empty()) {
      maps.back().rssKiB = std::atol(line.c_str() + 4);
    }
  }
  constexpr unsigned long long kArena = 64ull << 20;
  Arenas arenas;
  for (size_t i = 0; i + 1 < maps.size(); ++i) {
    const Mapping& m = maps[i];
    const Mapping& rest = maps[i + 1];
    if (m.anonymous && m.writable && m.begin % kArena == 0 && rest.anonymous && rest.inaccessible &&
        rest.begin == m.end && rest.end - m.begin == kArena) {
      ++arenas.count;
      arenas.residentKiB += m.rssKiB;
    }
  }
  return arenas;
}

// One interval's figures, taken from the totals.
struct Sample {
  double seconds = 0;  // since the start
  std::array<long, kKinds> count{};
  std::array<long long, kKinds> nanoseconds{};
  long operations = 0;
  long errors = 0;
  long documents = 0;
  Resident memory;
  std::string load;
};

std::mutex printGuard;
std::atomic<int> errorsPrinted{0};

void Complain(int client, const char* what, int32_t code, const std::string& text = {}) {
  if (errorsPrinted.fetch_add(1) >= 20) return;
  std::scoped_lock lock(printGuard);
  std::fprintf(stderr, "client %d: %s failed: %d %s\n", client, what, code, ServerProcess::Utf8(text).c_str());
}

// The file of document `n` of client `client`: Russian words and its own
// numbers, so each is told apart byte for byte and the indexer has words.
std::string FileOf(int client, long n) {
  static const char* const words[] = {"договор", "поставка", "счёт",   "акт",     "приёмка", "бюджет",
                                      "отчёт",   "служебная", "записка", "приказ", "письмо",  "накладная"};
  std::string text;
  text.reserve(kFileSize);
  uint32_t x = static_cast<uint32_t>(client) * 2654435761u + static_cast<uint32_t>(n) * 40503u + 1;
  while (text.size() < kFileSize) {
    x = x * 1103515245u + 12345u;
    text += words[(x >> 16) % (sizeof words / sizeof *words)];
    text += (x & 7) == 0 ? ".\n" : " ";
    if ((x & 63) == 1) text += std::to_string(client) + "-" + std::to_string(n) + " ";
  }
  text.resize(kFileSize);
  return text;
}

std::string NameOf(int client, long n) {
  return "Входящий " + std::to_string(client) + "-" + std::to_string(n);
}

// One client's session and its documents so far.
class Client {
 public:
  Client(int id, uint16_t port, Totals& totals) : m_id(id), m_port(port), m_totals(totals), m_random(id) {}

  // Works in rounds until `end`; false when the connection broke.
  bool Run(Clock::time_point end) {
    try {
      m_client = WireClient::ConnectTcp(m_port);
      const auto login = m_client->Login("Администратор", "");
      if (!login.Ok()) {
        Complain(m_id, "login", login.code, login.text);
        ++m_totals.errors;
        return false;
      }
      for (long round = 0; Clock::now() < end; ++round) Round(round);
      m_client->Close();
      return true;
    } catch (const std::exception& e) {
      Complain(m_id, e.what(), 0);
      ++m_totals.errors;
      return false;
    }
  }

 private:
  struct Document {
    int32_t handle;
    long n;
  };

  // Runs `step` as one operation of `kind`: counted and timed; a false
  // result counts an error.
  template <class Step>
  void Time(Kind kind, Step step) {
    const auto start = Clock::now();
    const bool ok = step();
    m_totals.nanoseconds[kind] += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    ++m_totals.count[kind];
    if (!ok) ++m_totals.errors;
  }

  void Round(long round) {
    WireClient& c = *m_client;
    if (round % kCardsPerFolder == 0) Time(kFolder, [&] { return NewFolder(); });
    if (m_folder == 0) return;
    const long n = round;
    int32_t document = 0;
    Time(kCard, [&] { return (document = NewCard(n)) != 0; });
    if (document == 0) return;
    Time(kUpload, [&] {
      DocumentFileClient files(c.IO());
      const auto up = files.Upload(document, "письмо-" + std::to_string(n) + ".txt", FileOf(m_id, n), 1u << 16);
      if (!up.Ok()) Complain(m_id, "upload", up.code, up.text);
      return up.Ok();
    });
    m_documents.push_back({document, n});
    ++m_totals.documents;
    const Document earlier = m_documents[std::uniform_int_distribution<size_t>(0, m_documents.size() - 1)(m_random)];
    Time(kDownload, [&] {
      DocumentFileClient files(c.IO());
      std::string data;
      const auto down = files.Download(earlier.handle, 0, data);
      if (!down.Ok()) Complain(m_id, "download", down.code, down.text);
      if (down.Ok() && data != FileOf(m_id, earlier.n)) Complain(m_id, "download (other bytes)", 0);
      return down.Ok() && data == FileOf(m_id, earlier.n);
    });
    Time(kReadCard, [&] {
      c.SendCode(202);
      c.IO().Put(earlier.handle);
      c.IO().Put(int32_t{0});
      const auto reply = c.ReadReply();
      if (!reply.Ok()) {
        Complain(m_id, "card 202", reply.code, reply.text);
        return false;
      }
      VDocumentInfo card;
      return card.Get(c.IO()) == 0 && card.hDocument.GetValue() == earlier.handle;
    });
    Time(kList, [&] {
      c.SendCode(201);
      c.IO().Put(m_folder);
      VSimpleArray<DocumentInFolderStruct> listed;
      return listed.Get(c.IO()) == 0 && listed.GetSize() == m_inFolder;
    });
    if (round % 5 != 4) return;
    Time(kSearch, [&] { return Search(earlier); });
    Time(kTask, [&] { return Task(document); });
  }

  bool NewFolder() {
    WireClient& c = *m_client;
    c.SendCode(104);
    c.IO().Put(kDocuments);
    c.IO().PutString("Поступления " + std::to_string(m_id) + "-" + std::to_string(++m_folders));
    const auto reply = c.ReadReply();
    if (!reply.Ok()) {
      Complain(m_id, "folder 104", reply.code, reply.text);
      return false;
    }
    FolderStruct folder;
    c.IO().Get(folder);
    m_folder = folder.hFolder.GetValue();
    m_inFolder = 0;
    return true;
  }

  int32_t NewCard(long n) {
    WireClient& c = *m_client;
    VDocumentInfo card;
    card.hDocument = VDocumentHandle(0);
    card.DocumentName = NameOf(m_id, n);
    card.hParentFolder = VFolderHandle(m_folder);
    card.Created.year = 2026;
    card.Created.month = 12;
    card.Created.day = 15;
    card.Category = 3;  // no registration number
    card.ShortComment = "Письмо о поставке";
    c.SendCode(204);
    card.Put(c.IO());
    const auto reply = c.ReadReply();
    if (!reply.Ok()) {
      Complain(m_id, "card 204", reply.code, reply.text);
      return 0;
    }
    VDocumentInfo stored;
    stored.Get(c.IO());
    ++m_inFolder;
    return stored.hDocument.GetValue();
  }

  // Finds `earlier` by its exact name below "Документы", reads its page and
  // releases the set.
  bool Search(const Document& earlier) {
    WireClient& c = *m_client;
    VSearchStruct criteria;
    criteria.DocumentName = NameOf(m_id, earlier.n);
    criteria.SearchRoot = VFolderHandle(kDocuments);
    VByteBuffer buffer(1024);
    criteria.WriteTo(buffer);
    c.SendCode(906);
    c.IO().Put(static_cast<int32_t>(buffer.GetLength()));
    c.IO().Put(buffer.GetData(), static_cast<uint32_t>(buffer.GetLength()));
    auto reply = c.ReadReply();
    if (!reply.Ok()) {
      Complain(m_id, "search 906", reply.code, reply.text);
      return false;
    }
    int32_t key = 0, count = 0;
    c.IO().Get(key);
    c.IO().Get(count);
    bool ok = count == 1;
    if (!ok) Complain(m_id, "search 906 (hits)", count);
    if (count > 0) {
      c.SendCode(904);
      c.IO().Put(key);
      c.IO().Put(int32_t{0});
      c.IO().Put(count - 1);
      reply = c.ReadReply();
      if (!reply.Ok()) {
        Complain(m_id, "page 904", reply.code, reply.text);
        return false;
      }
      int32_t imageLength = 0;
      c.IO().Get(imageLength);
      if (imageLength < 0 || imageLength > (16 << 20)) return false;
      std::string image(static_cast<size_t>(imageLength), '\0');
      if (imageLength > 0) c.IO().Get(image.data(), static_cast<uint32_t>(imageLength));
      int32_t snippets = 0;
      c.IO().Get(snippets);
      for (int32_t i = 0; i < snippets; ++i) SkipText();
    }
    c.SendCode(905);
    c.IO().Put(key);
    reply = c.ReadReply();
    if (!reply.Ok()) Complain(m_id, "release 905", reply.code, reply.text);
    return ok && reply.Ok();
  }

  void SkipText() {
    int32_t length = 0;
    m_client->IO().Get(length);
    if (length < 0 || length > (16 << 20)) throw std::runtime_error("text length");
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0) m_client->IO().Get(text.data(), static_cast<uint32_t>(length));
  }

  // A task on `document` for the Administrator, then the tasks of that
  // document listed and the first read.
  bool Task(int32_t document) {
    WireClient& c = *m_client;
    const std::string link = "D" + std::to_string(document);
    VTaskInfo task;
    task.TaskCreated = {2026, 12, 15, 9, 0, 0, 0};
    task.TaskStartTime = {2026, 12, 16, 9, 0, 0, 0};
    task.hTaskExecutor = 5;
    task.TaskController = 5;
    task.TaskType = 3;
    task.TaskLink.Set(link.c_str());
    VFixedText::Set(task.TaskName, ("Рассмотреть " + link).c_str());
    VFixedText::Set(task.TaskDirective, "до пятницы");
    c.SendCode(1002);
    task.PutWithTexts(c.IO(), "Ответить на письмо", "");
    auto reply = c.ReadReply();
    if (!reply.Ok()) {
      Complain(m_id, "task 1002", reply.code, reply.text);
      return false;
    }
    VTaskRequest filter;
    filter.TaskLink.Set(link.c_str());
    c.SendCode(1003);
    c.IO().Put(filter);
    reply = c.ReadReply();
    if (!reply.Ok()) {
      Complain(m_id, "tasks 1003", reply.code, reply.text);
      return false;
    }
    int32_t count = 0;
    c.IO().Get(count);
    if (count < 0 || count > 100000) return false;
    std::vector<VTaskInfo> listed(static_cast<size_t>(count));
    for (VTaskInfo& t : listed) t.Get(c.IO());
    if (count != 1) {
      Complain(m_id, "tasks 1003 (count)", count);
      return false;
    }
    c.SendCode(1004);
    char key[64] = {};
    std::snprintf(key, sizeof key, "T%d", listed[0].hTask.GetValue());
    c.IO().Put(key, sizeof key);
    reply = c.ReadReply();
    if (!reply.Ok()) {
      Complain(m_id, "task 1004", reply.code, reply.text);
      return false;
    }
    VTaskInfo read;
    std::string text, report;
    return read.GetWithTexts(c.IO(), text, report) == 0 && text == "Ответить на письмо";
  }

  int m_id;
  uint16_t m_port;
  Totals& m_totals;
  std::mt19937 m_random;
  std::unique_ptr<WireClient> m_client;
  int32_t m_folder = 0;
  int m_folders = 0;
  int32_t m_inFolder = 0;
  std::vector<Document> m_documents;
};

Sample Take(const Totals& totals, Clock::time_point start, pid_t server) {
  Sample s;
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int k = 0; k < kKinds; ++k) {
    s.count[k] = totals.count[k];
    s.nanoseconds[k] = totals.nanoseconds[k];
    s.operations += s.count[k];
  }
  s.errors = totals.errors;
  s.documents = totals.documents;
  s.memory = ResidentOf(server);
  s.load = LoadAverage();
  return s;
}

// Mean milliseconds of an operation of `kind` between two samples.
double MeanMs(const Sample& from, const Sample& to, int kind) {
  const long n = to.count[kind] - from.count[kind];
  return n > 0 ? static_cast<double>(to.nanoseconds[kind] - from.nanoseconds[kind]) / 1e6 / static_cast<double>(n)
               : 0;
}

double Megabytes(long kib) { return static_cast<double>(kib) / 1024.0; }

// Growth of the resident memory between two samples.
double MegabytesPerMinute(const Sample& from, const Sample& to) {
  const double minutes = (to.seconds - from.seconds) / 60.0;
  return minutes > 0 ? Megabytes(to.memory.totalKiB - from.memory.totalKiB) / minutes : 0;
}

long Option(int argc, char** argv, const char* name, long fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::atol(argv[i] + prefix.size());
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--minutes=", 0) != 0 && arg.rfind("--clients=", 0) != 0 && arg.rfind("--interval=", 0) != 0) {
      std::fprintf(stderr, "usage: %s [--minutes=N] [--clients=N] [--interval=S]\n", argv[0]);
      return 1;
    }
  }
  const long minutes = std::max(1L, Option(argc, argv, "minutes", 30));
  const int clients = static_cast<int>(std::clamp(Option(argc, argv, "clients", 50), 1L, 500L));
  const long interval = std::max(1L, Option(argc, argv, "interval", 30));

  TempDir settings;
  VRegistryStore::Instance().SetPath(settings.File("bench.reg"));
  ServerProcess server;
  const uint16_t port = ServerProcess::FreeTcpPort();
  server.SetDWORD("IP", "Port number", port);
  server.SetDWORD("IP", "Connection timeout", 0);
  // Every client comes from 127.0.0.1: the sessions per host must admit them all.
  server.SetDWORD("General", "Max online users for connection", static_cast<uint32_t>(clients + 10));
  if (!server.Start() || !server.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен."))) {
    std::fprintf(stderr, "the server did not start\n%s", server.Output().c_str());
    return 1;
  }
  // The server inherits this environment, the allocator's settings with it.
  const char* arenaMax = std::getenv("MALLOC_ARENA_MAX");
  std::printf("%d clients, %ld minutes, SQLite, server pid %d, figures every %ld s, MALLOC_ARENA_MAX %s\n", clients,
              minutes, static_cast<int>(server.Pid()), interval, arenaMax != nullptr ? arenaMax : "unset");
  std::printf("%8s %10s %8s %9s %9s %10s %7s  %s\n", "time s", "operations", "per s", "RSS MB", "anon MB",
              "documents", "errors", "load");
  std::fflush(stdout);

  Totals totals;
  const auto start = Clock::now();
  const auto end = start + std::chrono::minutes(minutes);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      Client client(i, port, totals);
      client.Run(end);
    });

  std::vector<Sample> samples{Take(totals, start, server.Pid())};
  for (long n = 1; Clock::now() < end; ++n) {
    const auto at = start + std::chrono::seconds(n * interval);
    std::this_thread::sleep_until(std::min(at, end));
    samples.push_back(Take(totals, start, server.Pid()));
    const Sample& a = samples[samples.size() - 2];
    const Sample& b = samples.back();
    std::printf("%8.0f %10ld %8.0f %9.1f %9.1f %10ld %7ld  %s\n", b.seconds, b.operations - a.operations,
                static_cast<double>(b.operations - a.operations) / (b.seconds - a.seconds), Megabytes(b.memory.totalKiB),
                Megabytes(b.memory.anonKiB), b.documents, b.errors, b.load.c_str());
    std::fflush(stdout);
  }
  for (std::thread& thread : threads) thread.join();

  // The first and the last whole interval (a short last one is left out).
  size_t last = samples.size() - 1;
  if (last > 1 && samples[last].seconds - samples[last - 1].seconds < 0.9 * static_cast<double>(interval)) --last;
  const Sample& f0 = samples[0];
  const Sample& f1 = samples[1];
  const Sample& l0 = samples[last - 1];
  const Sample& l1 = samples[last];
  const double first = static_cast<double>(f1.operations - f0.operations) / (f1.seconds - f0.seconds);
  const double lastRate = static_cast<double>(l1.operations - l0.operations) / (l1.seconds - l0.seconds);
  const double ratio = first > 0 ? lastRate / first : 0;
  std::printf("\nper kind, mean ms in the first and the last interval (count first / last):\n");
  for (int k = 0; k < kKinds; ++k)
    std::printf("  %-20s %8.2f %8.2f   (%ld / %ld)\n", kKindNames[k], MeanMs(f0, f1, k), MeanMs(l0, l1, k),
                f1.count[k] - f0.count[k], l1.count[k] - l0.count[k]);
  std::printf("operations per second, last interval / first: %.0f / %.0f = %.2f (goal >= %.2f: %s)\n", lastRate,
              first, ratio, kGoal, ratio >= kGoal ? "met" : "MISSED");
  // Memory that levels off stops growing once the caches are full: the
  // growth of the last third of the run must stay under kLevelledGrowth;
  // the growth per minute of each third shows the curve flattening.
  const Sample& third = samples[std::max<size_t>(1, last / 3)];
  const Sample& twoThirds = samples[std::max<size_t>(1, (2 * last) / 3)];
  const double lastThird = twoThirds.memory.totalKiB > 0 ? static_cast<double>(l1.memory.totalKiB - twoThirds.memory.totalKiB) /
                                                               static_cast<double>(twoThirds.memory.totalKiB)
                                                         : 0;
  std::printf("resident memory (anonymous part): first interval %.1f (%.1f) MB, a third in %.1f (%.1f), two thirds %.1f "
              "(%.1f), end %.1f (%.1f)\n",
              Megabytes(f1.memory.totalKiB), Megabytes(f1.memory.anonKiB), Megabytes(third.memory.totalKiB),
              Megabytes(third.memory.anonKiB), Megabytes(twoThirds.memory.totalKiB), Megabytes(twoThirds.memory.anonKiB),
              Megabytes(l1.memory.totalKiB), Megabytes(l1.memory.anonKiB));
  std::printf("resident memory growth, MB a minute: first third %.2f, middle third %.2f, last third %.2f\n",
              MegabytesPerMinute(f0, third), MegabytesPerMinute(third, twoThirds), MegabytesPerMinute(twoThirds, l1));
  std::printf("last third grew resident memory by %.1f%% (goal < %.0f%%: %s)\n", 100.0 * lastThird,
              100.0 * kLevelledGrowth, lastThird < kLevelledGrowth ? "levelled off" : "STILL GROWING");
  const Arenas arenas = ArenasOf(server.Pid());
  std::printf("allocator arenas of threads: %d, resident %.1f MB of the %.1f MB anonymous\n", arenas.count,
              Megabytes(arenas.residentKiB), Megabytes(ResidentOf(server.Pid()).anonKiB));
  std::printf("documents %ld, errors %ld, load %s\n", l1.documents, l1.errors, LoadAverage().c_str());
  std::fflush(stdout);
  server.Signal(SIGTERM);
  const int exit = server.WaitForExit();
  VRegistryStore::Instance().SetPath("");
  return totals.errors == 0 && exit == 0 ? 0 : 1;
}
