// Both transports, plain and encrypted: typed values round-trip, the encrypted
// data phase pads each call to whole 8-byte blocks, the handshake's bytes and
// decisions, and the key state of concurrent connections.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TransportPair.h"
#include "base/Crc32.h"
#include "net/VConnectionDescriptor.h"
#include "net/VEncryptionLibrary.h"

using namespace nettest;

namespace {

struct SentRecord {
  int32_t handle;
  char name[61];  // an odd size: its call is padded when encrypted
};

std::string Pattern(size_t size, unsigned seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return text;
}

// Sends one of everything from `from` and reads it back at `to`.
void ExpectRoundTrip(VNetIO& from, VNetIO& to) {
  const std::vector<std::string> strings = {"", "a", "Документ №5 — проверка", Pattern(1024 * 1024 + 3, 7)};
  const std::vector<SentRecord> records = {{1, "first"}, {-2, "второй"}, {3, "third"}};
  const std::vector<unsigned char> image = {1, 2, 3, 4, 5, 6, 7, 8, 9};

  Background writer([&] {
    from.Put(int32_t{-123456});
    from.Put(uint32_t{0xDEADBEEF});
    from.Put(true);
    for (const std::string& s : strings) from.PutString(s);
    from.PutString("char form");
    from.Put(records[1]);
    from.PutArray(records.data(), static_cast<uint32_t>(records.size()));
    from.PutImage(image.data(), static_cast<uint32_t>(image.size()));
  });

  int32_t i = 0;
  uint32_t u = 0;
  bool b = false;
  ASSERT_EQ(to.Get(i), 0u);
  ASSERT_EQ(to.Get(u), 0u);
  ASSERT_EQ(to.Get(b), 0u);
  EXPECT_EQ(i, -123456);
  EXPECT_EQ(u, 0xDEADBEEFu);
  EXPECT_TRUE(b);
  for (const std::string& s : strings) {
    std::string back;
    ASSERT_EQ(to.GetString(back), 0u);
    EXPECT_EQ(back, s);
  }
  char buffer[16];
  ASSERT_EQ(to.GetString(buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "char form");
  SentRecord record{};
  ASSERT_EQ(to.Get(record), 0u);
  EXPECT_EQ(std::memcmp(&record, &records[1], sizeof record), 0);
  std::vector<SentRecord> array;
  ASSERT_EQ(to.GetArray(array), 0u);
  ASSERT_EQ(array.size(), records.size());
  EXPECT_EQ(std::memcmp(array.data(), records.data(), sizeof(SentRecord) * records.size()), 0);
  std::vector<unsigned char> back;
  ASSERT_EQ(to.GetImage(back), 0u);
  EXPECT_EQ(back, image);
  writer.Join();
  EXPECT_EQ(from.GetBytesSent(), to.GetBytesReceived());
}

class TransportTest : public ::testing::TestWithParam<std::tuple<Kind, bool>> {};

TEST_P(TransportTest, ValuesRoundTripBothWays) {
  const auto [kind, encrypted] = GetParam();
  PairOptions options;
  options.clientWant = encrypted ? 1 : 0;
  Pair pair = Connect(kind, options);
  EXPECT_EQ(pair.client->IsEncrypted(), encrypted);
  EXPECT_EQ(pair.server->IsEncrypted(), encrypted);
  EXPECT_TRUE(pair.client->IsOpen());
  EXPECT_TRUE(pair.server->IsOpen());
  EXPECT_EQ(pair.client->GetKind(), kind == Kind::Socket ? VNetIO::kKindSocket : VNetIO::kKindPipe);
  ExpectRoundTrip(*pair.client, *pair.server);
  ExpectRoundTrip(*pair.server, *pair.client);
}

TEST_P(TransportTest, CollectedRepliesLeaveWholeAndADroppedOneLeavesNoTrace) {
  const auto [kind, encrypted] = GetParam();
  PairOptions options;
  options.clientWant = encrypted ? 1 : 0;
  Pair pair = Connect(kind, options);
  VNetIO& server = *pair.server;
  VNetIO& client = *pair.client;
  server.SetReplyBuffering(true);

  // A dropped reply winds the cipher back with it: the client reads on.
  server.MarkReply();
  server.Put(int32_t{1});
  server.PutString("dropped");
  EXPECT_TRUE(server.DiscardReply());
  server.MarkReply();
  server.Put(int32_t{4});
  server.PutString("kept");
  EXPECT_EQ(server.GetBytesSent(), 0u) << "nothing left before the flush";
  ASSERT_EQ(server.Flush(), 0u);
  EXPECT_EQ(server.GetBytesSent(), 12u);
  EXPECT_FALSE(server.DiscardReply()) << "the reply had left";
  int32_t status = 0;
  std::string text;
  client.Get(status);
  client.GetString(text);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(text, "kept");

  // A read sends what was collected first; a block past the buffer leaves by itself.
  server.Put(int32_t{7});
  client.Put(int32_t{9});
  int32_t got = 0;
  server.Get(got);
  EXPECT_EQ(got, 9);
  client.Get(got);
  EXPECT_EQ(got, 7);
  std::vector<unsigned char> block(VNetIO::kReplyBufferSize + 3, 0x5A);
  server.MarkReply();
  server.Put(int32_t{1});
  server.Put(static_cast<const void*>(block.data()), static_cast<uint32_t>(block.size()));
  EXPECT_FALSE(server.DiscardReply());
  std::vector<unsigned char> back(block.size());
  client.Get(got);
  client.Get(static_cast<void*>(back.data()), static_cast<uint32_t>(back.size()));
  EXPECT_EQ(got, 1);
  EXPECT_TRUE(back == block);
  EXPECT_EQ(server.GetBytesSent(), client.GetBytesReceived());
}

// A file transfer's traffic: blocks of every size around the encrypted
// pieces (sent and received) and the reply buffer, the sender collecting its replies as a
// session does, the receiver taking each block in pieces of another size and
// confirming it with a long. Every byte and the CRC of each direction arrive
// as sent, and the two sides count the same bytes.
TEST_P(TransportTest, FileBlocksOfAnySizeArriveWholeBothWays) {
  const auto [kind, encrypted] = GetParam();
  PairOptions options;
  options.clientWant = encrypted ? 1 : 0;
  Pair pair = Connect(kind, options);
  const uint32_t sizes[] = {1,      7,      8,      9,      32767,  32768,   32769,         65535,
                            65536,  65537,  131072, 131075, 262143, 262144,  262145,        1 << 20,
                            (1 << 20) + 5,  3 * 262144 + 7, 13};
  std::string data;
  for (uint32_t size : sizes) data += Pattern(size, size);
  const uint32_t crc = Crc32Update(data.data(), static_cast<int32_t>(data.size()), 0);

  for (int direction = 0; direction < 2; ++direction) {
    SCOPED_TRACE(direction == 0 ? "server to client" : "client to server");
    VNetIO& from = direction == 0 ? *pair.server : *pair.client;
    VNetIO& to = direction == 0 ? *pair.client : *pair.server;
    from.SetReplyBuffering(direction == 0);
    Background sender([&] {
      size_t offset = 0;
      for (uint32_t size : sizes) {
        from.Put(int32_t{1});
        from.Put(static_cast<const void*>(data.data() + offset), size);
        offset += size;
        int32_t confirmation = 0;
        from.Get(confirmation);
        if (confirmation != 1) return;
      }
    });
    std::string back(data.size(), '\0');
    size_t offset = 0;
    for (uint32_t size : sizes) {
      int32_t status = 0;
      ASSERT_EQ(to.Get(status), 0u);
      ASSERT_EQ(status, 1);
      for (uint32_t done = 0; done < size;) {
        const uint32_t piece = std::min<uint32_t>(size - done, 100000);
        ASSERT_EQ(to.Get(static_cast<void*>(back.data() + offset + done), piece), 0u);
        done += piece;
      }
      offset += size;
      ASSERT_EQ(to.Put(int32_t{1}), 0u);
      if (direction == 1) to.Flush();
    }
    sender.Join();
    EXPECT_TRUE(back == data);
    EXPECT_EQ(Crc32Update(back.data(), static_cast<int32_t>(back.size()), 0), crc);
  }
  pair.server->SetReplyBuffering(false);
  EXPECT_EQ(pair.server->GetBytesSent(), pair.client->GetBytesReceived());
  EXPECT_EQ(pair.client->GetBytesSent(), pair.server->GetBytesReceived());
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportTest,
                         ::testing::Combine(::testing::Values(Kind::Socket, Kind::Pipe), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(KindName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "Encrypted" : "Plain");
                         });

class HandshakeTest : public ::testing::TestWithParam<Kind> {};

// Which library each side has decides the mode; a mismatch, a missing or an
// incomplete library, or a side that does not want encryption, runs plain.
TEST_P(HandshakeTest, BothSidesMustHaveTheSameLibraryToEncrypt) {
  struct Case {
    const char* name;
    std::string client;
    std::string server;
    int32_t want;
    bool encrypted;
  };
  const Case cases[] = {
      {"same library", RealLibrary(), RealLibrary(), 1, true},
      {"client does not want it", RealLibrary(), RealLibrary(), 0, false},
      {"other identity", VariantLibrary("other_identity"), RealLibrary(), 1, false},
      {"other value", RealLibrary(), VariantLibrary("other_value"), 1, false},
      {"server without library", RealLibrary(), MissingLibrary(), 1, false},
      {"client without library", MissingLibrary(), RealLibrary(), 1, false},
      {"incomplete library", VariantLibrary("incomplete"), VariantLibrary("incomplete"), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairOptions options;
    options.clientLibrary = c.client;
    options.serverLibrary = c.server;
    options.clientWant = c.want;
    Pair pair = Connect(GetParam(), options);
    EXPECT_EQ(pair.client->IsEncrypted(), c.encrypted);
    EXPECT_EQ(pair.server->IsEncrypted(), c.encrypted);
    // No further handshake bytes are left in either direction: values go straight through.
    pair.client->PutString("after the handshake");
    pair.server->Put(int32_t{77});
    std::string text;
    int32_t value = 0;
    ASSERT_EQ(pair.server->GetString(text), 0u);
    ASSERT_EQ(pair.client->Get(value), 0u);
    EXPECT_EQ(text, "after the handshake");
    EXPECT_EQ(value, 77);
  }
}

TEST_P(HandshakeTest, FailingKeyGenerationEndsTheHandshake) {
  PairOptions options;
  options.clientLibrary = VariantLibrary("failing_keygen");
  options.serverLibrary = VariantLibrary("failing_keygen");
  Outcome outcome = TryConnect(GetParam(), options);
  const std::string prefix = GetParam() == Kind::Socket ? "VNetSocketIO::" : "VNetPipeIO::";
  ASSERT_TRUE(outcome.clientError.has_value());
  ASSERT_TRUE(outcome.serverError.has_value());
  EXPECT_EQ(outcome.clientError->GetCode(), VIOERR_CANT_READ_KEYFILE);
  EXPECT_EQ(outcome.clientError->GetErrorText(), prefix + "RequestEncryption(): Can't read keyfile");
  EXPECT_EQ(outcome.serverError->GetCode(), VIOERR_CANT_READ_KEYFILE);
  EXPECT_EQ(outcome.serverError->GetErrorText(), prefix + "AcceptEncryption(): Can't read keyfile");
}

// The server waits for the client's descriptor, answers with its own, and then
// the keys go 128, 128, 256, 256 bytes, the client first each time.
TEST_P(HandshakeTest, EncryptedHandshakeBytesOnTheWire) {
  ManualPeer peer = ConnectManually(GetParam());
  VEncryptionLibrary library;
  ASSERT_TRUE(library.Load(RealLibrary()));
  Background server([&] { peer.server->AcceptEncryption(1); });

  int32_t early = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(peer.raw->CheckData(&early), 0u);
  EXPECT_EQ(early, 0) << "the server spoke before the client's descriptor";

  char identity[DKSCRAM_IDENTITY_CHARS + 1] = {};
  uint32_t value = 0;
  library.EncryptionInit(identity, &value);
  const VConnectionDescriptor own = VConnectionDescriptor::Make(true, identity, value);
  ASSERT_EQ(RawSend(*peer.raw, &own, sizeof own), 0u);

  unsigned char answer[76];
  ASSERT_EQ(RawRecv(*peer.raw, answer, sizeof answer), 0u);
  const unsigned char head[] = {0x68, 0x53, 0x47, 0x4E, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(answer, head, sizeof head), 0);
  EXPECT_EQ(std::memcmp(answer + 8, identity, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer) + 8, 64), std::string(identity, 4) + std::string(60, '\0'));
  EXPECT_EQ(std::memcmp(answer + 72, &value, 4), 0);

  unsigned char keyPair[DKSCRAM_KEY_PAIR_SIZE], serverPublic[128], sealed[256], serverSealed[256], secret[16];
  ASSERT_NE(library.GeneratePKCkeys(keyPair), 0);
  ASSERT_EQ(RawSend(*peer.raw, keyPair, 128), 0u);
  ASSERT_EQ(RawRecv(*peer.raw, serverPublic, 128), 0u);
  ASSERT_NE(library.GenerateSKCkey(secret), 0);
  ASSERT_NE(library.EncryptSKCkey(secret, sealed, serverPublic), 0);
  ASSERT_EQ(RawSend(*peer.raw, sealed, 256), 0u);
  ASSERT_EQ(RawRecv(*peer.raw, serverSealed, 256), 0u);
  server.Join();
  EXPECT_TRUE(peer.server->IsEncrypted());

  // The server's sealed key opens with our private key only.
  unsigned char serverSecret[16];
  EXPECT_NE(library.DecryptSKCkey(serverSealed, serverSecret, keyPair + 128), 0);
  unsigned char damaged[256], scratch[16];
  std::memcpy(damaged, serverSealed, sizeof damaged);
  damaged[40] ^= 1;
  EXPECT_EQ(library.DecryptSKCkey(damaged, scratch, keyPair + 128), 0);

  // Data from the server now arrives as one encrypted block for a 4-byte value.
  peer.server->Put(int32_t{0x01020304});
  unsigned char block[8];
  ASSERT_EQ(RawRecv(*peer.raw, block, 8), 0u);
  DkScramStream stream{};
  std::memcpy(stream.key, serverSecret, 16);
  library.SetDecryptSKCkey(&stream);
  library.DecryptBlock(block, block, 8);
  int32_t decoded = 0;
  std::memcpy(&decoded, block, 4);
  EXPECT_EQ(decoded, 0x01020304);
}

TEST_P(HandshakeTest, ServerWithoutLibraryAnswersNotCapable) {
  ManualPeer peer = ConnectManually(GetParam(), MissingLibrary());
  Background server([&] { peer.server->AcceptEncryption(1); });
  const VConnectionDescriptor own = VConnectionDescriptor::Make(true, "DKSC", 1);
  ASSERT_EQ(RawSend(*peer.raw, &own, sizeof own), 0u);
  VConnectionDescriptor answer;
  answer.signature = 0;
  std::memset(answer.identity, 'x', sizeof answer.identity);
  answer.value = 99;
  ASSERT_EQ(RawRecv(*peer.raw, &answer, sizeof answer), 0u);
  server.Join();
  EXPECT_EQ(answer.signature, VConnectionDescriptor::kSignature);
  EXPECT_EQ(answer.capable, 0u);
  EXPECT_EQ(std::string(answer.identity, 64), std::string(64, '\0'));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_FALSE(peer.server->IsEncrypted());
}

TEST_P(HandshakeTest, BadSignatureFailsBeforeTheServerSendsAnything) {
  ManualPeer peer = ConnectManually(GetParam());
  std::optional<VIOException> failure;
  Background server([&] {
    try {
      peer.server->AcceptEncryption(1);
    } catch (const VIOException& e) {
      failure = e;
      peer.server->Close();
    }
  });
  VConnectionDescriptor own = VConnectionDescriptor::Make(false, "", 0);
  own.signature = 0x4E475369;
  ASSERT_EQ(RawSend(*peer.raw, &own, sizeof own), 0u);
  server.Join();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->GetCode(), VIOERR_BAD_HANDSHAKE_SIGNATURE);
  const std::string prefix = GetParam() == Kind::Socket ? "VNetSocketIO::" : "VNetPipeIO::";
  EXPECT_EQ(failure->GetErrorText(), prefix + "AcceptEncryption(): Bad handshake signature");
  char byte;
  peer.raw->SetThrowMode(0);
  EXPECT_EQ(RawRecv(*peer.raw, &byte, 1), VIOERR_CONNECTION_CLOSED) << "the server answered a bad descriptor";
}

// A stream may deliver the descriptor in pieces: the server waits for all 76
// bytes, and fails only when the client closes before they are complete.
TEST_P(HandshakeTest, DescriptorArrivingInPiecesIsReadWhole) {
  ManualPeer peer = ConnectManually(GetParam());
  Background server([&] { peer.server->AcceptEncryption(1); });
  const VConnectionDescriptor own = VConnectionDescriptor::Make(false, "", 0);
  const char* bytes = reinterpret_cast<const char*>(&own);
  for (uint32_t at : {0u, 3u, 40u}) {
    const uint32_t next = at == 40 ? 76 : (at == 0 ? 3 : 40);
    ASSERT_EQ(RawSend(*peer.raw, bytes + at, next - at), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  VConnectionDescriptor answer;
  ASSERT_EQ(RawRecv(*peer.raw, &answer, sizeof answer), 0u);
  server.Join();
  EXPECT_EQ(answer.capable, 1u);
  EXPECT_FALSE(peer.server->IsEncrypted());

  ManualPeer shortPeer = ConnectManually(GetParam());
  std::optional<VIOException> failure;
  Background shortServer([&] {
    try {
      shortPeer.server->AcceptEncryption(1);
    } catch (const VIOException& e) {
      failure = e;
    }
  });
  ASSERT_EQ(RawSend(*shortPeer.raw, bytes, 40), 0u);
  shortPeer.raw->Close();
  shortServer.Join();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->GetCode(), VIOERR_CANT_RECEIVE_DESCRIPTOR);
}

// In an encrypted connection each call of n bytes moves n rounded up to a whole
// 8-byte block; a call of 0 bytes moves nothing.
TEST_P(HandshakeTest, EncryptedCallsTravelInWholeBlocks) {
  Pair pair = Connect(GetParam());
  ASSERT_TRUE(pair.client->IsEncrypted());

  const std::string secret = "0123456789abcdef";
  pair.client->Put(int32_t{4});                                   // 4 -> 8
  pair.client->Put(static_cast<const void*>("12345678"), 8);      // 8 -> 8
  pair.client->Put(static_cast<const void*>("123456789"), 9);     // 9 -> 16
  pair.client->Put(static_cast<const void*>(nullptr), 0);         // 0 -> nothing
  pair.client->PutString("hello");                                // 4 -> 8, 5 -> 8
  pair.client->Put(static_cast<const void*>(secret.data()), 16);  // 16 -> 16
  pair.client->Close();
  EXPECT_EQ(pair.client->GetBytesSent(), 4u + 8 + 9 + 0 + 4 + 5 + 16);

  std::string wire(8 + 8 + 16 + 16 + 16, '\0');
  ASSERT_EQ(RawRecv(*pair.server, wire.data(), static_cast<uint32_t>(wire.size())), 0u);
  char extra;
  EXPECT_EQ(pair.server->SetThrowMode(0), 1);
  EXPECT_EQ(RawRecv(*pair.server, &extra, 1), VIOERR_CONNECTION_CLOSED) << "more bytes than whole blocks";
  EXPECT_EQ(wire.find(secret), std::string::npos) << "data travelled in the clear";
}

INSTANTIATE_TEST_SUITE_P(Transports, HandshakeTest, ::testing::Values(Kind::Socket, Kind::Pipe),
                         [](const auto& info) { return std::string(KindName(info.param)); });

// Encrypted bytes are deciphered as they arrive, however the network splits
// them: a block trickling in fragments of odd sizes, each read alone by the
// receiver (the next leaves only once the last is taken), comes out as sent,
// across the end of its whole 8-byte blocks and its padded tail; a block cut
// short by a closed connection fails the read.
TEST(EncryptedArrivalsTest, BytesTricklingInAtAnySplitAreDecipheredAsSent) {
  struct Case {
    uint32_t size;
    std::vector<uint32_t> fragments;  // sizes, repeated to the end
    bool cutShort;                    // the peer closes 5 bytes before the end
  } cases[] = {
      {1001, {1}, false},
      {20003, {3, 5, 7, 11}, false},
      {300007, {4093, 65537, 1}, false},
      {20003, {3, 5, 7, 11}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.cutShort ? " cut short" : ""));
    Pair pair = Connect(Kind::Socket);
    ASSERT_TRUE(pair.server->IsEncrypted());
    // The wire image of the block, taken off the wire unread by the
    // server's cipher, then sent again by hand in fragments.
    const std::string block = Pattern(c.size, c.size);
    ASSERT_EQ(pair.client->Put(static_cast<const void*>(block.data()), c.size), 0u);
    std::string wire((c.size + 7) & ~7u, '\0');
    ASSERT_EQ(RawRecv(*pair.server, wire.data(), static_cast<uint32_t>(wire.size())), 0u);
    const int serverSocket = static_cast<RawSocketIO&>(*pair.server).Handle();
    Background sender([&] {
      const size_t end = c.cutShort ? wire.size() - 5 : wire.size();
      size_t next = 0;
      for (size_t offset = 0; offset < end; ++next) {
        const size_t n = std::min<size_t>(c.fragments[next % c.fragments.size()], end - offset);
        ASSERT_EQ(RawSend(*pair.client, wire.data() + offset, static_cast<uint32_t>(n)), 0u);
        offset += n;
        int waiting = 1;
        while (waiting > 0 && ioctl(serverSocket, FIONREAD, &waiting) == 0) std::this_thread::yield();
      }
      if (c.cutShort) pair.client->Close();
    });
    std::string back(c.size, '\0');
    pair.server->SetThrowMode(0);
    const uint32_t rc = pair.server->Get(static_cast<void*>(back.data()), c.size);
    sender.Join();
    if (c.cutShort) {
      EXPECT_EQ(rc, VIOERR_CONNECTION_CLOSED);
    } else {
      ASSERT_EQ(rc, 0u);
      EXPECT_TRUE(back == block);
    }
  }
}

std::vector<uint32_t> g_activity;

TEST(ActivityCallbackTest, RawTransfersReportBeforeAndAfter) {
  Pair pair = Connect(Kind::Socket);
  pair.client->SetActivityCallback([](uint32_t what) { g_activity.push_back(what); });
  pair.client->Put(int32_t{1});
  pair.server->Put(int32_t{2});
  int32_t value = 0;
  pair.client->Get(value);
  EXPECT_EQ(g_activity, (std::vector<uint32_t>{3, 4, 1, 2}));
}

// Each encrypted connection keeps its own keys: connections used in turn from
// one thread, and connections used at once from several threads, all read back
// what was sent.
TEST(EncryptedSessionsTest, ConnectionsNeverShareOrSwapKeys) {
  std::vector<Pair> pairs;
  for (int i = 0; i < 4; ++i) pairs.push_back(Connect(i % 2 == 0 ? Kind::Socket : Kind::Pipe));
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < pairs.size(); ++i)
      pairs[i].client->PutString(Pattern(100 + i * 13 + round, static_cast<unsigned>(i)));
    for (size_t i = 0; i < pairs.size(); ++i) {
      std::string back;
      ASSERT_EQ(pairs[i].server->GetString(back), 0u);
      EXPECT_EQ(back, Pattern(100 + i * 13 + round, static_cast<unsigned>(i)));
    }
  }

  std::vector<std::thread> threads;
  std::vector<int> mismatches(pairs.size(), 0);
  for (size_t i = 0; i < pairs.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        pairs[i].server->Put(static_cast<int32_t>(i * 1000 + n));
        int32_t back = -1;
        pairs[i].client->Get(back);
        if (back != static_cast<int32_t>(i * 1000 + n)) ++mismatches[i];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(mismatches[i], 0) << "connection " << i;
}

}  // namespace
