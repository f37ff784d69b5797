// Users through the real server program: the Administrator creates a user,
// the user logs in, changes the password over the wire and logs in again
// with the new one (the old one no longer opens the account).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "net/VNetIO.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "wire/VLoginReply.h"

namespace {

void PutUserText(WireClient& client, const std::string& text) {
  client.IO().Put(static_cast<int32_t>(text.size()));
  client.IO().Put(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

TEST(UsersIntegration, NewUserLogsInAndChangesThePassword) {
  ServerProcess process;
  const uint16_t port = ServerProcess::FreeTcpPort();
  process.SetDWORD("IP", "Port number", port);
  process.SetDWORD("PIPE", "Enable", 0);
  ASSERT_TRUE(process.Start());
  ASSERT_TRUE(process.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен.")));

  int32_t created = 0;
  {
    auto admin = WireClient::ConnectTcp(port);
    ASSERT_TRUE(admin->Login("Администратор", "").Ok());
    admin->SendCode(305);
    admin->IO().Put(static_cast<int32_t>(1));  // into the administrators group
    PutUserText(*admin, "Петров");
    admin->IO().Put(static_cast<int32_t>(0));
    ASSERT_TRUE(admin->ReadReply().Ok());
    admin->IO().Get(created);
    ASSERT_NE(created, 0);
  }

  auto user = WireClient::ConnectTcp(port);
  VLoginReply reply;
  ASSERT_TRUE(user->Login("Петров", "", &reply).Ok());
  EXPECT_EQ(reply.hUser, created);
  EXPECT_NE(reply.hWorkingFolder, -1) << "the new user has a personal folder";
  user->SendCode(310);
  user->IO().Put(static_cast<int32_t>(0));
  PutUserText(*user, "");
  PutUserText(*user, "Новый-пароль");
  ASSERT_TRUE(user->ReadReply().Ok());

  auto again = WireClient::ConnectTcp(port);
  EXPECT_EQ(again->Login("Петров", "").code, 208);
  ASSERT_TRUE(again->Login("Петров", "Новый-пароль", &reply).Ok());
  EXPECT_EQ(reply.hUser, created);

  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitForExit(), 0);
}
