// Connection-test round trips per second over loopback: a client sends the
// ping command (a 4-byte code) and reads the 4-byte status, through the real
// dispatcher and session threads, with 1 and with 32 clients at once. Beside
// it, a bare TCP echo of the same sizes (4 bytes out, 4 bytes back, one
// thread per connection), the baseline the session's cost is measured
// against. The last lines give the session's rate as a ratio of the echo's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "BareEcho.h"
#include "BenchHost.h"
#include "BenchTempFolder.h"
#include "RateReporter.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "session/VIPConnectionDispatcher.h"
#include "net/VNetSocketIO.h"
#include "platform/VPaths.h"
#include "platform/VRegistryStore.h"
#include "platform/VSocket.h"
#include "platform/VSystemThread.h"
#include "base/VRegKey.h"
#include "base/VServerInfo.h"
#include "base/VThreadsController.h"
#include "commands/VCommandTable.h"
#include "session/VProcessObjects.h"
#include "session/VSessionHost.h"

namespace {

// The session road in this process: settings and the database in a
// temporary folder, the server's part and the TCP dispatcher.
struct SessionRoad {
  std::string folder;
  BenchHost host;
  uint16_t port = 0;

  SessionRoad() {
    folder = BenchTempFolder();
    VPaths::OverrideProgramDirectory(folder);
    VRegistryStore::Instance().SetPath(folder + "/registry.reg");
    VRegKey ip(std::string(kServerRegistryRoot) + "IP");
    ip.SetDWORD("Port number", 0);
    ip.SetDWORD("Connection timeout", 0);
    // The activity protocol receives each client's end.
    const std::string database = folder + "/main.db";
    host.objects.Start();
    VDB& db = host.objects.GetDatabase();
    if (db.Connect("", "", database.c_str(), false, 100)) {
      VDBStatement statement(db.GetConnection());
      statement.ExecDirect(
          "CREATE TABLE UserActivityProtocol (EventId INTEGER PRIMARY KEY AUTOINCREMENT, hUser INTEGER, "
          "VURL VARCHAR(255), MsgText TEXT, OperationID INTEGER, EventDate DATETIME)");
    }
    auto* dispatcher = new VIPConnectionDispatcher(std::string(kServerRegistryRoot) + "IP", host);
    dispatcher->SetLimits({100000, 100000});
    dispatcher->Start();
    while ((port = dispatcher->GetPort()) == 0) VSystemThread::SleepMs(5);
  }
};

SessionRoad& Road() {
  static SessionRoad* road = new SessionRoad;  // lives until the process ends
  return *road;
}

BareEcho& Echo() {
  static BareEcho* echo = new BareEcho;
  return *echo;
}

void BM_SessionPing(benchmark::State& state) {
  const uint16_t port = Road().port;
  VNetSocketIO client;
  client.Open("127.0.0.1", port, 0);
  int32_t status = 0;
  for (auto _ : state) {
    client.Put(int32_t{0});
    client.Get(status);
    if (status != 1) state.SkipWithError("ping failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareEcho(benchmark::State& state) {
  const uint16_t port = Echo().port;
  int client;
  VSocket::Create(client);
  VSocket::SetNoDelay(client);
  VSocket::Connect(client, 0x7F000001, port);
  int32_t code = 0, status = 0;
  uint32_t done;
  for (auto _ : state) {
    VSocket::SendAll(client, &code, sizeof code, done);
    VSocket::RecvAll(client, &status, sizeof status, done);
  }
  VSocket::Close(client);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SessionPing)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_BareEcho)->Threads(1)->Threads(32)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int threads : {1, 32})
    reporter.PrintRatio("session/bare round trips, " + std::to_string(threads) + " client(s)",
                        "BM_SessionPing/threads:" + std::to_string(threads),
                        "BM_BareEcho/threads:" + std::to_string(threads));
  benchmark::Shutdown();
  return 0;
}
