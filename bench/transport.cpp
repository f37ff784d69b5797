// Throughput of 1 MiB transfers over loopback: the typed stream over TCP and
// over the local pipe, plain and encrypted, beside a bare socket copy of the
// same bytes measured in the same run. Each iteration sends 1 MiB one way and
// waits for a 4-byte acknowledgement, for the transports and the bare copy alike.
//
//   bench_transport [--benchmark_filter=...]
// The encryption library is taken from the build's server folder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/VIOException.h"
#include "net/VNetPipeIO.h"
#include "net/VNetSocketIO.h"
#include "platform/VLocalPipe.h"
#include "platform/VPaths.h"
#include "platform/VSocket.h"

namespace {

constexpr uint32_t kBlock = 1024 * 1024;

// The bare copy's rate in this run; each transport reports its own rate as a
// share of it (counter "of_bare": 1.0 is as fast as the bare socket).
double g_bareBytesPerSecond = 0;

// Runs the timed loop and returns the bytes per second it reached.
template <class Body>
double Measure(benchmark::State& state, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
  return seconds > 0 ? static_cast<double>(state.iterations()) * kBlock / seconds : 0;
}

std::string Library() { return VPaths::ProgramDirectory() + "../server/libdkscram.so"; }

// Receives blocks and acknowledges each, until the connection ends.
void Receive(VNetIO& io) {
  std::vector<char> buffer(kBlock);
  try {
    for (;;) {
      io.Get(buffer.data(), kBlock);
      io.Put(int32_t{1});
    }
  } catch (const VIOException&) {
  }
}

struct Connection {
  std::unique_ptr<VNetIO> client;
  std::unique_ptr<VNetIO> server;
  std::thread receiver;
  std::string pipeName;

  ~Connection() {
    client.reset();  // ends the receiver
    if (receiver.joinable()) receiver.join();
    if (!pipeName.empty()) VLocalPipe::StopListening(pipeName);
  }
};

std::unique_ptr<Connection> Connect(bool pipe, bool encrypted) {
  auto connection = std::make_unique<Connection>();
  const int32_t want = encrypted ? 1 : 0;
  if (pipe) {
    connection->pipeName = "dkbench-" + std::to_string(::getpid());
    std::thread accept([&] {
      auto server = std::make_unique<VNetPipeIO>();
      server->SetEncryptionLibraryPath(Library());
      server->Create(connection->pipeName);
      server->AcceptEncryption(1);
      connection->server = std::move(server);
    });
    auto client = std::make_unique<VNetPipeIO>();
    client->SetEncryptionLibraryPath(Library());
    client->Open(connection->pipeName, want);
    accept.join();
    connection->client = std::move(client);
  } else {
    VNetSocketIO listening;
    listening.Create(0);
    std::thread accept([&] {
      int socket = -1;
      VSocketAddress peer;
      listening.Accept(&socket, &peer);
      auto server = std::make_unique<VNetSocketIO>();
      server->SetEncryptionLibraryPath(Library());
      server->SetTarget(listening, socket, peer);
      server->AcceptEncryption(1);
      connection->server = std::move(server);
    });
    auto client = std::make_unique<VNetSocketIO>();
    client->SetEncryptionLibraryPath(Library());
    client->Open("127.0.0.1", listening.GetLocalPort(), want);
    accept.join();
    connection->client = std::move(client);
  }
  connection->receiver = std::thread(Receive, std::ref(*connection->server));
  return connection;
}

void BM_Transport(benchmark::State& state, bool pipe, bool encrypted) {
  auto connection = Connect(pipe, encrypted);
  if (connection->client->IsEncrypted() != encrypted) {
    state.SkipWithError("the encryption library was not found beside the build's server");
    return;
  }
  std::vector<char> block(kBlock, 'x');
  int32_t ack = 0;
  const double rate = Measure(state, [&] {
    connection->client->Put(block.data(), kBlock);
    connection->client->Get(ack);
  });
  if (g_bareBytesPerSecond > 0) state.counters["of_bare"] = rate / g_bareBytesPerSecond;
}

// The baseline: the same bytes and acknowledgements over a bare TCP socket pair.
void BM_BareSocketCopy(benchmark::State& state) {
  int listening = -1, client = -1, server = -1;
  VSocket::Create(listening);
  VSocket::Bind(listening, 0);
  VSocket::Listen(listening, 5);
  uint16_t port = 0;
  VSocket::LocalPort(listening, port);
  VSocket::Create(client);
  VSocket::SetNoDelay(client);
  VSocket::Connect(client, 0x7F000001, port);
  VSocketAddress peer;
  VSocket::Accept(listening, server, peer);
  VSocket::SetNoDelay(server);
  std::thread receiver([server] {
    std::vector<char> buffer(kBlock);
    uint32_t done = 0;
    const int32_t one = 1;
    while (VSocket::RecvAll(server, buffer.data(), kBlock, done) == 0 && done == kBlock) {
      VSocket::SendAll(server, &one, sizeof one, done);
    }
  });
  std::vector<char> block(kBlock, 'x');
  int32_t ack = 0;
  uint32_t done = 0;
  g_bareBytesPerSecond = Measure(state, [&] {
    VSocket::SendAll(client, block.data(), kBlock, done);
    VSocket::RecvAll(client, &ack, sizeof ack, done);
  });
  VSocket::Shutdown(client);
  receiver.join();
  VSocket::Close(client);
  VSocket::Close(server);
  VSocket::Close(listening);
}

// The pipe directory of this run lives in a temporary folder.
struct PipeDirectory {
  PipeDirectory() {
    char pattern[] = "/tmp/dkbench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
      path = pattern;
      ::setenv("DKSRV_PIPE_DIR", pattern, 1);
    }
  }
  ~PipeDirectory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

BENCHMARK(BM_BareSocketCopy)->UseRealTime();
BENCHMARK_CAPTURE(BM_Transport, SocketPlain, false, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_Transport, SocketEncrypted, false, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_Transport, PipePlain, true, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_Transport, PipeEncrypted, true, true)->UseRealTime();

int main(int argc, char** argv) {
  PipeDirectory directory;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
