// Many sessions that write to the file-mode database at the same moment: the
// upload test's activity row from many clients at once, and the abnormal-end
// rows of many connections that break together. Every row arrives, and no
// ODBC connection is used by two session threads at once (which crashes the
// SQLite driver, or makes it spin under the sanitizers).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "net/VIOException.h"
#include "session/VUserThread.h"
#include "session/VUserThreadMap.h"
#include "support/SessionServer.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"

namespace {
SessionServer::Options ManyClients() {
  SessionServer::Options options = SessionServer::DefaultOptions();
  options.limits.maxPerHost = 1000;
  options.pipe = false;
  return options;
}
}  // namespace

TEST(ConcurrentSessions, ManySessionsWriteTheirActivityRowsAtOnce) {
  SessionServer server(ManyClients());
  constexpr int kClients = 24, kBatches = 4, kBatch = 10;
  // Only a session that has logged in writes the upload test's row: every
  // client connects, then all are marked logged in, then all send at once.
  std::vector<std::unique_ptr<WireClient>> connected;
  for (int c = 0; c < kClients; ++c) {
    connected.push_back(WireClient::ConnectTcp(server.Port()));
    ASSERT_TRUE(connected.back()->Ping().Ok());
  }
  ASSERT_TRUE(server.WaitForSessions(kClients, kEventLimitMs));
  server.Sessions().ForEach(
      [](VUserThread& session) { session.LoginSucceeded(12, 1, 300, 0, "Тестовый пользователь", "tester", "WS"); });
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      try {
        WireClient* client = connected[static_cast<size_t>(c)].get();
        for (int b = 0; b < kBatches; ++b) {
          // Upload tests of 0 bytes, sent in a row before any reply is read.
          for (int i = 0; i < kBatch; ++i) {
            client->SendCode(3);
            client->IO().Put(uint32_t{0});
          }
          for (int i = 0; i < kBatch; ++i)
            if (!client->ReadReply().Ok()) ++failures;
        }
        client->SendCode(501);  // logout: no abnormal-end row
      } catch (const VIOException&) {
        ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(server.WaitForSessions(0, kEventLimitMs));
  const auto rows = server.WaitForProtocolRows(kClients * (kBatches * kBatch + 1), kEventLimitMs);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kClients * (kBatches * kBatch + 1)));
}

TEST(ConcurrentSessions, SessionsThatBreakTogetherEachLeaveTheirRow) {
  SessionServer server(ManyClients());
  constexpr int kClients = 40;
  std::vector<std::unique_ptr<WireClient>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(WireClient::ConnectTcp(server.Port()));
    ASSERT_TRUE(clients.back()->Ping().Ok());
  }
  ASSERT_TRUE(server.WaitForSessions(kClients, kEventLimitMs));
  clients.clear();  // every connection breaks at once
  EXPECT_TRUE(server.WaitForSessions(0, kEventLimitMs));
  const auto rows = server.WaitForProtocolRows(kClients, kEventLimitMs);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kClients));
  for (const auto& row : rows) EXPECT_NE(row.text.find("' while waiting for command"), std::string::npos) << row.text;
}
