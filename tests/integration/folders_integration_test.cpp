// The folder and placement commands against the real server program, as a
// new user tries them: logged in as the Administrator over TCP, list the
// root, create a folder, rename it, list it among its siblings and delete it
// to the trash; file a card in a folder, rename it (an apostrophe comes back
// as a double quote), link it into a second folder, delete that link, move
// it there and delete it to the trash. Refusals come with their codes and
// the session goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "net/VNetIO.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "wire/FolderStruct.h"
#include "wire/GoldenImage.h"
#include "wire/VDocumentInfo.h"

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

// The server on a free port, and the Administrator logged in over TCP
// (null when either failed).
std::unique_ptr<WireClient> StartAndLogIn(ServerProcess& process) {
  const uint16_t port = ServerProcess::FreeTcpPort();
  process.SetDWORD("IP", "Port number", port);
  setenv("DKSRV_PIPE_DIR", process.File("pipe").c_str(), 1);
  if (!process.Start() || !process.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен.")))
    return nullptr;
  auto client = WireClient::ConnectTcp(port);
  if (!client->Login("Администратор", "").Ok()) return nullptr;
  return client;
}

// The session still answers; then the server stops cleanly.
void Finish(ServerProcess& process, WireClient& client) {
  EXPECT_TRUE(client.Ping().Ok());
  client.Close();
  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitForExit(), 0);
}

int32_t FolderReplyCode(const WireClient::Reply& reply) {
  return reply.Ok() ? 0 : reply.code;
}

int32_t AddNamedFolder(WireClient& client, const std::string& name) {
  client.SendCode(104);
  client.IO().Put(int32_t{2});
  client.IO().PutString(name);
  EXPECT_TRUE(client.ReadReply().Ok()) << name;
  FolderStruct created;
  client.IO().Get(created);
  return created.hFolder.GetValue();
}

VDocumentInfo ReadCard(WireClient& client, int32_t document) {
  client.SendCode(202);
  client.IO().Put(document);
  client.IO().Put(int32_t{0});
  VDocumentInfo card;
  EXPECT_TRUE(client.ReadReply().Ok());
  EXPECT_EQ(card.Get(client.IO()), 0u);
  return card;
}

// Commands 205, 207 and 208 carry two or three handles.
int32_t Send(WireClient& client, int32_t code, std::initializer_list<int32_t> handles) {
  client.SendCode(code);
  for (int32_t handle : handles) client.IO().Put(handle);
  return FolderReplyCode(client.ReadReply());
}

}  // namespace

TEST(FoldersIntegration, AdministratorListsCreatesRenamesAndDeletes) {
  ServerProcess process;
  auto client = StartAndLogIn(process);
  ASSERT_TRUE(client) << process.Output();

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
  Finish(process, *client);
}

TEST(FoldersIntegration, AdministratorRenamesLinksMovesAndDeletesADocument) {
  ServerProcess process;
  auto client = StartAndLogIn(process);
  ASSERT_TRUE(client) << process.Output();
  const int32_t first = AddNamedFolder(*client, "Входящие");
  const int32_t second = AddNamedFolder(*client, "Архив");

  VDocumentInfo card;
  card.hDocument = VDocumentHandle(0);
  card.DocumentName = "Отчёт";
  card.hParentFolder = VFolderHandle(first);
  card.Created = MakeDate(2025, 1, 31, 9, 30, 0, 0);
  card.Category = 3;  // no registration number
  client->SendCode(204);
  card.Put(client->IO());
  ASSERT_EQ(FolderReplyCode(client->ReadReply()), 0);
  VDocumentInfo stored;
  ASSERT_EQ(stored.Get(client->IO()), 0u);
  const int32_t document = stored.hDocument.GetValue();

  client->SendCode(206);
  client->IO().Put(document);
  client->IO().Put(int32_t{0});
  client->IO().PutString(std::string(" Отчёт О'Нила "));
  ASSERT_TRUE(client->ReadReply().Ok());
  EXPECT_EQ(ReadCard(*client, document).DocumentName, "Отчёт О\"Нила");

  EXPECT_EQ(Send(*client, 208, {document, second}), 0);
  EXPECT_EQ(Send(*client, 208, {document, second}), 430) << "shown there already";
  EXPECT_EQ(Send(*client, 205, {second, document}), 0) << "the link goes";
  EXPECT_EQ(ReadCard(*client, document).hParentFolder.GetValue(), first);

  EXPECT_EQ(Send(*client, 207, {document, -1, second}), 0);
  EXPECT_EQ(ReadCard(*client, document).hParentFolder.GetValue(), second);
  EXPECT_EQ(Send(*client, 207, {document, -1, second}), 430);

  EXPECT_EQ(Send(*client, 205, {-1, document}), 0);
  EXPECT_EQ(ReadCard(*client, document).hParentFolder.GetValue(), 4) << "in the trash";
  EXPECT_EQ(Send(*client, 205, {-1, 0}), 404);
  Finish(process, *client);
}
