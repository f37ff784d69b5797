// The folder commands against the real server program, as a new user tries
// them: logged in as the Administrator over TCP, list the root, create a
// folder, rename it, list it among its siblings and delete it to the trash.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/VNetIO.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "wire/FolderStruct.h"

namespace {

std::vector<FolderStruct> ReadList(WireClient& client) {
  int32_t count = 0;
  client.IO().Get(count);
  std::vector<FolderStruct> list(static_cast<size_t>(count));
  for (FolderStruct& element : list) client.IO().Get(element);
  return list;
}

bool Shows(const std::vector<FolderStruct>& list, const std::string& name) {
  for (const FolderStruct& element : list)
    if (name == element.Name) return true;
  return false;
}

}  // namespace

TEST(FoldersIntegration, AdministratorListsCreatesRenamesAndDeletes) {
  ServerProcess process;
  const uint16_t port = ServerProcess::FreeTcpPort();
  process.SetDWORD("IP", "Port number", port);
  setenv("DKSRV_PIPE_DIR", process.File("pipe").c_str(), 1);
  ASSERT_TRUE(process.Start());
  ASSERT_TRUE(process.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен.")));
  auto client = WireClient::ConnectTcp(port);
  ASSERT_TRUE(client->Login("Администратор", "").Ok());

  client->SendCode(106);
  client->IO().Put(int32_t{0});
  ASSERT_TRUE(client->ReadReply().Ok());
  const auto root = ReadList(*client);
  EXPECT_EQ(root.size(), 4u);
  EXPECT_TRUE(Shows(root, "Документы"));

  client->SendCode(104);
  client->IO().Put(int32_t{2});
  client->IO().PutString(std::string("Проекты"));
  ASSERT_TRUE(client->ReadReply().Ok());
  FolderStruct created;
  client->IO().Get(created);
  EXPECT_STREQ(created.Name, "Проекты");
  EXPECT_EQ(static_cast<int32_t>(created.hParentFolder.GetValue()), 2);
  const int32_t folder = created.hFolder.GetValue();

  client->SendCode(103);
  client->IO().Put(folder);
  client->IO().PutString(std::string("Проекты 2025"));
  client->IO().PutString(std::string("план"));
  ASSERT_TRUE(client->ReadReply().Ok());

  client->SendCode(106);
  client->IO().Put(int32_t{2});
  ASSERT_TRUE(client->ReadReply().Ok());
  EXPECT_TRUE(Shows(ReadList(*client), "Проекты 2025"));

  client->SendCode(102);
  client->IO().Put(folder);
  client->IO().Put(int32_t{-1});
  ASSERT_TRUE(client->ReadReply().Ok());
  client->SendCode(107);
  client->IO().Put(folder);
  ASSERT_TRUE(client->ReadReply().Ok());
  FolderStruct deleted;
  client->IO().Get(deleted);
  EXPECT_EQ(static_cast<int32_t>(deleted.hParentFolder.GetValue()), 4) << "in the trash";

  // A folder that does not exist is refused with its code; the session goes on.
  client->SendCode(107);
  client->IO().Put(int32_t{123456789});
  EXPECT_EQ(client->ReadReply().code, 305);
  EXPECT_TRUE(client->Ping().Ok());
  client->Close();
  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitForExit(), 0);
}
