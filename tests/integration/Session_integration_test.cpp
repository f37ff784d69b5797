// The server program as a new user meets it: started in console mode, talked
// to with the wire test client over TCP and the local pipe.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <vector>

#include "integration/ServerProcess.h"

TEST(SessionIntegration, ServesConnectionTestsOverTcpAndThePipePlainAndEncrypted) {
  ServerProcess server;
  for (bool pipe : {false, true}) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(pipe ? "pipe" : "tcp") + (encrypted ? " encrypted" : " plain"));
      auto client = pipe ? server.ConnectPipe(encrypted) : server.ConnectTcp(encrypted);
      EXPECT_EQ(client->IsEncrypted(), encrypted);
      EXPECT_TRUE(client->Ping().Ok());
      std::vector<unsigned char> block(70000, 0x42), echoed;
      ASSERT_TRUE(client->Echo(block, &echoed).Ok());
      EXPECT_TRUE(echoed == block);
      EXPECT_TRUE(client->DownloadTest(1000).Ok());
      EXPECT_TRUE(client->UploadTest(1000).Ok());
      const VServerInfoReply info = client->ServerInfo();
      EXPECT_STREQ(info.ServerName, "Dokara. Сервер.");
      int32_t folders[2];
      std::memcpy(folders, reinterpret_cast<const char*>(&info) + 272, sizeof folders);
      EXPECT_EQ(folders[0], 55);
      EXPECT_EQ(folders[1], 2);

      const auto unknown = client->Call(108);
      EXPECT_EQ(unknown.status, 4);
      EXPECT_EQ(unknown.code, 3);
      EXPECT_EQ(unknown.text, "Неизвестная команда\r\n(ошибка 3)");
      const auto refused = client->Call(204);
      EXPECT_EQ(refused.status, 4);
      EXPECT_EQ(refused.code, 600);
      EXPECT_TRUE(client->Ping().Ok());
    }
  }
  EXPECT_EQ(server.Stop(), 0) << server.ConsoleOutput();
}

TEST(SessionIntegration, RefusesTheClientOverThePerHostLimit) {
  ServerProcess server([] {
    VRegKey general(std::string(kServerRegistryRoot) + "General");
    general.SetDWORD("Max online users for connection", 2);
  });
  auto first = server.ConnectTcp();
  auto second = server.ConnectTcp();
  ASSERT_TRUE(first->Ping().Ok());
  ASSERT_TRUE(second->Ping().Ok());
  bool refused = false;
  try {
    refused = !WireClient::ConnectTcp(server.Port())->Ping().Ok();
  } catch (const VIOException&) {
    refused = true;
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(server.Stop(), 0) << server.ConsoleOutput();
}

TEST(SessionIntegration, RefusesEveryClientWhenTheThreadLimitIsReached) {
  // The server's own workers (the dispatchers among them) count too: a limit
  // of 1 leaves no room for any session.
  ServerProcess server([] {
    VRegKey general(std::string(kServerRegistryRoot) + "General");
    general.SetDWORD("Max online users count", 1);
  });
  bool refused = false;
  std::string last;
  for (int i = 0; i < 40 && !refused; ++i) {
    try {
      WireClient::ConnectTcp(server.Port())->Ping();
    } catch (const VIOException& error) {
      last = error.GetErrorText();
      // Refused after the accept (the handshake fails), or not up yet.
      refused = std::string(error.GetErrorText()).find("Open()->connect") == std::string::npos;
      if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_TRUE(refused) << last;
  EXPECT_EQ(server.Stop(), 0) << server.ConsoleOutput();
}
