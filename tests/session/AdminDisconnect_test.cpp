// An administrator's disconnect over real sessions: the other session ends
// by its own road even while it waits in the middle of an upload (its
// transport shut, its thread gone, no abnormal-end row), the administrator's
// session and the others go on, and several disconnects against sessions
// that keep talking meet no race (this program runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "net/VIOException.h"
#include "session/VUserThread.h"
#include "session/VUserThreadMap.h"
#include "support/SessionServer.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"

namespace {

constexpr int32_t kAdministrator = 5;
constexpr int32_t kClerk = 12;

class AdminDisconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionServer::Options options = SessionServer::DefaultOptions();
    options.pipe = false;
    options.limits.maxPerHost = 100;
    server = std::make_unique<SessionServer>(options);
    // The administrators group of the archive: the administrator alone.
    VDBStatement create(server->Server().GetObjects().GetDatabase().GetConnection());
    create.ExecDirect("CREATE TABLE UserGroupStruct (hGroup INTEGER, hUserGroup INTEGER)");
    create.Close();
    VDBStatement insert(server->Server().GetObjects().GetDatabase().GetConnection());
    insert.ExecDirect("INSERT INTO UserGroupStruct (hGroup, hUserGroup) VALUES (1, 5)");
  }

  // A client whose session is marked logged in as `user`; its session's
  // thread id into `thread`.
  std::unique_ptr<WireClient> Connect(int32_t user, int32_t* thread = nullptr) {
    const size_t before = server->SessionCount();
    auto client = WireClient::ConnectTcp(server->Port());
    EXPECT_TRUE(client->Ping().Ok());
    EXPECT_TRUE(server->WaitForSessions(before + 1, kEventLimitMs));
    server->Sessions().ForEach([&](VUserThread& session) {
      if (session.GetLoginInfo().IsLoggedIn()) return;
      session.LoginSucceeded(user, 1, 300, 0, "Служащий", "clerk", "WS");
      if (thread != nullptr) *thread = static_cast<int32_t>(session.GetSystemThreadId());
    });
    return client;
  }
  WireClient::Reply Disconnect(WireClient& admin, int32_t user, int32_t thread) {
    admin.SendCode(703);
    admin.IO().Put(user);
    admin.IO().Put(thread);
    return admin.ReadReply();
  }

  std::unique_ptr<SessionServer> server;
};

TEST_F(AdminDisconnect, ASessionWaitingInsideAnUploadEndsByItsOwnRoad) {
  auto admin = Connect(kAdministrator);
  auto bystander = Connect(kClerk);
  int32_t thread = 0;
  auto clerk = Connect(kClerk, &thread);
  ASSERT_NE(thread, 0);
  // The clerk's session now waits inside the upload for bytes that never come.
  clerk->SendPartOfBlock(3, 1 << 20, std::string(1000, 'x'));
  ASSERT_TRUE(WaitFor([&] {
    bool inside = false;
    server->Sessions().ForEach([&](VUserThread& s) {
      if (static_cast<int32_t>(s.GetSystemThreadId()) == thread) inside = s.GetCurrentCommand() == 3;
    });
    return inside;
  }));
  const size_t rowsBefore = server->ProtocolRows().size();

  ASSERT_TRUE(Disconnect(*admin, kClerk, thread).Ok());
  // The answer comes once the session is gone.
  EXPECT_EQ(server->Sessions().Find(static_cast<uint64_t>(thread)), nullptr);
  EXPECT_TRUE(server->WaitForSessions(2, kEventLimitMs));
  EXPECT_TRUE(clerk->WaitClosed(kEventLimitMs)) << "the clerk sees the connection closed";
  for (const auto& row : server->ProtocolRows()) EXPECT_NE(row.operation, 0) << "no abnormal-end row";
  EXPECT_EQ(server->ProtocolRows().size(), rowsBefore);

  // Everyone else goes on; a second disconnect finds nobody.
  EXPECT_TRUE(admin->Ping().Ok());
  EXPECT_TRUE(bystander->Ping().Ok());
  const WireClient::Reply again = Disconnect(*admin, kClerk, thread);
  EXPECT_EQ(again.code, 201);
}

TEST_F(AdminDisconnect, DisconnectsWhileTheSessionsKeepTalking) {
  auto admin = Connect(kAdministrator);
  constexpr int kClerks = 4;
  std::vector<std::unique_ptr<WireClient>> clerks;
  std::vector<int32_t> threads(kClerks, 0);
  for (int i = 0; i < kClerks; ++i) clerks.push_back(Connect(kClerk, &threads[static_cast<size_t>(i)]));
  std::atomic<int> closed{0};
  std::vector<std::thread> talkers;
  for (int i = 0; i < kClerks; ++i) {
    talkers.emplace_back([&, i] {
      try {
        while (clerks[static_cast<size_t>(i)]->Echo(std::vector<unsigned char>(200, 1)).Ok()) {
        }
      } catch (const VIOException&) {
      }
      ++closed;
    });
  }
  for (int i = 0; i < kClerks; ++i) EXPECT_TRUE(Disconnect(*admin, kClerk, threads[static_cast<size_t>(i)]).Ok());
  for (auto& t : talkers) t.join();
  EXPECT_EQ(closed.load(), kClerks);
  EXPECT_TRUE(server->WaitForSessions(1, kEventLimitMs));
  EXPECT_TRUE(admin->Ping().Ok());
}

}  // namespace
