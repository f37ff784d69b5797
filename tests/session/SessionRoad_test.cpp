// A client's road through the dispatchers and the session thread, run in
// this process over loopback TCP and the local pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/VIOException.h"
#include "platform/VSocket.h"
#include "base/VThreadsController.h"
#include "commands/VCommandTable.h"
#include "session/VUserThread.h"
#include "support/SessionServer.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes the program holds allocated.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {
class SessionRoad : public ::testing::Test {
 protected:
  void Start(const SessionServer::Options& options = SessionServer::DefaultOptions()) {
    server = std::make_unique<SessionServer>(options);
  }
  void TearDown() override { server.reset(); }

  std::unique_ptr<SessionServer> server;
};

struct Road {
  bool pipe;
  bool encrypted;
};

std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
  return std::string(info.param.pipe ? "Pipe" : "Tcp") + (info.param.encrypted ? "Encrypted" : "Plain");
}

class SessionRoads : public SessionRoad, public ::testing::WithParamInterface<Road> {
 protected:
  std::unique_ptr<WireClient> Connect() {
    return GetParam().pipe ? WireClient::ConnectPipe(server->PipeName(), GetParam().encrypted)
                           : WireClient::ConnectTcp(server->Port(), GetParam().encrypted);
  }
};

// Marks the one session of the server logged in, as the login command does.
void LogInTheOnlySession(SessionServer& server, int32_t user, int32_t language) {
  size_t found = 0;
  server.Sessions().ForEach([&](VUserThread& session) {
    session.LoginSucceeded(user, language, 300, 0, "Тестовый пользователь", "tester", "WS");
    ++found;
  });
  ASSERT_EQ(found, 1u);
}

// Waits until the one session of the server is in the state `test` looks for.
bool WaitForTheOnlySession(SessionServer& server, const std::function<bool(VUserThread&)>& test) {
  return WaitFor([&] {
    bool reached = false;
    server.Sessions().ForEach([&](VUserThread& session) { reached = test(session); });
    return reached;
  });
}

const char kUnknownCommandRu[] = "Неизвестная команда\r\n(ошибка 3)";
}  // namespace

TEST_P(SessionRoads, ConnectionTestsAndServerInformationAnswerBeforeLogin) {
  Start();
  auto client = Connect();
  EXPECT_EQ(client->IsEncrypted(), GetParam().encrypted);

  EXPECT_TRUE(client->Ping().Ok());

  std::vector<unsigned char> echoed{1};
  EXPECT_TRUE(client->Echo({}, &echoed).Ok());
  EXPECT_TRUE(echoed.empty());
  std::vector<unsigned char> block(100003);  // read in pieces; the last one is no multiple of 8
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7);
  ASSERT_TRUE(client->Echo(block, &echoed).Ok());
  EXPECT_EQ(echoed, block);

  EXPECT_TRUE(client->DownloadTest(0).Ok());
  EXPECT_TRUE(client->DownloadTest(300000).Ok());
  // Before a login the upload test writes no row (checked below with those
  // written after one).
  EXPECT_TRUE(client->UploadTest(0).Ok());
  EXPECT_TRUE(client->UploadTest(300000).Ok());

  const VServerInfoReply info = client->ServerInfo();
  EXPECT_STREQ(info.ServerName, "Dokara. Сервер.");
  // Packed fields are copied out before the checks bind references to them.
  const int32_t folder55 = info.FixedFolder55, folder2 = info.FixedFolder2;
  const int charging = info.Charging, utcYear = info.UtcTime.year, localYear = info.LocalTime.year;
  EXPECT_EQ(folder55, 55);
  EXPECT_EQ(folder2, 2);
  EXPECT_EQ(charging, 0);
  EXPECT_GE(utcYear, 2024);
  EXPECT_LE(localYear - utcYear, 1);
  // Nothing follows the 296 bytes: the next command's reply comes next.
  EXPECT_TRUE(client->Ping().Ok());

  // The dispatchers announced themselves.
  const auto shown = server->Shown();
  for (const char* line :
       {"IP порт открыт.", "Менеджер соединений IP подключен.", "Менеджер канальных соединений подключен"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << line;

  EXPECT_TRUE(server->ProtocolRows().empty());
  LogInTheOnlySession(*server, 12, 1);
  EXPECT_TRUE(client->UploadTest(0).Ok());
  EXPECT_TRUE(client->UploadTest(300000).Ok());
  const auto rows = server->WaitForProtocolRows(2, kEventLimitMs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "Передача тестового блока данных размером 0 байт");
  EXPECT_EQ(rows[1].text, "Передача тестового блока данных размером 300000 байт");
  for (const auto& row : rows) {
    EXPECT_EQ(row.user, 12);
    EXPECT_EQ(row.operation, 0);
    EXPECT_EQ(row.key, "");
  }
}

TEST_P(SessionRoads, UnknownCodesBeforeLoginLeaveTheSessionUsableUntilTheLimit) {
  Start();
  const size_t logged = server->LoggedNumbers().size();  // the start-up's own records
  auto client = Connect();
  for (int32_t code : {-1, 108, 99999, 7}) {
    const auto reply = client->Call(code);
    EXPECT_EQ(reply.status, 4);
    EXPECT_EQ(reply.code, 3);
    EXPECT_EQ(reply.text, kUnknownCommandRu);
  }
  EXPECT_TRUE(client->Ping().Ok());
  static_assert(VUserThread::kMaxRefusalsBeforeLogin == 5);
  // The fifth refusal is answered, then the connection closes: a client that
  // never logs in cannot make the server log without end.
  EXPECT_EQ(client->Call(4).code, 3);
  ASSERT_TRUE(server->WaitForSessions(0, kEventLimitMs));
  int32_t more = 0;
  EXPECT_THROW(client->IO().Get(more), VIOException) << more;
  // Each refusal was logged with its code, which the reply then carried, and
  // the closing once.
  const std::vector<uint32_t> numbers = server->LoggedNumbers();
  EXPECT_EQ(std::vector<uint32_t>(numbers.begin() + static_cast<long>(logged), numbers.end()),
            (std::vector<uint32_t>{3, 3, 3, 3, 3, 600}));
  EXPECT_EQ(server->Server().GetSettings().GetProcessedRequests(), 6);  // 5 refused, 1 ping
  EXPECT_TRUE(server->ProtocolRows().empty());                          // the server ended it: no abnormal end
}

// A command that needs a login, sent before one with its request, is refused
// and the connection ends: its request is never read as commands. (111 with
// the folder handle 0 would otherwise answer the handle as a ping.)
TEST_P(SessionRoads, ACommandBeforeLoginIsRefusedAndItsRequestNeverRunsAsCommands) {
  Start();
  const size_t logged = server->LoggedNumbers().size();
  for (const int32_t code : {111, 204}) {
    SCOPED_TRACE(code);
    auto client = Connect();
    EXPECT_TRUE(client->Ping().Ok());
    // The code and what follows it leave in one write: the server may end
    // the connection as soon as it has read the code, and a second write
    // would then meet a closed pipe.
    client->IO().SetReplyBuffering(true);
    client->SendCode(code);
    client->IO().Put(int32_t{0});  // the folder handle of 111; for 204 the start of its card
    client->IO().Flush();
    client->IO().SetReplyBuffering(false);
    const auto refused = client->ReadReply();
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(refused.code, 600);
    EXPECT_EQ(refused.text, "Недостаточно прав доступа\r\n(ошибка 600)");
    // Nothing more is answered: the next read finds the end of the stream.
    client->IO().SetReadBudget(kEventLimitMs);
    int32_t more = 0;
    EXPECT_THROW(client->IO().Get(more), VIOException) << more;
    ASSERT_TRUE(server->WaitForSessions(0, kEventLimitMs));
  }
  const std::vector<uint32_t> numbers = server->LoggedNumbers();
  EXPECT_EQ(std::vector<uint32_t>(numbers.begin() + static_cast<long>(logged), numbers.end()),
            (std::vector<uint32_t>{600, 600}));
  EXPECT_EQ(server->Server().GetSettings().GetProcessedRequests(), 4);  // 2 pings, 2 refused
  EXPECT_TRUE(server->ProtocolRows().empty());
}

TEST_P(SessionRoads, LogoutBeforeLoginSendsNothingAndEndsTheSession) {
  Start();
  auto client = Connect();
  // As a client that gives up after a failed login.
  EXPECT_EQ(client->Call(99999).code, 3);
  client->SendCode(501);
  ASSERT_TRUE(server->WaitForSessions(0, kEventLimitMs));
  // The session is gone with its connection: the client reads the end of
  // the stream, not a reply.
  int32_t reply = 0;
  EXPECT_THROW(client->IO().Get(reply), VIOException) << reply;
  const auto rows = server->ProtocolRows();
  ASSERT_EQ(rows.size(), 1u) << "the logout row and no abnormal-end row";
  EXPECT_EQ(rows[0].user, 0);
  EXPECT_EQ(rows[0].key, "");
  EXPECT_EQ(rows[0].text, "Завершение работы пользователя");
  EXPECT_EQ(rows[0].operation, 501);
}

INSTANTIATE_TEST_SUITE_P(AllRoads, SessionRoads,
                         ::testing::Values(Road{false, false}, Road{false, true}, Road{true, false}, Road{true, true}),
                         RoadName);

TEST_F(SessionRoad, AfterLoginCommandsWithoutHandlersAnswerUnknownInTheSessionLanguage) {
  Start();
  auto client = WireClient::ConnectTcp(server->Port());
  ASSERT_TRUE(client->Ping().Ok());
  LogInTheOnlySession(*server, 12, 3);
  const auto reply = client->Call(607);
  EXPECT_EQ(reply.status, 4);
  EXPECT_EQ(reply.code, 3);
  EXPECT_EQ(reply.text, "Unknown command\r\n(ошибка 3)");  // English texts for language 3
  EXPECT_TRUE(client->Ping().Ok());
}

TEST_F(SessionRoad, EchoServesSixtyFourMebibytesAndRefusesOneByteMore) {
  Start();
  auto client = WireClient::ConnectTcp(server->Port());
  std::vector<unsigned char> block(0x4000000, 0xA5);
  block.back() = 0x3C;
  std::vector<unsigned char> echoed;
  ASSERT_TRUE(client->Echo(block, &echoed).Ok());
  EXPECT_TRUE(echoed == block);

  const auto reply = client->AnnounceBlock(1, 0x4000001);
  EXPECT_EQ(reply.status, 4);
  EXPECT_EQ(reply.code, 5);
  EXPECT_EQ(reply.text, "Ошибка сети\r\n(ошибка 5)");
  // The announced bytes are never read: the server ends the session.
  EXPECT_TRUE(client->WaitClosed(kEventLimitMs));
  EXPECT_TRUE(server->WaitForSessions(0, kEventLimitMs));
}

TEST_F(SessionRoad, AnAnnouncedEchoBlockTakesMemoryOnlyAsItsBytesArrive) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocation figures come from the address sanitizer";
#else
  Start();
  const size_t before = __sanitizer_get_current_allocated_bytes();
  // Clients that need no login announce the largest block and send 10 bytes.
  std::vector<std::unique_ptr<WireClient> > clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(WireClient::ConnectTcp(server->Port()));
    clients.back()->SendPartOfBlock(1, 0x4000000, "0123456789");
  }
  size_t most = before;
  for (int i = 0; i < 30; ++i) {
    most = std::max(most, __sanitizer_get_current_allocated_bytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(most - before, size_t{32} << 20);
#endif
}

TEST_F(SessionRoad, DownloadAndUploadRefuseBlocksOverTheLimit) {
  Start();
  for (int32_t command : {2, 3}) {
    auto client = WireClient::ConnectTcp(server->Port());
    const auto reply = client->AnnounceBlock(command, 0xFFFFFFFFu);
    EXPECT_EQ(reply.code, 5) << command;
    EXPECT_TRUE(client->WaitClosed(kEventLimitMs)) << command;
  }
  EXPECT_TRUE(server->WaitForSessions(0, kEventLimitMs));
  EXPECT_TRUE(server->ProtocolRows().empty());  // no abnormal end: the server ended them
}

TEST_F(SessionRoad, ABrokenConnectionLeavesTheAbnormalEndRow) {
  Start();
  {
    auto idle = WireClient::ConnectTcp(server->Port());
    ASSERT_TRUE(idle->Ping().Ok());
    idle->Close();
  }
  auto rows = server->WaitForProtocolRows(1, kEventLimitMs);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].operation, 0);
  EXPECT_EQ(rows[0].user, 0);
  EXPECT_EQ(rows[0].text.rfind("Аварийное завершение работы или разрыв соединения с компьютера: 127.0.0.1:", 0), 0u)
      << rows[0].text;
  EXPECT_NE(rows[0].text.find(" Process for '127.0.0.1:"), std::string::npos);
  EXPECT_NE(rows[0].text.find("' throwed net exception '"), std::string::npos);
  const std::string tail = "' while waiting for command";
  EXPECT_EQ(rows[0].text.substr(rows[0].text.size() - tail.size()), tail);

  {
    auto midCommand = WireClient::ConnectTcp(server->Port());
    midCommand->SendPartOfBlock(1, 100, "0123456789");
    midCommand->Close();
  }
  rows = server->WaitForProtocolRows(2, kEventLimitMs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[1].text.find("' while running command #1"), std::string::npos) << rows[1].text;
  EXPECT_TRUE(server->WaitForSessions(0, kEventLimitMs));
  // The ended sessions' traffic went to the server's totals: a ping, a command
  // code and a block size at least.
  EXPECT_GE(server->Server().GetEndedSessionBytesReceived(), 12u);
  EXPECT_GE(server->Server().GetEndedSessionBytesSent(), 4u);
}

TEST_F(SessionRoad, AStoppedSessionEndsWithoutTheAbnormalEndRow) {
  Start();
  auto client = WireClient::ConnectTcp(server->Port());
  ASSERT_TRUE(client->Ping().Ok());
  // What logout and an administrator's disconnect do to the session.
  server->Sessions().ForEach([](VUserThread& session) { session.StopSession(); });
  client->Close();
  EXPECT_TRUE(server->WaitForSessions(0, kEventLimitMs));
  EXPECT_TRUE(server->ProtocolRows().empty());
}

TEST_F(SessionRoad, TheShutdownsStopRequestEndsASessionAfterItsCurrentCommand) {
  Start();
  auto client = WireClient::ConnectTcp(server->Port());
  ASSERT_TRUE(client->Ping().Ok());
  ASSERT_TRUE(WaitForTheOnlySession(*server, [](VUserThread& session) { return session.GetCurrentCommand() == -1; }));
  // What the shutdown's first step does to every registered thread.
  server->Server().GetThreadsController().ForEach([](VControllableThread& thread) {
    if (dynamic_cast<VUserThread*>(&thread) != nullptr) thread.RequestStop();
  });
  // The session was already waiting for this command: it is answered, then
  // the session ends and closes the connection.
  EXPECT_TRUE(client->Ping().Ok());
  EXPECT_TRUE(client->WaitClosed(kEventLimitMs));
  EXPECT_TRUE(server->WaitForSessions(0, kEventLimitMs));
  EXPECT_TRUE(server->ProtocolRows().empty());
}

TEST_F(SessionRoad, TheWatchdogEndsASessionStuckInItsCommand) {
  Start();
  auto client = WireClient::ConnectTcp(server->Port());
  ASSERT_TRUE(client->Ping().Ok());
  // An echo whose block never arrives: the session waits inside command 1.
  client->SendPartOfBlock(1, 100, "0123456789");
  ASSERT_TRUE(WaitForTheOnlySession(
      *server, [](VUserThread& session) { return session.GetCurrentCommand() == 1 && session.GetStamp() != 0; }));
  VThreadsController& registry = server->Server().GetThreadsController();
  registry.CheckThreads();  // remembers the command's stamp
  registry.CheckThreads();  // the same stamp: the session is ended
  // Its blocked read returns, the session leaves the registry and closes the
  // connection, and no abnormal end is recorded for what the server did.
  EXPECT_TRUE(server->WaitForSessions(0, kEventLimitMs));
  EXPECT_TRUE(client->WaitClosed(kEventLimitMs));
  EXPECT_TRUE(server->ProtocolRows().empty());
  const auto shown = server->Shown();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Поток  принудительно завершен:Команда: 1, CPS:0, CPS comment:."),
            shown.end());
}

TEST_F(SessionRoad, AnyCodeGetsExactlyOneAnswer) {
  SessionServer::Options options = SessionServer::DefaultOptions();
  options.limits.maxPerHost = 1000;
  Start(options);
  uint32_t seed = 20261214;
  std::vector<int32_t> codes;
  for (size_t i = 0; i < VCommandTable::GetCount(); ++i) codes.push_back(VCommandTable::GetAt(i).code);
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1664525u + 1013904223u;
    codes.push_back(static_cast<int32_t>(seed));
  }
  // Nobody logs in: a client is closed at its fifth refusal, so a new one
  // takes over before that, and at a command that needs a login.
  std::unique_ptr<WireClient> client;
  int refusals = 0;
  for (int32_t code : codes) {
    // A block size or the login request follows; the logout ends the session.
    if ((code >= 1 && code <= 3) || code == 500 || code == 501) continue;
    if (!client || refusals == VUserThread::kMaxRefusalsBeforeLogin - 1) {
      if (client) {
        EXPECT_TRUE(client->Ping().Ok());
      }
      client = WireClient::ConnectTcp(server->Port());
      refusals = 0;
    }
    if (code == 402) {
      client->ServerInfo();
      continue;
    }
    const VCommandEntry* entry = VCommandTable::Find(code);
    const auto reply = client->Call(code);
    if (code == 0) {
      EXPECT_TRUE(reply.Ok());
    } else if (entry != nullptr && entry->access != VCommandAccess::BeforeLogin) {
      // Refused with its request unread: the connection ends.
      EXPECT_EQ(reply.status, 4) << code;
      EXPECT_EQ(reply.code, 600) << code;
      EXPECT_TRUE(client->WaitClosed(kEventLimitMs)) << code;
      client.reset();
    } else {
      ++refusals;
      EXPECT_EQ(reply.status, 4) << code;
      EXPECT_EQ(reply.code, 3) << code;
    }
  }
  EXPECT_TRUE(client->Ping().Ok());
}

// A connection that never completes its handshake was never a session: junk
// instead of the descriptor, or half a descriptor and silence (closed after
// "Handshake timeout"), leaves no activity row. A completed handshake that
// breaks before any command leaves one that names no command.
TEST_F(SessionRoad, IncompleteHandshakesAreClosedWithoutAnActivityRow) {
  SessionServer::Options options = SessionServer::DefaultOptions();
  options.handshakeTimeout = 1;
  options.pipe = false;
  Start(options);
  auto connect = [&] {
    int handle = -1;
    EXPECT_EQ(VSocket::Create(handle), 0u);
    EXPECT_EQ(VSocket::Connect(handle, 0x7F000001, server->Port()), 0u);
    return handle;
  };
  // True when the server closes the connection without sending anything.
  auto closedUnanswered = [](int handle) {
    int32_t ready = 0;
    VSocket::Wait(handle, true, false, false, kEventLimitMs / 1000, ready);
    char byte = 0;
    uint32_t got = 0;
    const uint32_t rc = VSocket::RecvAll(handle, &byte, 1, got);
    VSocket::Close(handle);
    return ready == 1 && (rc != 0 || got == 0);
  };
  const std::string junk(76, 'x');
  const std::string half = std::string("hSGN", 4) + std::string(26, '\0');
  for (const std::string& sent : {junk, half}) {
    const int handle = connect();
    uint32_t done = 0;
    VSocket::SendAll(handle, sent.data(), static_cast<uint32_t>(sent.size()), done);
    EXPECT_TRUE(closedUnanswered(handle)) << sent.size();
  }
  EXPECT_TRUE(server->WaitForSessions(0, kEventLimitMs));
  EXPECT_TRUE(server->ProtocolRows().empty());

  WireClient::ConnectTcp(server->Port())->Close();
  const auto rows = server->WaitForProtocolRows(1, kEventLimitMs);
  ASSERT_EQ(rows.size(), 1u);
  const std::string tail = "' while waiting for command";
  EXPECT_EQ(rows[0].text.substr(rows[0].text.size() - tail.size()), tail) << rows[0].text;
}
