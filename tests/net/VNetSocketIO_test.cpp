// The TCP transport's own steps: listening, accepting, peer names, and the
// codes and messages of its failures.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TransportPair.h"
#include "net/VIOException.h"
#include "net/VNetSocketIO.h"
#include "support/WaitFor.h"

using namespace nettest;

namespace {

// A default-constructed VNetSocketIO is never opened, so every step in the table must fail; each
// row pairs a call with the code it must raise and the start of its error text.
TEST(VNetSocketIOTest, ClosedTransportRefusesEveryStep) {
  VNetSocketIO io;
  char byte = 0;
  int32_t flag = 7;
  int socket = -1;
  VSocketAddress address;
  struct Case {
    const char* message;
    uint32_t code;
    std::function<void()> call;
  };
  // The lambdas capture the locals above by reference, so every call acts on the same io and
  // writes into byte, flag, socket and address.
  const Case cases[] = {
      {"VNetSocketIO::Send(): Socket not opened", VIOERR_SOCKET_NOT_OPENED, [&] { io.Send(&byte, 1); }},
      {"VNetSocketIO::Recv(): Socket not opened", VIOERR_SOCKET_NOT_OPENED, [&] { io.Recv(&byte, 1); }},
      {"VNetSocketIO::CheckData(): Socket not opened", VIOERR_SOCKET_NOT_OPENED, [&] { io.CheckData(&flag); }},
      {"VNetSocketIO::Select(): Socket not opened", VIOERR_SOCKET_NOT_OPENED, [&] { io.Select(1, 0, &flag); }},
      {"VNetSocketIO::Accept(): Socket not opened", VIOERR_SOCKET_NOT_OPENED, [&] { io.Accept(&socket, &address); }},
      {"VNetSocketIO::SetDestName(): Socket not opened", VIOERR_SOCKET_NOT_OPENED, [&] { io.SetDestName(address); }},
      // Closing a closed socket has no text of its own.
      {"VNetSocketIO::Close(): Unknown system error", VIOERR_SOCKET_CLOSE_NOT_OPENED, [&] { io.Close(); }},
  };
  for (const Case& c : cases) {
    // Labels any failure with the row's expected message, so a broken row is named in the output.
    SCOPED_TRACE(c.message);
    const VIOException e = Raised(c.call);
    EXPECT_EQ(e.GetCode(), c.code);
    // Only a prefix of that message's length is compared, so anything the text carries after it is
    // ignored.
    EXPECT_EQ(e.GetErrorText().substr(0, std::string(c.message).size()), c.message);
  }
  // After all those failures the transport still gives the placeholder name and stays closed: a
  // failed step opens nothing.
  EXPECT_EQ(io.GetDestName(), "-= UNKNOWN =-");
  EXPECT_FALSE(io.IsOpen());

  // With throw mode 0, failures come back as return codes, and GetErrorText chains the calls from
  // the outermost Put down to Send.
  io.SetThrowMode(0);
  EXPECT_EQ(io.Put(int32_t{1}), VIOERR_SOCKET_NOT_OPENED);
  EXPECT_EQ(io.GetErrorText(), "VIO::Put( TClass )->VNetIO::Put()->VNetSocketIO::Send(): Socket not opened");
  // Even a zero-length send with a null buffer reports the closed socket rather than passing as a
  // no-op.
  EXPECT_EQ(io.Send(nullptr, 0), VIOERR_SOCKET_NOT_OPENED);
}

TEST(VNetSocketIOTest, AcceptedClientIsNamedByAddressAndPort) {
  VNetSocketIO listening;
  // Port 0 lets the listener take a free port, which is read back later with GetLocalPort.
  ASSERT_EQ(listening.Create(0), 0u);
  EXPECT_TRUE(listening.IsOpen());
  // Starts at 1, so a Select that left it untouched would fail the check below.
  int32_t ready = 1;
  ASSERT_EQ(listening.Select(VNetSocketIO::kSelectRead, 0, &ready), 0u);
  EXPECT_EQ(ready, 0) << "a client was pending before any connected";

  VNetSocketIO client;
  // Open runs on its own thread while this one accepts; Join rethrows anything it raised, as the
  // Shutdown test relies on.
  Background connect([&] { client.Open("localhost", listening.GetLocalPort(), 0); });
  ASSERT_EQ(listening.Select(VNetSocketIO::kSelectRead, 10, &ready), 0u);
  EXPECT_EQ(ready, 1);
  int socket = -1;
  VSocketAddress peer;
  ASSERT_EQ(listening.Accept(&socket, &peer), 0u);
  VNetSocketIO server;
  EXPECT_EQ(server.GetDestName(), "-= UNKNOWN =-");
  // The accepted socket and peer address are handed to a fresh transport, whose name was the
  // placeholder until now.
  ASSERT_EQ(server.SetTarget(listening, socket, peer), 0u);
  ASSERT_EQ(server.AcceptEncryption(1), 0u);
  connect.Join();
  // Named by the peer's address and the client's own local port.
  EXPECT_EQ(server.GetDestName(), "127.0.0.1:" + std::to_string(client.GetLocalPort()));
  EXPECT_TRUE(server.IsOpen());

  ASSERT_EQ(server.CheckData(&ready), 0u);
  EXPECT_EQ(ready, 0);
  client.Put(int32_t{5});
  // Data sent by the client may arrive later, so WaitFor polls until CheckData reports it.
  EXPECT_TRUE(WaitFor([&] { return server.CheckData(&ready) == 0 && ready == 1; }));
}

TEST(VNetSocketIOTest, FailedBindLeavesTheTransportClosedForAnotherTry) {
  // Held by pointer so it can be destroyed mid-test, freeing its port.
  auto holder = std::make_unique<VNetSocketIO>();
  ASSERT_EQ(holder->Create(0), 0u);
  const uint16_t port = holder->GetLocalPort();

  VNetSocketIO listening;
  listening.SetThrowMode(0);
  EXPECT_EQ(listening.Create(port), 10048u);
  EXPECT_EQ(listening.GetErrorText(), "VNetSocketIO::Create()->bind(): Address already in use");
  EXPECT_FALSE(listening.IsOpen());
  // The failed bind left nothing open, so Close reports the not-opened code.
  EXPECT_EQ(listening.Close(), VIOERR_SOCKET_CLOSE_NOT_OPENED);

  // Releasing the port lets the retry on it succeed; a second Create on the now open transport is
  // refused.
  holder.reset();
  EXPECT_EQ(listening.Create(port), 0u);
  EXPECT_EQ(listening.Create(port), VIOERR_SOCKET_ALREADY_OPENED);
  EXPECT_EQ(listening.GetErrorText(), "VNetSocketIO::Create(): Socket already opened");
}

TEST(VNetSocketIOTest, RefusedConnectionLeavesTheClientClosed) {
  uint16_t port;
  {
    // Destroyed at the end of the block, so its port has no listener when the client connects.
    VNetSocketIO probe;
    probe.Create(0);
    port = probe.GetLocalPort();
  }
  VNetSocketIO client;
  const VIOException e = Raised([&] { client.Open("127.0.0.1", port, 1); });
  EXPECT_EQ(e.GetCode(), 10061u);
  EXPECT_EQ(e.GetErrorText(), "VNetSocketIO::Open()->connect(): Connection refused");
  EXPECT_FALSE(client.IsOpen());

  Pair pair = Connect(Kind::Socket);
  // The text names no connect() step, so the refused port plays no part here.
  EXPECT_EQ(Raised([&] { static_cast<VNetSocketIO&>(*pair.client).Open("127.0.0.1", port, 1); }).GetErrorText(),
            "VNetSocketIO::Open(): Socket already opened");
}

TEST(VNetSocketIOTest, PeerClosingInTheMiddleOfAValue) {
  Pair pair = Connect(Kind::Socket);
  // Two bytes, fewer than an int32_t needs, then the peer closes; the partial value counts no
  // bytes received.
  RawSend(*pair.server, "ab", 2);
  pair.server->Close();
  const VIOException e = Raised([&] {
    int32_t value;
    pair.client->Get(value);
  });
  EXPECT_EQ(e.GetCode(), VIOERR_CONNECTION_CLOSED);
  EXPECT_EQ(e.GetErrorText(), "VNetSocketIO::RecvData(): Connection closed");
  EXPECT_EQ(pair.client->GetBytesReceived(), 0u);
}

// Without throw-on-error the text of a failed send reads from the outermost
// operation inwards; with it, the exception names the innermost step.
TEST(VNetSocketIOTest, FailedSendTextsInBothModes) {
  Pair pair = Connect(Kind::Socket, PairOptions{RealLibrary(), RealLibrary(), 0, 1});
  pair.client->Shutdown();
  pair.client->SetThrowMode(0);
  EXPECT_EQ(pair.client->PutString(std::string("x")), 10054u);
  EXPECT_EQ(pair.client->GetErrorText(),
            "VIO::PutString( CString )->VIO::Put( TClass )->VNetIO::Put()->VNetSocketIO::Send()->"
            "VNetSocketIO::SendData()->send(): Connection reset by peer");
  EXPECT_EQ(pair.client->GetBytesSent(), 0u);
  pair.client->SetThrowMode(1);
  const VIOException e = Raised([&] { pair.client->PutString(std::string("x")); });
  EXPECT_EQ(e.GetErrorText(), "VNetSocketIO::SendData()->send(): Connection reset by peer");
  EXPECT_EQ(e.GetCodeText(), "Connection reset by peer");
}

TEST(VNetSocketIOTest, ShutdownWakesABlockedReceive) {
  // Shutdown must wake a receive blocked on either a plain or an encrypted stream.
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    Pair pair = Connect(Kind::Socket, PairOptions{RealLibrary(), RealLibrary(), encrypted ? 1 : 0, 1});
    Background reader([&] {
      int32_t value;
      pair.server->Get(value);
    });
    // Gives the reader time to block in Get, so Shutdown wakes a waiting receive rather than one
    // that starts after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pair.server->Shutdown();
    EXPECT_THROW(reader.Join(), VIOException);
  }
}

// A peer that reads nothing: once the buffers between the two are full, a
// send fails with the timeout code after the send timeout instead of waiting
// for ever, and the stream counts as broken.
TEST(VNetSocketIOTest, ASendToAPeerThatReadsNothingEndsAfterTheSendTimeout) {
  Pair pair = Connect(Kind::Socket, PairOptions{RealLibrary(), RealLibrary(), 0, 1});
  pair.server->SetSendTimeout(200);
  // Blocks of 1 MiB, up to 1024 of them, far more than the buffers between the two can hold, so a
  // send must block and then fail.
  const std::vector<char> block(1 << 20, 'x');
  const VIOException e = Raised([&] {
    for (int i = 0; i < 1024; ++i) pair.server->Put(block.data(), static_cast<uint32_t>(block.size()));
  });
  EXPECT_EQ(e.GetCode(), 10060u) << e.GetErrorText();
}

}  // namespace

// A client transport that is closed and opened again starts its new connection
// afresh: after an encrypted connection, a second one to a server without the
// encryption library runs plain, and values arrive intact.
TEST(VNetSocketIOTest, ReopenedClientDecidesItsModeAnew) {
  VNetSocketIO listening;
  ASSERT_EQ(listening.Create(0), 0u);
  const uint16_t port = listening.GetLocalPort();
  auto serve = [&](const std::string& library) {
    // Each connection is accepted into a transport given the named library, then answers the
    // encryption step.
    std::unique_ptr<VNetIO> server = AcceptInto(listening, library);
    server->AcceptEncryption(1);
    return server;
  };

  VNetSocketIO client;
  client.SetEncryptionLibraryPath(RealLibrary());
  std::unique_ptr<VNetIO> server;
  {
    // The accept runs beside Open; the block joins it before any check.
    Background accept([&] { server = serve(RealLibrary()); });
    ASSERT_EQ(client.Open("127.0.0.1", port, 1), 0u);
    accept.Join();
  }
  ASSERT_TRUE(client.IsEncrypted());
  // The first connection is ended on both sides before the same client object opens again.
  client.Close();
  server.reset();

  {
    // The client still holds its library path, yet this server has none, and both sides must come
    // out plain.
    Background accept([&] { server = serve(MissingLibrary()); });
    ASSERT_EQ(client.Open("127.0.0.1", port, 1), 0u);
    accept.Join();
  }
  EXPECT_FALSE(client.IsEncrypted());
  EXPECT_FALSE(server->IsEncrypted());
  // An int and a non-ASCII string must both round trip, showing the plain stream is framed
  // correctly after the earlier encrypted one.
  client.Put(int32_t{0x12345678});
  client.PutString("второй раз");
  int32_t value = 0;
  std::string text;
  ASSERT_EQ(server->Get(value), 0u);
  EXPECT_EQ(value, 0x12345678);
  ASSERT_EQ(server->GetString(text), 0u);
  EXPECT_EQ(text, "второй раз");
}
