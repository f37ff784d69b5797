// Upload rounds per second over loopback: the typed stream through each
// transport against a bare socket copy of the same bytes, for four cases:
//
//   TCP/plain, TCP/encrypted     VNetSocketIO  against a bare TCP socket pair
//   Pipe/plain, Pipe/encrypted   VNetPipeIO    against a bare Unix socket pair
//
// One round is the session's upload framing: the client sends the command
// code and the block size (two 32-bit values) and a 1 MiB block; the receiver
// reads the code, the size and the block in 64 KiB pieces, as the session
// does, and answers with a 32-bit status. The bare copy moves the same bytes
// with send() and recv() on a socket of the same kind, nothing of the
// server's in between: the 8-byte header and the block out, the status back.
// The encrypted cases keep a plain bare copy as their baseline, so their
// ratio is the price of the encryption as well as of the stream.
//
// Every case runs its own baseline beside it, three times each in random
// order (unless --benchmark_repetitions says otherwise), and ends with a ratio
// line of the medians.
//
//   bench_transport [--benchmark_filter=...]
// The encryption library is taken from the build's server folder.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RateReporter.h"
#include "net/VIOException.h"
#include "net/VNetPipeIO.h"
#include "net/VNetSocketIO.h"
#include "platform/VLocalPipe.h"
#include "platform/VPaths.h"

namespace {

constexpr uint32_t kBlock = 1024 * 1024;
constexpr uint32_t kPiece = 64 * 1024;  // the session's read size
constexpr int32_t kUploadCode = 3;

std::string Library() {
  return VPaths::ProgramDirectory() + "../server/libdkscram.so";
}

// --- The typed stream --------------------------------------------------------

// The session's side of an upload, until the connection ends.
void ServeUploads(VNetIO& io) {
  std::vector<char> piece(kPiece);
  try {
    for (;;) {
      int32_t code = 0;
      uint32_t size = 0;
      io.Get(code);
      io.Get(size);
      for (uint32_t left = size; left > 0;) {
        const uint32_t n = left < kPiece ? left : kPiece;
        io.Get(piece.data(), n);
        left -= n;
      }
      io.Put(int32_t{0});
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
    // The name is used again after the last connection stopped it.
    VLocalPipe::Listen(connection->pipeName);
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
  connection->receiver = std::thread(ServeUploads, std::ref(*connection->server));
  return connection;
}

void BM_Typed(benchmark::State& state, bool pipe, bool encrypted) {
  auto connection = Connect(pipe, encrypted);
  VNetIO& client = *connection->client;
  if (client.IsEncrypted() != encrypted) {
    state.SkipWithError("the encryption library was not found beside the build's server");
    return;
  }
  std::vector<char> block(kBlock, 'x');
  int32_t status = -1;
  for (auto _ : state) {
    client.Put(kUploadCode);
    client.Put(kBlock);
    client.Put(block.data(), kBlock);
    client.Get(status);
  }
  if (status != 0) state.SkipWithError("the upload failed");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// --- The bare copy -----------------------------------------------------------

bool SendAll(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool RecvAll(int fd, void* buffer, size_t length) {
  char* bytes = static_cast<char*>(buffer);
  while (length > 0) {
    const ssize_t n = ::recv(fd, bytes, length, 0);
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// A connected pair of sockets: TCP over loopback (no-delay on both ends, as
// the transports run) or a Unix stream socket pair. -1s when it fails.
void BareSocketPair(bool unixSocket, int ends[2]) {
  ends[0] = ends[1] = -1;
  if (unixSocket) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) ends[0] = ends[1] = -1;
    return;
  }
  const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listening, 1) == 0 &&
      ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    ends[0] = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(ends[0], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      ends[1] = ::accept(listening, nullptr, nullptr);
    const int one = 1;
    for (int i = 0; i < 2; ++i) ::setsockopt(ends[i], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ::close(listening);
}

void BM_Bare(benchmark::State& state, bool unixSocket) {
  int ends[2];
  BareSocketPair(unixSocket, ends);
  if (ends[0] < 0 || ends[1] < 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  const int client = ends[0], server = ends[1];
  std::thread receiver([server] {
    std::vector<char> buffer(kBlock);
    uint32_t header[2];
    const int32_t status = 0;
    while (RecvAll(server, header, sizeof header) && header[1] <= kBlock && RecvAll(server, buffer.data(), header[1]) &&
           SendAll(server, &status, sizeof status)) {
    }
  });
  std::vector<char> block(kBlock, 'x');
  const uint32_t header[2] = {static_cast<uint32_t>(kUploadCode), kBlock};
  int32_t status = -1;
  for (auto _ : state) {
    SendAll(client, header, sizeof header);
    SendAll(client, block.data(), kBlock);
    RecvAll(client, &status, sizeof status);
  }
  ::shutdown(client, SHUT_RDWR);
  receiver.join();
  ::close(client);
  ::close(server);
  if (status != 0) state.SkipWithError("the copy failed");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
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

int main(int argc, char** argv) {
  PipeDirectory directory;
  const struct {
    const char* Name;
    bool Pipe, Encrypted;
  } cases[] = {{"TCP/plain", false, false},
               {"TCP/encrypted", false, true},
               {"Pipe/plain", true, false},
               {"Pipe/encrypted", true, true}};
  for (const auto& c : cases) {
    benchmark::RegisterBenchmark((std::string(c.Name) + "/typed").c_str(), BM_Typed, c.Pipe, c.Encrypted)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string(c.Name) + "/bare").c_str(), BM_Bare, c.Pipe)->UseRealTime();
  }
  RateReporter reporter;
  if (!reporter.RunRepeated(argc, argv, 3)) return 1;
  for (const auto& c : cases)
    reporter.PrintRatio(std::string(c.Name) + ", typed stream against bare socket copy", std::string(c.Name) + "/typed",
                        std::string(c.Name) + "/bare");
  benchmark::Shutdown();
  return 0;
}
