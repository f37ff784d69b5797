// Session opens as the server fills up: --sessions clients (10,000) connect
// to the real server program one after another over loopback, each opening
// its session with one ping, and stay connected. The accept pause
// ("Connection timeout") is 0 and the connection limits lie above the count,
// so the accept loop's own cost is what shows. Beside it, in this process, a
// bare accept loop that gives each connection a thread answering the ping,
// opened the same way --bare times (100): what an open costs at least.
//
// An open is the time from connect to the ping's answer. The last lines give
// the median open of the last 100 sessions as a ratio of the first 100's
// (goal: at most 1.2, the cost of an accept independent of the number of
// sessions), the first 100 beside the bare loop, the memory each session
// holds, and, once every client has closed, how long the server took to end
// their threads (goal: within a second), timed from the last close (closing
// 10,000 connections takes this process a while itself, shown beside). Each
// of --rounds rounds (3) starts the server anew; the medians are printed last.
//
// Needs the test support (configure with -DDKSRV_TESTS=ON as well) and about
// two open files per session in each process (ulimit -n).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BareEcho.h"
#include "LoadAverage.h"
#include "ProcStatus.h"
#include "platform/VSocket.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kEdge = 100;  // opens at each end that are compared
constexpr double kGoalLastToFirst = 1.2;
constexpr double kGoalThreadsGoneSeconds = 1.0;

long Arg(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atol(argv[i + 1]);
  return fallback;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double Ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The bare form (BareEcho): `opens` connections opened with one round trip
// each and kept until all are open. Milliseconds of each open.
std::vector<double> BareOpens(size_t opens) {
  static BareEcho* echo = new BareEcho;  // lives until the process ends
  std::vector<double> ms;
  std::vector<int> clients;
  for (size_t i = 0; i < opens; ++i) {
    const auto start = Clock::now();
    int client;
    VSocket::Create(client);
    VSocket::SetNoDelay(client);
    VSocket::Connect(client, 0x7F000001, echo->port);
    int32_t code = 0, status = 0;
    uint32_t done;
    VSocket::SendAll(client, &code, sizeof code, done);
    VSocket::RecvAll(client, &status, sizeof status, done);
    ms.push_back(Ms(start));
    clients.push_back(client);
  }
  for (int client : clients) VSocket::Close(client);
  return ms;
}

struct Round {
  double bare = 0, first = 0, last = 0, goneSeconds = -1, closingSeconds = 0, kbPerSession = 0;
  bool ok = false;
};

Round Fill(size_t sessions, size_t bareOpens) {
  Round round;
  round.bare = Median(BareOpens(bareOpens));
  ServerProcess server;
  const uint16_t port = ServerProcess::FreeTcpPort();
  server.SetDWORD("IP", "Port number", port);
  server.SetDWORD("IP", "Connection timeout", 0);
  server.SetDWORD("General", "Max online users count", static_cast<uint32_t>(sessions + 100));
  server.SetDWORD("General", "Max online users for connection", 0xFFFFFFFFu);  // none
  server.SetDWORD("Full Text Indexing", "Enable", 0);
  // The sessions stay without logging in for as long as the filling takes.
  server.SetDWORD("General", "Login timeout", 86400);
  if (!server.Start() || !server.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен."))) {
    std::fprintf(stderr, "the server did not start\n%s", server.Output().c_str());
    return round;
  }
  // One session opened and closed first: threads the server starts on first
  // use (not session threads) are then counted in the baseline, which the
  // session threads must come back to once their clients close.
  try {
    auto warmUp = WireClient::ConnectTcp(port);
    if (!warmUp->Ping().Ok()) throw std::runtime_error("no ping");
  } catch (const std::exception&) {
    std::fprintf(stderr, "the first session did not open\n");
    return round;
  }
  long threadsBefore = ProcStatus(server.Pid(), "Threads");
  for (auto steady = Clock::now(); Ms(steady) < 500;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long now = ProcStatus(server.Pid(), "Threads");
    if (now != threadsBefore) steady = Clock::now();
    threadsBefore = now;
  }
  const long rssBefore = ProcStatus(server.Pid(), "VmRSS");
  std::vector<double> ms;
  std::vector<std::unique_ptr<WireClient>> clients;
  clients.reserve(sessions);
  try {
    for (size_t i = 0; i < sessions; ++i) {
      const auto start = Clock::now();
      auto client = WireClient::ConnectTcp(port);
      if (!client->Ping().Ok()) throw std::runtime_error("no ping");
      ms.push_back(Ms(start));
      clients.push_back(std::move(client));
    }
  } catch (const std::exception&) {
    std::fprintf(stderr, "session %zu did not open\n", clients.size() + 1);
    return round;
  }
  round.kbPerSession =
      static_cast<double>(ProcStatus(server.Pid(), "VmRSS") - rssBefore) / static_cast<double>(sessions);
  const size_t edge = std::min(kEdge, ms.size());
  round.first = Median(std::vector<double>(ms.begin(), ms.begin() + static_cast<long>(edge)));
  round.last = Median(std::vector<double>(ms.end() - static_cast<long>(edge), ms.end()));
  // Every client closes; the server's threads should follow within a second
  // of the last close. Closing them all takes this process a while of its
  // own (shown beside), while the server already ends the first sessions.
  const auto closing = Clock::now();
  clients.clear();
  round.closingSeconds = Ms(closing) / 1000;
  const auto closed = Clock::now();
  while (ProcStatus(server.Pid(), "Threads") > threadsBefore && Ms(closed) < 60000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ProcStatus(server.Pid(), "Threads") <= threadsBefore) round.goneSeconds = Ms(closed) / 1000;
  server.Signal(SIGTERM);
  server.WaitForExit();
  round.ok = true;
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const auto sessions = static_cast<size_t>(std::max(2 * kEdge, static_cast<size_t>(Arg(argc, argv, "--sessions", 10000))));
  const auto bare = static_cast<size_t>(std::max(1L, Arg(argc, argv, "--bare", 100)));
  const long rounds = std::max(1L, Arg(argc, argv, "--rounds", 3));
  std::vector<double> bareMs, firstMs, lastMs, goneS, kb;
  for (long r = 0; r < rounds; ++r) {
    const Round round = Fill(sessions, bare);
    if (!round.ok) return 1;
    std::printf(
        "round %ld: open p50 bare %.3f ms, first %zu %.3f ms, last %zu %.3f ms; threads gone %.2f s after the "
        "last client closed (closing them took %.2f s); %.0f KB per session; load %s\n",
        r + 1, round.bare, kEdge, round.first, kEdge, round.last, round.goneSeconds, round.closingSeconds,
        round.kbPerSession, LoadAverage().c_str());
    bareMs.push_back(round.bare);
    firstMs.push_back(round.first);
    lastMs.push_back(round.last);
    goneS.push_back(round.goneSeconds < 0 ? 1e9 : round.goneSeconds);
    kb.push_back(round.kbPerSession);
  }
  const double ratio = Median(lastMs) / Median(firstMs);
  std::printf("%zu sessions, medians of %ld rounds:\n", sessions, rounds);
  std::printf("ratio last/first %zu opens: %.2f (goal <= %.2f: %s)\n", kEdge, ratio, kGoalLastToFirst,
              ratio <= kGoalLastToFirst ? "met" : "MISSED");
  std::printf("ratio first opens/bare opens: %.2f (the bare loop: %.3f ms an open)\n", Median(firstMs) / Median(bareMs),
              Median(bareMs));
  std::printf("threads gone after the last client closed: %.2f s (goal <= %.1f: %s)\n", Median(goneS),
              kGoalThreadsGoneSeconds, Median(goneS) <= kGoalThreadsGoneSeconds ? "met" : "MISSED");
  std::printf("memory per session: %.0f KB\n", Median(kb));
  std::printf("load %s\n", LoadAverage().c_str());
  return 0;
}
