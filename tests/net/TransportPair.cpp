#include "TransportPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <unistd.h>

#include "platform/VLocalPipe.h"
#include "platform/VSocket.h"
#include "support/TempDir.h"

namespace nettest {

namespace {

// Every test process gets a pipe directory of its own, removed at the end.
class PipeDirectoryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_directory = std::make_unique<TempDir>("dknet");
    ::setenv("DKSRV_PIPE_DIR", m_directory->Path().c_str(), 1);
  }
  void TearDown() override { m_directory.reset(); }

 private:
  std::unique_ptr<TempDir> m_directory;
};

[[maybe_unused]] ::testing::Environment* const g_pipeDirectory =
    ::testing::AddGlobalTestEnvironment(new PipeDirectoryEnvironment);

// Ends that take a connected descriptor as they are, without a handshake.
class AttachedSocket : public RawSocketIO {
 public:
  explicit AttachedSocket(int handle) {
    Adopt(handle);
    SetOpen(true);
  }
};
class AttachedPipe : public RawPipeIO {
 public:
  explicit AttachedPipe(int handle) {
    Adopt(handle);
    SetOpen(true);
  }
};

}  // namespace

std::unique_ptr<VNetIO> AcceptInto(VNetSocketIO& listening, const std::string& library) {
  auto server = std::make_unique<RawSocketIO>();
  server->SetEncryptionLibraryPath(library);
  int socket = -1;
  VSocketAddress peer;
  listening.Accept(&socket, &peer);
  server->SetTarget(listening, socket, peer);
  return server;
}

std::string RealLibrary() {
  return std::string(DKSRV_BINARY_DIR) + "/server/libdkscram.so";
}

std::string VariantLibrary(const char* variant) {
  return std::string(DKSCRAM_VARIANT_DIR) + "/" + variant + "/libdkscram.so";
}

std::string MissingLibrary() {
  return "/nonexistent/dkscram/libdkscram.so";
}

std::string UniquePipeName() {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\dktest-" + std::to_string(counter.fetch_add(1));
}

Background::Background(std::function<void()> body)
    : m_thread([this, body = std::move(body)] {
        try {
          body();
        } catch (...) {
          m_error = std::current_exception();
        }
      }) {}

Background::~Background() {
  if (m_thread.joinable()) m_thread.join();
}

void Background::Join() {
  if (m_thread.joinable()) m_thread.join();
  if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
}

PipeGuard::~PipeGuard() {
  if (!name.empty()) VLocalPipe::StopListening(name);
}

Outcome TryConnect(Kind kind, const PairOptions& options) {
  Outcome outcome;
  Pair& pair = outcome.pair;
  std::unique_ptr<VNetIO> client;
  auto runClient = [&](auto open) {
    try {
      open();
    } catch (const VIOException& e) {
      outcome.clientError = e;
      client.reset();
    }
  };
  auto runServer = [&](VNetIO& server) {
    try {
      server.AcceptEncryption(options.serverAllow);
    } catch (const VIOException& e) {
      outcome.serverError = e;
      pair.server.reset();
    }
  };
  if (kind == Kind::Socket) {
    VNetSocketIO listening;
    listening.Create(0);
    const uint16_t port = listening.GetLocalPort();
    Background server([&] {
      pair.server = AcceptInto(listening, options.serverLibrary);
      runServer(*pair.server);
    });
    auto io = std::make_unique<RawSocketIO>();
    io->SetEncryptionLibraryPath(options.clientLibrary);
    client = std::move(io);
    runClient([&] { static_cast<RawSocketIO&>(*client).Open("127.0.0.1", port, options.clientWant); });
    server.Join();
  } else {
    pair.pipe.name = UniquePipeName();
    // The pipe listens before the client looks for it, however late the
    // server's thread runs.
    EXPECT_EQ(VLocalPipe::Listen(pair.pipe.name), 0u);
    Background server([&] {
      auto io = std::make_unique<RawPipeIO>();
      io->SetEncryptionLibraryPath(options.serverLibrary);
      io->Create(pair.pipe.name);
      io->SetDestName();
      pair.server = std::move(io);
      runServer(*pair.server);
    });
    auto io = std::make_unique<RawPipeIO>();
    io->SetEncryptionLibraryPath(options.clientLibrary);
    client = std::move(io);
    runClient([&] { static_cast<RawPipeIO&>(*client).Open(pair.pipe.name, options.clientWant); });
    server.Join();
  }
  pair.client = std::move(client);
  return outcome;
}

Pair Connect(Kind kind, const PairOptions& options) {
  Outcome outcome = TryConnect(kind, options);
  if (outcome.clientError) throw *outcome.clientError;
  if (outcome.serverError) throw *outcome.serverError;
  return std::move(outcome.pair);
}

ManualPeer ConnectManually(Kind kind, const std::string& serverLibrary) {
  ManualPeer peer;
  if (kind == Kind::Socket) {
    VNetSocketIO listening;
    listening.Create(0);
    int handle = -1;
    EXPECT_EQ(VSocket::Create(handle), 0u);
    EXPECT_EQ(VSocket::Connect(handle, 0x7F000001, listening.GetLocalPort()), 0u);
    peer.raw = std::make_unique<AttachedSocket>(handle);
    peer.server = AcceptInto(listening, serverLibrary);
  } else {
    peer.pipe.name = UniquePipeName();
    EXPECT_EQ(VLocalPipe::Listen(peer.pipe.name), 0u);
    Background server([&] {
      auto io = std::make_unique<RawPipeIO>();
      io->SetEncryptionLibraryPath(serverLibrary);
      io->Create(peer.pipe.name);
      peer.server = std::move(io);
    });
    int handle = -1;
    EXPECT_EQ(VLocalPipe::Connect(peer.pipe.name, 3000, handle), 0u);
    server.Join();
    peer.raw = std::make_unique<AttachedPipe>(handle);
  }
  return peer;
}

uint32_t RawSend(VNetIO& io, const void* data, uint32_t length) {
  if (auto* socket = dynamic_cast<RawSocketIO*>(&io)) return socket->SendData(data, length);
  return dynamic_cast<RawPipeIO&>(io).SendData(data, length);
}

uint32_t RawRecv(VNetIO& io, void* buffer, uint32_t length) {
  if (auto* socket = dynamic_cast<RawSocketIO*>(&io)) return socket->RecvData(buffer, length);
  return dynamic_cast<RawPipeIO&>(io).RecvData(buffer, length);
}

VIOException Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const VIOException& e) {
    return e;
  }
  ADD_FAILURE() << "no VIOException";
  return VIOException(0, "", "");
}

}  // namespace nettest
