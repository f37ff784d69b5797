// The dispatchers' connection limits, and many idle sessions at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "platform/VSystemThread.h"
#include "net/VIOException.h"
#include "server/VSessionList.h"
#include "session/VUserThread.h"
#include "support/SessionServer.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"

namespace {
SessionServer::Options Options(uint32_t maxThreads, uint32_t maxPerHost, bool pipe = false) {
  SessionServer::Options options = SessionServer::DefaultOptions();
  options.limits.maxThreads = maxThreads;
  options.limits.maxPerHost = maxPerHost;
  options.pipe = pipe;
  return options;
}

}  // namespace

TEST(SessionLimits, PerHostLimitRefusesTheExtraClientOfThatHost) {
  SessionServer server(Options(1000, 3));
  std::vector<std::unique_ptr<WireClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(WireClient::ConnectTcp(server.Port()));
    ASSERT_TRUE(clients.back()->Ping().Ok());
  }
  EXPECT_TRUE(WireClient::Refused([&] { return WireClient::ConnectTcp(server.Port()); }));
  // One leaves: the next one of that host is served again.
  clients.pop_back();
  ASSERT_TRUE(server.WaitForSessions(2, kEventLimitMs));
  auto again = WireClient::ConnectTcp(server.Port());
  EXPECT_TRUE(again->Ping().Ok());
}

TEST(SessionLimits, PerHostLimitCountsPipeSessionsByUserName) {
  SessionServer server(Options(1000, 2, true));
  auto first = WireClient::ConnectPipe(server.PipeName());
  auto second = WireClient::ConnectPipe(server.PipeName());
  ASSERT_TRUE(first->Ping().Ok());
  ASSERT_TRUE(second->Ping().Ok());
  EXPECT_TRUE(WireClient::Refused([&] { return WireClient::ConnectPipe(server.PipeName()); }));
}

TEST(SessionLimits, PerHostLimitZeroRefusesEveryoneWhileAnySessionExists) {
  SessionServer server(Options(1000, 0));
  auto first = WireClient::ConnectTcp(server.Port());
  ASSERT_TRUE(first->Ping().Ok());
  EXPECT_TRUE(WireClient::Refused([&] { return WireClient::ConnectTcp(server.Port()); }));
}

TEST(SessionLimits, ThreadLimitCountsTheServersOwnWorkers) {
  // The TCP dispatcher is the one worker here: a limit of 2 admits one session.
  SessionServer server(Options(2, 10));
  auto first = WireClient::ConnectTcp(server.Port());
  ASSERT_TRUE(first->Ping().Ok());
  EXPECT_TRUE(WireClient::Refused([&] { return WireClient::ConnectTcp(server.Port()); }));
  EXPECT_EQ(server.SessionCount(), 1u);
}

TEST(SessionLimits, ASessionNotLoggedInByTheDeadlineEndsAndFreesItsPlace) {
  // The dispatcher and three sessions fill a limit of 4.
  SessionServer::Options options = Options(4, 10);
  options.loginTimeout = 1;
  SessionServer server(options);
  auto loggedIn = WireClient::ConnectTcp(server.Port());
  ASSERT_TRUE(loggedIn->Ping().Ok());
  server.Sessions().ForEach([&](VUserThread& session) { session.LoginSucceeded(9, 1, 300, 0, "", "petrov", "WS"); });
  auto silent = WireClient::ConnectTcp(server.Port());  // the handshake, then nothing
  auto pinging = WireClient::ConnectTcp(server.Port());
  ASSERT_TRUE(pinging->Ping().Ok());
  EXPECT_TRUE(WireClient::Refused([&] { return WireClient::ConnectTcp(server.Port()); }));

  // Commands sent meanwhile do not put the deadline off.
  bool pingingClosed = false;
  for (int i = 0; i < 3000 && !pingingClosed; ++i) {
    try {
      pingingClosed = !pinging->Ping().Ok();
    } catch (const VIOException&) {
      pingingClosed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(pingingClosed);
  EXPECT_TRUE(silent->WaitClosed(kEventLimitMs));
  ASSERT_TRUE(server.WaitForSessions(1, kEventLimitMs));

  // The places are free again; the logged-in session stays.
  auto next = WireClient::ConnectTcp(server.Port());
  EXPECT_TRUE(next->Ping().Ok());
  EXPECT_TRUE(loggedIn->Ping().Ok());
  const std::vector<uint32_t> logged = server.LoggedNumbers();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), 600u), 2);
  EXPECT_TRUE(server.ProtocolRows().empty());  // the server ended them: no abnormal end
}

TEST(SessionLimits, FiveHundredIdleSessionsAreHeld) {
  {
    SessionServer::Options options = Options(1000, 1000);
    options.loginTimeout = 86400;  // however long the clients take to come
    SessionServer server(options);
    std::vector<std::unique_ptr<WireClient>> clients;
    for (int i = 0; i < 500; ++i) clients.push_back(WireClient::ConnectTcp(server.Port()));
    for (auto& client : clients) ASSERT_TRUE(client->Ping().Ok());
    EXPECT_EQ(server.SessionCount(), 500u);
    // All of them still answer.
    for (auto& client : clients) ASSERT_TRUE(client->Ping().Ok());
  }
  // The 500 session threads are joined before the program ends, however long
  // a loaded machine takes to end them after the server's own bounded wait.
  EXPECT_TRUE(VSystemThread::WaitForDetachedThreads(120000));
}

TEST(SessionList, ShowsEverySessionWithItsLoginAndCommand) {
  SessionServer server(Options(1000, 1000));
  auto first = WireClient::ConnectTcp(server.Port());
  auto second = WireClient::ConnectTcp(server.Port());
  ASSERT_TRUE(first->Ping().Ok());
  ASSERT_TRUE(second->Ping().Ok());
  size_t index = 0;
  server.Sessions().ForEach([&](VUserThread& session) {
    if (index++ == 0) session.LoginSucceeded(9, 1, 300, 0, "Иван Петров", "petrov", "WS");
  });
  // After its reply a session goes back to waiting for the next command.
  std::vector<VConsoleCommands::SessionLine> lines;
  WaitFor([&] {
    lines = VSessionList::ConsoleLines(server.Server().GetThreadsController());
    return lines.size() == 2 && lines[0].Command == -1 && lines[1].Command == -1;
  });
  ASSERT_EQ(lines.size(), 2u);
  size_t loggedIn = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.Command, -1);  // both wait for a command
    EXPECT_EQ(line.Computer.rfind("127.0.0.1:", 0), 0u);
    if (line.Login == "petrov") {
      ++loggedIn;
      EXPECT_EQ(line.FullName, "Иван Петров");
    } else {
      EXPECT_EQ(line.Login, "");
      EXPECT_EQ(line.FullName, "");
    }
  }
  EXPECT_EQ(loggedIn, 1u);
}
