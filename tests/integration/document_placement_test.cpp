// Placing a document through the real server program over TCP, as the
// Administrator tries it: file a card in a folder, rename it (an apostrophe
// comes back as a double quote), link it into a second folder, delete that
// link, move it there, and delete it to the trash; the refusals come with
// their codes and the session goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "wire/FolderStruct.h"
#include "wire/GoldenImage.h"
#include "wire/VDocumentInfo.h"

namespace {

int32_t Code(const WireClient::Reply& reply) {
  return reply.Ok() ? 0 : reply.code;
}

int32_t AddFolder(WireClient& client, const std::string& name) {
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
  return Code(client.ReadReply());
}

}  // namespace

TEST(DocumentPlacementProgram, AdministratorRenamesLinksMovesAndDeletesADocument) {
  ServerProcess process;
  const uint16_t port = ServerProcess::FreeTcpPort();
  process.SetDWORD("IP", "Port number", port);
  setenv("DKSRV_PIPE_DIR", process.File("pipe").c_str(), 1);
  ASSERT_TRUE(process.Start());
  ASSERT_TRUE(process.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен.")));
  auto client = WireClient::ConnectTcp(port);
  ASSERT_TRUE(client->Login("Администратор", "").Ok());
  const int32_t first = AddFolder(*client, "Входящие");
  const int32_t second = AddFolder(*client, "Архив");

  VDocumentInfo card;
  card.hDocument = VDocumentHandle(0);
  card.DocumentName = "Отчёт";
  card.hParentFolder = VFolderHandle(first);
  card.Created = MakeDate(2025, 1, 31, 9, 30, 0, 0);
  card.Category = 3;  // no registration number
  client->SendCode(204);
  card.Put(client->IO());
  ASSERT_EQ(Code(client->ReadReply()), 0);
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
  EXPECT_TRUE(client->Ping().Ok());
  client->Close();
  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitForExit(), 0);
}
