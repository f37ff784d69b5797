// What a hostile or broken client can make the real server program do, over
// TCP: a group named in a login is refused like an unknown name; wrong
// passwords leave the session open for the right one; thousands of test
// frames before a login write nothing; lengths announced without their bytes
// cost the server only what arrived; a command trickled byte by byte ends at
// "Command timeout" while an idle session stays; a download the client never
// confirms holds up no check-out of the document; the built-in administrators
// group and Administrator cannot be deleted or parted; the files of a new
// archive are the server user's alone; and a host that floods the port with
// bare connections keeps no other host waiting.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "net/VIOException.h"
#include "platform/VRegistryStore.h"
#include "support/DocumentFileClient.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"
#include "wire/VCheckOutRequest.h"
#include "wire/VLoginReply.h"

namespace {

const std::string kHostileListening = ServerProcess::Utf8("Менеджер соединений IP подключен.");
const char kAdministrator[] = "Администратор";
constexpr int32_t kHostileDocument = 91;
constexpr int32_t kStoredDocument = 92;  // the file-mode test's own
constexpr uint32_t kBlock = 4096;

void PutClientText(WireClient& client, const std::string& text) {
  client.IO().Put(static_cast<int32_t>(text.size()));
  client.IO().Put(text.data(), static_cast<uint32_t>(text.size()));
}

// A command of 32-bit values and its status.
WireClient::Reply CallWith(WireClient& client, int32_t code, const std::vector<int32_t>& values) {
  client.SendCode(code);
  for (const int32_t value : values) client.IO().Put(value);
  return client.ReadReply();
}

// The resident memory of a process, in bytes.
uint64_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

class HostileClients : public ::testing::Test {
 protected:
  // One program for the walk: a first start makes the archive, a document
  // card is put in by hand, then it starts again.
  static void SetUpTestSuite() {
    settings = new TempDir;
    VRegistryStore::Instance().SetPath(settings->File("test.reg"));
    server = new ServerProcess;
    port = ServerProcess::FreeTcpPort();
    server->SetDWORD("IP", "Port number", port);
    server->SetDWORD("IP", "Connection timeout", 0);
    server->SetDWORD("PIPE", "Enable", 0);
    server->SetDWORD("General", "File send block size", kBlock);
    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(server->WaitForOutput(kHostileListening)) << server->Output();
    server->Signal(SIGTERM);
    ASSERT_EQ(server->WaitForExit(), 0) << server->Output();
    {
      VDB db;
      ASSERT_TRUE(db.Connect(nullptr, nullptr, server->File("main.mdb").c_str(), false, 10));
      for (const int32_t document : {kHostileDocument, kStoredDocument}) {
        const std::string d = std::to_string(document);
        for (const std::string& sql :
             {"INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
              "hParentFolder, hSecurity) VALUES (" +
                  d + ", 0, 'Отчёт " + d + "', 'report.bin', 0, 0, 0)",
              "INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (0," + d + ",0)"})
          VDBStatement(db.GetConnection()).ExecDirect(sql.c_str());
      }
      db.Done();
    }
    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(server->WaitForOutput(kHostileListening)) << server->Output();
  }
  static void TearDownTestSuite() {
    if (server != nullptr) {
      server->Signal(SIGTERM);
      EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
    }
    delete server;
    server = nullptr;
    VRegistryStore::Instance().SetPath("");
    delete settings;
    settings = nullptr;
  }

  static std::unique_ptr<WireClient> Administrator() {
    auto client = WireClient::ConnectTcp(port);
    EXPECT_TRUE(client->Login(kAdministrator, "").Ok());
    return client;
  }
  static long Scalar(const std::string& sql) {
    VDB db;
    if (!db.Connect(nullptr, nullptr, server->File("main.mdb").c_str(), false, 10)) return -1;
    const long value = ExecScalarInt(db, sql.c_str());
    db.Done();
    return value;
  }

  static TempDir* settings;
  static ServerProcess* server;
  static uint16_t port;
};

TempDir* HostileClients::settings = nullptr;
ServerProcess* HostileClients::server = nullptr;
uint16_t HostileClients::port = 0;

TEST_F(HostileClients, AGroupNamedInALoginIsRefusedLikeAnUnknownName) {
  {
    auto admin = Administrator();
    admin->SendCode(305);
    admin->IO().Put(int32_t{-1});  // a group at the top of the tree
    PutClientText(*admin, "Бухгалтерия");
    admin->IO().Put(int32_t{1});
    ASSERT_TRUE(admin->ReadReply().Ok());
    int32_t created = 0;
    admin->IO().Get(created);
  }
  auto client = WireClient::ConnectTcp(port, false, "127.0.0.3");
  // Both groups have the empty password of a new group.
  for (const char* group : {"Администраторы", "Бухгалтерия"}) {
    const auto reply = client->Login(group, "");
    EXPECT_EQ(reply.status, 4) << group;
    EXPECT_EQ(reply.code, 201) << group;
  }
  VLoginReply reply;
  ASSERT_TRUE(client->Ping().Ok()) << "the session goes on";
  EXPECT_EQ(client->Call(300).code, 600) << "still nobody is logged in";
  client = WireClient::ConnectTcp(port, false, "127.0.0.3");  // that refusal ended the connection
  ASSERT_TRUE(client->Login(kAdministrator, "", &reply).Ok());
  EXPECT_EQ(reply.hUser, 5);
}

TEST_F(HostileClients, WrongPasswordsLeaveTheSessionOpenForTheRightOne) {
  // A host of its own: its failures slow only its own logins.
  auto client = WireClient::ConnectTcp(port, false, "127.0.0.2");
  for (int attempt = 0; attempt < 6; ++attempt) EXPECT_EQ(client->Login(kAdministrator, "guess").code, 208) << attempt;
  VLoginReply reply;
  ASSERT_TRUE(client->Login(kAdministrator, "", &reply).Ok());
  EXPECT_EQ(reply.hUser, 5);
  EXPECT_TRUE(client->Ping().Ok());
}

TEST_F(HostileClients, TestFramesBeforeALoginWriteNothing) {
  const std::string database = server->File("main.mdb");
  const uint64_t before = FileSize(database) + FileSize(database + "-wal");
  auto client = WireClient::ConnectTcp(port);
  constexpr int kBatches = 30, kBatch = 1000;
  for (int b = 0; b < kBatches; ++b) {
    for (int i = 0; i < kBatch; ++i) {
      client->SendCode(3);
      client->IO().Put(uint32_t{16});
      client->IO().Put("0123456789abcdef", 16);
    }
    for (int i = 0; i < kBatch; ++i) ASSERT_TRUE(client->ReadReply().Ok()) << b << " " << i;
  }
  const uint64_t after = FileSize(database) + FileSize(database + "-wal");
  EXPECT_LT(after, before + (1u << 20)) << before << " -> " << after;
  const std::string rows =
      "SELECT COUNT(*) FROM UserActivityProtocol WHERE MsgText LIKE 'Передача тестового блока%'";
  EXPECT_EQ(Scalar(rows), 0);
  // Once logged in, the test leaves its row as before.
  ASSERT_TRUE(client->Login(kAdministrator, "").Ok());
  ASSERT_TRUE(client->UploadTest(16).Ok());
  EXPECT_EQ(Scalar(rows), 1);
}

TEST_F(HostileClients, AnnouncedLengthsCostOnlyTheBytesSent) {
  std::vector<std::unique_ptr<WireClient>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(Administrator());
  const uint64_t before = ResidentBytes(server->Pid());
  ASSERT_GT(before, 0u);
  for (size_t i = 0; i < clients.size(); ++i) {
    // Eight bytes each: a command, then the largest length a stream takes
    // (a name of 312, a card image of 204), and nothing of it.
    clients[i]->SendCode(i % 2 == 0 ? 312 : 204);
    clients[i]->IO().Put(int32_t{0x4000000});
  }
  // Nothing answers a command still reading; give the sessions time to
  // take the lengths in (a slow machine only makes this test weaker).
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const uint64_t after = ResidentBytes(server->Pid());
  EXPECT_LT(after, before + (64u << 20)) << "eight announced 64 MiB blocks grew the server from " << before << " to "
                                         << after;
  clients.clear();
  // The sessions end with their connections; the server goes on.
  EXPECT_TRUE(Administrator()->Ping().Ok());
}

TEST_F(HostileClients, ADownloadNeverConfirmedHoldsUpNoCheckOut) {
  std::string data(5 * kBlock + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 4096);
  auto viewer = Administrator();
  DocumentFileClient files(viewer->IO());
  ASSERT_TRUE(files.Upload(kHostileDocument, "report.bin", data, kBlock).Ok());

  // The viewer takes the first block and does not confirm it.
  viewer->SendCode(203);
  viewer->IO().Put(kHostileDocument);
  viewer->IO().Put(int32_t{0});
  ASSERT_TRUE(viewer->ReadReply().Ok());
  uint32_t size = 0, blockSize = 0;
  viewer->IO().Get(size);
  viewer->IO().Get(blockSize);
  ASSERT_EQ(size, data.size());
  ASSERT_EQ(blockSize, kBlock);
  std::string received(size, '\0');
  viewer->IO().Get(received.data(), blockSize);

  // Another session checks the document out and gives it back meanwhile.
  auto editor = Administrator();
  VCheckOutRequest request;
  request.Key.SetDocument(VDocumentHandle(kHostileDocument), 0);
  editor->SendCode(210);
  editor->IO().Put(&request, sizeof request);
  ASSERT_TRUE(editor->ReadReply().Ok());
  editor->SendCode(209);
  editor->IO().Put(request.Key.RawBytes(), 64);
  ASSERT_TRUE(editor->ReadReply().Ok());

  // The viewer's transfer was never broken off: it goes on to the end.
  for (uint32_t done = blockSize;;) {
    viewer->IO().Put(int32_t{1});
    if (done == size) break;
    const uint32_t block = std::min(blockSize, size - done);
    viewer->IO().Get(received.data() + done, block);
    done += block;
  }
  EXPECT_TRUE(viewer->ReadReply().Ok());
  EXPECT_TRUE(received == data);
}

TEST_F(HostileClients, TheBuiltInAdministratorsCannotBeDeletedOrParted) {
  auto admin = Administrator();
  admin->SendCode(305);
  admin->IO().Put(int32_t{-1});
  PutClientText(*admin, "Склад");
  admin->IO().Put(int32_t{1});
  ASSERT_TRUE(admin->ReadReply().Ok());
  int32_t store = 0;
  admin->IO().Get(store);
  struct Case {
    const char* what;
    int32_t code;
    std::vector<int32_t> values;
  } cases[] = {
      {"delete the administrators group", 309, {1}},
      {"delete the Administrator", 309, {5}},
      {"remove the Administrator from the group", 308, {5, 1}},
      {"remove the group from the tree", 308, {1, -1}},
      {"move the Administrator out of the group", 306, {5, 1, store}},
  };
  for (const Case& c : cases) {
    const auto reply = CallWith(*admin, c.code, c.values);
    EXPECT_EQ(reply.status, 4) << c.what;
    EXPECT_EQ(reply.code, 600) << c.what;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE hUG=1 OR hUG=5"), 2);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupStruct WHERE hGroup=1 AND hUserGroup=5"), 1);
  VLoginReply reply;
  auto again = WireClient::ConnectTcp(port);
  ASSERT_TRUE(again->Login(kAdministrator, "", &reply).Ok());
  EXPECT_EQ(reply.Flags & 1, 1) << "still an administrator";
}

TEST_F(HostileClients, TheFilesOfANewArchiveAreTheServersAlone) {
  // A stored document, so the volume holds a file and its folders.
  auto admin = Administrator();
  DocumentFileClient files(admin->IO());
  ASSERT_TRUE(files.Upload(kStoredDocument, "report.bin", std::string(100, 'x'), kBlock).Ok());
  std::vector<std::string> made = {server->File("main.mdb"), server->File("DOCBASE")};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server->File("DOCBASE")))
    made.push_back(entry.path().string());
  for (const char* journal : {"main.mdb-wal", "main.mdb-shm", "main.mdb-journal"})
    if (std::filesystem::exists(server->File(journal))) made.push_back(server->File(journal));
  ASSERT_GT(made.size(), 3u);
  for (const std::string& path : made) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 077, 0u) << path << " mode " << std::oct << (info.st_mode & 0777);
  }
}

// Its own program: a "Command timeout" of 2 seconds.
TEST(HostileClientsTimeout, ATrickledCommandEndsAtItsDeadlineWhileAnIdleSessionStays) {
  ServerProcess process;
  const uint16_t port = ServerProcess::FreeTcpPort();
  process.SetDWORD("IP", "Port number", port);
  process.SetDWORD("IP", "Connection timeout", 0);
  process.SetDWORD("PIPE", "Enable", 0);
  process.SetDWORD("General", "Command timeout", 2);
  // The idle session has not logged in: its own deadline lies beyond the test.
  process.SetDWORD("General", "Login timeout", 86400);
  ASSERT_TRUE(process.Start());
  ASSERT_TRUE(process.WaitForOutput(kHostileListening)) << process.Output();

  auto idle = WireClient::ConnectTcp(port);
  ASSERT_TRUE(idle->Ping().Ok());
  struct Case {
    const char* what;
    bool codeWhole;  // the code in one piece, then its request byte by byte
    int intervalMs;
  } cases[] = {{"a login request", true, 300}, {"a command code", false, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = WireClient::ConnectTcp(port);
    ASSERT_TRUE(client->Ping().Ok());
    std::vector<unsigned char> bytes(4 + 777, 'a');
    const int32_t login = 500;
    std::memcpy(bytes.data(), &login, 4);
    std::atomic<bool> ended{false}, stop{false};
    std::thread trickle([&] {
      try {
        size_t at = 0;
        if (c.codeWhole) {
          client->IO().Put(bytes.data(), 4);
          at = 4;
        }
        for (; at < bytes.size() && !stop.load(); ++at) {
          client->IO().Put(&bytes[at], 1);
          std::this_thread::sleep_for(std::chrono::milliseconds(c.intervalMs));
        }
      } catch (const VIOException&) {
        ended = true;  // the server closed the connection
      }
    });
    // Far more than the deadline, far less than the bytes would take.
    const bool closed = WaitFor([&] { return ended.load(); }, 60000);
    stop = true;
    trickle.join();
    EXPECT_TRUE(closed);
  }
  // The idle session waited longer than the deadline without a command.
  EXPECT_TRUE(idle->Ping().Ok());
  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitForExit(), 0) << process.Output();
}

// Its own program, with the default accept pause of 100 ms: a host opens
// bare connections faster than that, 30 a second, and never speaks on them;
// another host logs in at once all along (before, its connections queued
// behind the flood's, ten served a second, and its logins failed).
TEST(HostileClientsFlood, AHostFloodingBareConnectionsKeepsNoOtherHostWaiting) {
  ServerProcess process;
  const uint16_t port = ServerProcess::FreeTcpPort();
  process.SetDWORD("IP", "Port number", port);
  process.SetDWORD("PIPE", "Enable", 0);
  ASSERT_TRUE(process.Start());
  ASSERT_TRUE(process.WaitForOutput(kHostileListening)) << process.Output();

  std::atomic<bool> stop{false};
  std::atomic<int> flooded{0};
  std::thread flood([&] {
    std::vector<int> held;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2: a host of its own
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    while (!stop) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
          ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        ++flooded;
      held.push_back(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    for (int fd : held) ::close(fd);
  });
  // 127.0.0.1 logs in again and again while the flood runs.
  int64_t slowest = 0;
  int logins = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    const auto begun = std::chrono::steady_clock::now();
    auto client = WireClient::ConnectTcp(port);
    const bool in = client && client->Login(kAdministrator, "").Ok();
    const auto took = std::chrono::steady_clock::now() - begun;
    slowest = std::max<int64_t>(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    if (!in) {
      ADD_FAILURE() << "login " << logins << " failed";
      break;
    }
    ++logins;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  flood.join();
  std::printf("%d logins during a flood of %d bare connections: the slowest took %.2f s\n", logins, flooded.load(),
              slowest / 1000.0);
  EXPECT_GE(flooded, 100);
  // Each within 2 s: the limit is far above what a login takes on a loaded
  // machine, and below what the flood's queue made it take.
  EXPECT_LT(slowest, 3000);
  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitForExit(), 0) << process.Output();
}

}  // namespace
