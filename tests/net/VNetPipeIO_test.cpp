// The local-pipe transport's own steps: where the pipe lives, the peer's user
// name, clients in turn, and the codes and messages of its failures.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <pwd.h>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "TransportPair.h"
#include "net/VIOException.h"
#include "net/VNetPipeIO.h"
#include "platform/VLocalPipe.h"
#include "platform/VPaths.h"
#include "support/WaitFor.h"

using namespace nettest;

namespace {

// A server side takes one client on the pipe `name`, which a client opens.
void ExpectOneClientServed(const std::string& name) {
  Background server([&] {
    VNetPipeIO io;
    io.Create(name);
    io.AcceptEncryption(0);
  });
  VNetPipeIO client;
  EXPECT_EQ(client.Open(name, 0), 0u);
  server.Join();
}

TEST(VNetPipeIOTest, ClosedTransportRefusesEveryStep) {
  VNetPipeIO io;
  char byte = 0;
  int32_t flag = 0;
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"VNetPipeIO::Send(): Pipe not opened", [&] { io.Send(&byte, 1); }},
      {"VNetPipeIO::Recv(): Pipe not opened", [&] { io.Recv(&byte, 1); }},
      {"VNetPipeIO::CheckData(): Pipe not opened", [&] { io.CheckData(&flag); }},
      {"VNetPipeIO::SetDestName(): Pipe not opened", [&] { io.SetDestName(); }},
      {"VNetPipeIO::Disconnect(): Pipe not opened", [&] { io.Disconnect(); }},
      {"VNetPipeIO::Close(): Pipe not opened", [&] { io.Close(); }},
  };
  for (const auto& [message, call] : cases) {
    SCOPED_TRACE(message);
    const VIOException e = Raised(call);
    EXPECT_EQ(e.GetCode(), VIOERR_PIPE_NOT_OPENED);
    EXPECT_EQ(e.GetErrorText(), message);
  }
}

TEST(VNetPipeIOTest, PipeNamesStayInsideThePipeDirectory) {
  const std::string directory = VPaths::PipeDirectory();
  EXPECT_EQ(VLocalPipe::PathForName("\\\\.\\pipe\\VelkorDocArchive"), directory + "VelkorDocArchive");
  EXPECT_EQ(VLocalPipe::PathForName("Plain"), directory + "Plain");
  EXPECT_EQ(VLocalPipe::PathForName("\\\\.\\pipe\\..\\..\\etc/passwd"), directory + "passwd");
  EXPECT_EQ(VLocalPipe::PathForName("\\\\.\\pipe\\.."), directory + "");

  VNetPipeIO io;
  io.SetThrowMode(0);
  EXPECT_EQ(io.Create("\\\\.\\pipe\\.."), 10022u);
  EXPECT_EQ(io.GetErrorText(), "VNetPipeIO::Create()->ConnectNamedPipe(): Invalid argument");
}

TEST(VNetPipeIOTest, ServerKnowsTheClientsUserName) {
  Pair pair = Connect(Kind::Pipe);
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(pair.server->GetDestName(), me->pw_name);
  EXPECT_EQ(pair.client->GetDestName(), "-= UNKNOWN =-");

  int32_t ready = 1;
  ASSERT_EQ(pair.server->CheckData(&ready), 0u);
  EXPECT_EQ(ready, 0);
  pair.client->Put(int32_t{9});
  EXPECT_TRUE(WaitFor([&] { return pair.server->CheckData(&ready) == 0 && ready == 1; }));
  EXPECT_EQ(Raised([&] { static_cast<VNetPipeIO&>(*pair.client).Open("x", 0); }).GetErrorText(),
            "VNetPipeIO::Open(): Pipe already opened");
}

TEST(VNetPipeIOTest, DisconnectEndsTheClientsConnection) {
  Pair pair = Connect(Kind::Pipe);
  auto& server = static_cast<VNetPipeIO&>(*pair.server);
  ASSERT_EQ(server.Disconnect(), 0u);
  ASSERT_EQ(server.Close(), 0u);
  EXPECT_FALSE(server.IsOpen());
  const VIOException e = Raised([&] {
    int32_t value;
    pair.client->Get(value);
  });
  EXPECT_EQ(e.GetCode(), VIOERR_CONNECTION_CLOSED);
  EXPECT_EQ(e.GetErrorText(), "VNetPipeIO::RecvData(): Connection closed");
}

// A client that reads nothing holds its server end no longer than the send
// timeout, as over TCP: once the pipe's buffer is full, a send fails with
// the timeout code.
TEST(VNetPipeIOTest, ASendToAClientThatReadsNothingEndsAfterTheSendTimeout) {
  Pair pair = Connect(Kind::Pipe);
  pair.server->SetSendTimeout(200);
  const std::vector<char> block(1 << 20, 'x');
  const VIOException e = Raised([&] {
    for (int i = 0; i < 1024; ++i) pair.server->Put(block.data(), static_cast<uint32_t>(block.size()));
  });
  EXPECT_EQ(e.GetCode(), 10060u) << e.GetErrorText();
}

// Clients that come while the server is busy wait their turn and are served in order.
TEST(VNetPipeIOTest, ClientsInQuickSuccessionAreServedInTurn) {
  const std::string name = UniquePipeName();
  PipeGuard guard;
  guard.name = name;
  constexpr int kClients = 3;
  Background server([&] {
    for (int i = 0; i < kClients; ++i) {
      VNetPipeIO io;
      io.Create(name);
      io.AcceptEncryption(1);
      int32_t number = -1;
      io.Get(number);
      io.Put(number * 10);
      io.Disconnect();
      io.Close();
    }
  });
  std::vector<std::unique_ptr<Background>> clients;
  std::vector<int32_t> answers(kClients, -1);
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Background>([&, i] {
      VNetPipeIO io;
      io.SetEncryptionLibraryPath(RealLibrary());
      io.Open(name, 1);
      io.Put(int32_t{i + 1});
      io.Get(answers[i]);
    }));
  }
  for (auto& client : clients) client->Join();
  server.Join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(answers[i], (i + 1) * 10);
}

// A socket file left by an ended server is replaced; one a live server answers on is not taken over.
TEST(VNetPipeIOTest, LeftoverPipeIsReplacedButALiveOneIsNot) {
  const std::string name = UniquePipeName();
  const std::string path = VLocalPipe::PathForName(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int live = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(live, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(live, 1), 0);

  VNetPipeIO refused;
  refused.SetThrowMode(0);
  EXPECT_EQ(refused.Create(name), 10048u);
  EXPECT_EQ(refused.GetErrorText(), "VNetPipeIO::Create()->ConnectNamedPipe(): Address already in use");
  ::close(live);  // the file stays, nobody answers on it

  PipeGuard guard;
  guard.name = name;
  ExpectOneClientServed(name);
}

TEST(VNetPipeIOTest, OpeningAMissingPipeWaitsThenFails) {
  VNetPipeIO client;
  const VIOException e = Raised([&] { client.Open(UniquePipeName(), 1); });
  EXPECT_EQ(e.GetCode(), 2u);
  EXPECT_EQ(e.GetErrorText().rfind("VNetPipeIO::Open()->WaitNamedPipe(): ", 0), 0u) << e.GetErrorText();
  EXPECT_FALSE(client.IsOpen());
}

// A dispatcher told to stop between two accepts must not listen again and
// wait for a client for ever; starting the pipe anew is Listen's job.
TEST(VNetPipeIOTest, APipeStoppedBetweenAcceptsStaysStoppedUntilListenedAgain) {
  const std::string name = UniquePipeName();
  ASSERT_EQ(VLocalPipe::Listen(name), 0u);
  VLocalPipe::StopListening(name);

  VNetPipeIO stopped;
  stopped.SetThrowMode(0);
  EXPECT_EQ(stopped.Create(name), 10022u);

  ASSERT_EQ(VLocalPipe::Listen(name), 0u);
  ExpectOneClientServed(name);
  VLocalPipe::StopListening(name);
}

}  // namespace
