// Document versions through the real server program over TCP: three
// uploads make versions 1 <- 2 <- 3; the tree comes newest first; version 2
// is deleted (its file leaves the disk, version 3 now hangs from 1); the
// deleted version cannot be made current, version 1 can, and a download
// then gives version 1's bytes.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/FileUtils.h"
#include "platform/VRegistryStore.h"
#include "support/DocumentFileClient.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "wire/VCheckOutRequest.h"
#include "wire/VSubVersionNode.h"

namespace {

const std::string kListening = ServerProcess::Utf8("Менеджер соединений IP подключен.");
constexpr int32_t kDocument = 78;

class VersionsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    VRegistryStore::Instance().SetPath(settings.File("test.reg"));
    port = ServerProcess::FreeTcpPort();
    server.SetDWORD("IP", "Port number", port);
    server.SetDWORD("IP", "Connection timeout", 0);
  }
  void TearDown() override {
    db.Done();
    VRegistryStore::Instance().SetPath("");
  }
  void StartServer() {
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForOutput(kListening)) << server.Output();
  }
  long Scalar(const std::string& sql) { return ExecScalarInt(db, sql.c_str()); }
  // How many stored files (text companions aside) hold exactly `data`.
  int StoredCopies(const std::string& data) {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(server.File("DOCBASE"))) {
      const std::string path = e.path().string();
      if (!e.is_regular_file() || path.ends_with(".ft.txt")) continue;
      std::string content;
      n += ReadWholeFile(path.c_str(), content) && content == data;
    }
    return n;
  }
  static void Key(WireClient& client) {
    VURL key;
    key.SetDocument(VDocumentHandle(kDocument), 0);
    client.IO().Put(key.RawBytes(), 64);
  }
  // Checked out already or not: afterwards it is checked out to the caller.
  static void CheckOut(WireClient& client) {
    VCheckOutRequest request;
    request.Key.SetDocument(VDocumentHandle(kDocument), 0);
    client.SendCode(210);
    client.IO().Put(&request, sizeof request);
    client.ReadReply();
  }
  static int32_t Change(WireClient& client, int32_t code, int32_t version) {
    client.SendCode(code);
    client.IO().Put(kDocument);
    client.IO().Put(version);
    const auto reply = client.ReadReply();
    return reply.Ok() ? 0 : reply.code;
  }
  // Command 224: (parent, version) of each node, in the order sent.
  static std::vector<std::pair<int32_t, int32_t>> Tree(WireClient& client) {
    client.SendCode(224);
    client.IO().Put(kDocument);
    std::vector<std::pair<int32_t, int32_t>> tree;
    if (!client.ReadReply().Ok()) return tree;
    int32_t count = 0;
    client.IO().Get(count);
    for (int32_t i = 0; i < count; ++i) {
      VSubVersionNode node;
      client.IO().Get(&node, sizeof node);
      tree.emplace_back(node.hParentVersion, node.hSubVersion);
    }
    return tree;
  }

  TempDir settings;
  ServerProcess server;
  uint16_t port = 0;
  VDB db;
};

TEST_F(VersionsProgram, DeletingAVersionAndChoosingAnother) {
  StartServer();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
  ASSERT_TRUE(db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10));
  const std::string d = std::to_string(kDocument);
  {
    VDBStatement st(db.GetConnection());
    st.ExecDirect(("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
                   "hParentFolder, hSecurity) VALUES (" +
                   d + ", 0, 'Versions', 'v.bin', 0, 0, 0)")
                      .c_str());
  }
  StartServer();

  auto client = WireClient::ConnectTcp(port);
  ASSERT_TRUE(client->Login("Администратор", "").Ok());
  DocumentFileClient files(client->IO());
  const std::vector<std::string> data = {std::string(5000, 'a'), std::string(7000, 'b'), std::string(3000, 'c')};
  for (const std::string& version : data) {
    // A new version goes to a document checked out to its writer.
    if (&version != &data.front()) CheckOut(*client);
    const auto up = files.Upload(kDocument, "v.bin", version, 4096);
    ASSERT_TRUE(up.Ok()) << up.status << " " << up.code << " " << up.text << "\n" << server.Output();
  }
  client->SendCode(209);
  Key(*client);
  ASSERT_TRUE(client->ReadReply().Ok()) << "released";
  using Tree_ = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Tree(*client), (Tree_{{2, 3}, {1, 2}, {0, 1}}));
  ASSERT_EQ(StoredCopies(data[1]), 1);

  EXPECT_EQ(Change(*client, 228, 2), 0);
  EXPECT_EQ(StoredCopies(data[1]), 0);
  EXPECT_EQ(Tree(*client), (Tree_{{1, 3}, {0, 1}}));

  EXPECT_EQ(Change(*client, 225, 2), 500) << "a deleted version cannot become current";
  EXPECT_EQ(Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + d), 3);
  EXPECT_EQ(Change(*client, 225, 1), 0);
  std::string back;
  ASSERT_TRUE(files.Download(kDocument, 0, back).Ok());
  EXPECT_TRUE(back == data[0]);
  EXPECT_EQ(StoredCopies(data[2]), 1) << "the other versions keep their files";
}

}  // namespace
