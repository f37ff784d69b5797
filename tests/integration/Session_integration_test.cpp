// The server program as a new user meets it: started in console mode in a
// fresh folder, talked to with the wire test client over TCP and the local
// pipe; the activity protocol read back from the database it made.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "net/VIOException.h"
#include "platform/VPaths.h"
#include "platform/VSocket.h"
#include "support/ServerProcess.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"

namespace {
const char kPipeName[] = "\\\\.\\pipe\\VelkorDocArchive";

// One server program on a free port, with this test's clients set up to find
// its pipe and its encryption library.
class RunningServer {
 public:
  explicit RunningServer(const std::vector<std::pair<std::string, uint32_t>>& general = {})
      : m_port(ServerProcess::FreeTcpPort()) {
    m_process.SetDWORD("IP", "Port number", m_port);
    for (const auto& [name, value] : general) m_process.SetDWORD("General", name, value);
    setenv("DKSRV_PIPE_DIR", m_process.File("pipe").c_str(), 1);
    VPaths::OverrideProgramDirectory(m_process.Folder());
    started = StartAndWait();
  }
  ~RunningServer() { VPaths::OverrideProgramDirectory(""); }

  // Connects over TCP, retrying while the port is not listening yet.
  std::unique_ptr<WireClient> Tcp(bool encrypted = false) {
    for (int i = 0;; ++i) {
      try {
        return WireClient::ConnectTcp(m_port, encrypted);
      } catch (const VIOException& error) {
        if (i >= 200 || error.GetErrorText().find("Open()->connect") == std::string::npos) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  std::unique_ptr<WireClient> Pipe(bool encrypted = false) { return WireClient::ConnectPipe(kPipeName, encrypted); }
  uint16_t Port() const { return m_port; }

  void SendKeys(const std::string& keys) { m_process.SendKeys(keys); }
  bool WaitForOutput(const std::string& utf8) { return m_process.WaitForOutput(utf8); }

  int Stop() {
    m_process.Signal(SIGTERM);
    return m_process.WaitForExit();
  }
  // Stops the server and starts it again over the settings file it left: the
  // new run finds every value there and writes nothing back.
  bool Restart() {
    if (Stop() != 0) return false;
    m_process.SetRegistryText(TempDir::ReadFile(m_process.RegistryPath()));
    return started = StartAndWait();
  }
  std::string Output() { return m_process.Output(); }
  std::string File(const std::string& name) const { return m_process.File(name); }
  const ServerProcess& Process() const { return m_process; }

  bool started = false;

 private:
  bool StartAndWait() {
    // Both dispatchers announce themselves once they listen.
    return m_process.Start() && m_process.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен.")) &&
           m_process.WaitForOutput(ServerProcess::Utf8("Менеджер канальных соединений подключен"));
  }

  ServerProcess m_process;
  uint16_t m_port;
};

std::vector<std::string> ProtocolTexts(const std::string& database) {
  std::vector<std::string> texts;
  VDB db;
  if (!db.Connect("", "", database.c_str(), false, 10)) return texts;
  VDBStatement statement(db.GetConnection());
  statement.Prepare("SELECT MsgText FROM UserActivityProtocol ORDER BY EventId");
  char text[4096] = "";
  statement.BindCol(1, SQL_C_CHAR, text, sizeof text);
  statement.Execute();
  while (statement.Fetch() == 0) texts.push_back(text);
  statement.Close();
  db.Done();
  return texts;
}
}  // namespace

TEST(SessionIntegration, ServesTheFirstCommandsOverTcpAndThePipePlainAndEncrypted) {
  RunningServer server;
  ASSERT_TRUE(server.started) << server.Output();
  for (bool pipe : {false, true}) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(pipe ? "pipe" : "tcp") + (encrypted ? " encrypted" : " plain"));
      auto client = pipe ? server.Pipe(encrypted) : server.Tcp(encrypted);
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
      EXPECT_TRUE(client->Ping().Ok());
      // A command that needs a login is refused, and its connection ends.
      const auto refused = client->Call(204);
      EXPECT_EQ(refused.status, 4);
      EXPECT_EQ(refused.code, 600);
      EXPECT_EQ(refused.text, "Недостаточно прав доступа\r\n(ошибка 600)");
      EXPECT_THROW(client->Ping(), VIOException);
    }
  }
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

TEST(SessionIntegration, ABrokenConnectionIsRecordedInTheActivityProtocol) {
  RunningServer server;
  ASSERT_TRUE(server.started) << server.Output();
  {
    auto client = server.Tcp();
    ASSERT_TRUE(client->Ping().Ok());
    client->SendPartOfBlock(3, 1000, "only a part");
  }  // the connection breaks in the middle of command 3
  std::vector<std::string> texts;
  WaitFor([&] { return !(texts = ProtocolTexts(server.File("main.mdb"))).empty(); });
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Аварийное завершение работы или разрыв соединения с компьютера: 127.0.0.1:", 0), 0u);
  EXPECT_NE(texts[0].find("' while running command #3"), std::string::npos) << texts[0];
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

TEST(SessionIntegration, RefusesTheClientOverThePerHostLimit) {
  RunningServer server({{"Max online users for connection", 2}});
  ASSERT_TRUE(server.started) << server.Output();
  auto first = server.Tcp();
  auto second = server.Tcp();
  ASSERT_TRUE(first->Ping().Ok());
  ASSERT_TRUE(second->Ping().Ok());
  EXPECT_TRUE(WireClient::Refused([&] { return server.Tcp(); }));
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

TEST(SessionIntegration, RefusesEveryClientWhenTheThreadLimitIsReached) {
  // The server's own workers (the dispatchers among them) count too: a limit
  // of 1 leaves no room for any session.
  RunningServer server({{"Max online users count", 1}});
  ASSERT_TRUE(server.started) << server.Output();
  EXPECT_TRUE(WireClient::Refused([&] { return server.Tcp(); }));
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

TEST(SessionIntegration, TheConsoleListsTheConnectedSessions) {
  RunningServer server;
  ASSERT_TRUE(server.started) << server.Output();
  auto first = server.Tcp();
  auto second = server.Pipe();
  ASSERT_TRUE(first->Ping().Ok());
  ASSERT_TRUE(second->Ping().Ok());
  server.SendKeys("u");
  EXPECT_TRUE(server.WaitForOutput("Login:[] Computer:[127.0.0.1:")) << server.Output();
  EXPECT_TRUE(server.WaitForOutput(ServerProcess::Utf8("Всего пользовательских потоков: 2"))) << server.Output();
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// A second server in the folder of a running one stops before it touches
// anything: the database, its write-ahead log and the settings file stay
// byte for byte as they were. One in another folder that finds the port and
// the pipe taken says it serves nobody and stops. The first serves on.
TEST(SessionIntegration, ASecondServerLeavesTheRunningOneAlone) {
  RunningServer server;
  ASSERT_TRUE(server.started) << server.Output();
  const ServerProcess& first = server.Process();
  // A new folder's first run writes back every missing setting, each worker
  // its own whenever it gets to it (a value may even change once, as "Init On
  // Start" does); a run over the file it left writes nothing. So the folder
  // is settled by one full run before the second server comes: then any
  // change is the second server's.
  ASSERT_TRUE(WaitFor([&] {
    const std::string settings = TempDir::ReadFile(first.RegistryPath());
    const size_t recognizer = settings.find("\\Recognizer]");
    return settings.find("\"Extraction threads\"") != std::string::npos &&
           settings.find("\"Trash clean interval\"") != std::string::npos && recognizer != std::string::npos &&
           settings.find("\"Enable\"", recognizer) < settings.find("\n[", recognizer);
  }));
  ASSERT_TRUE(server.Restart()) << server.Output();
  ASSERT_TRUE(server.WaitForOutput(ServerProcess::Utf8("Служба полнотекстового индексирования подключена."))) << server.Output();
  ASSERT_TRUE(server.WaitForOutput(ServerProcess::Utf8("Служба распознавания изображений подключена."))) << server.Output();
  const std::vector<std::string> files = {"main.mdb", "main.mdb-wal", "registry.reg", "main.slg"};
  auto contents = [&] {
    std::vector<std::string> all;
    for (const std::string& name : files)
      all.push_back(VPaths::Exists(first.File(name)) ? TempDir::ReadFile(first.File(name)) : "(none)");
    return all;
  };
  const std::vector<std::string> before = contents();
  {
    ServerProcess second(ServerProcess::InFolderOf{first});
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.WaitForExit(), 1) << second.Output();
    const std::string out = second.Output();
    EXPECT_NE(out.find(ServerProcess::Utf8("Папка сервера занята другим сервером Dokara")), std::string::npos) << out;
    // Nothing that only a start would say.
    for (const char* line : {"запущен", "Инициализация", "завершил работу", "порт"})
      EXPECT_EQ(out.find(ServerProcess::Utf8(line)), std::string::npos) << line << "\n" << out;
    const std::vector<std::string> after = contents();
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(after[i] == before[i]) << files[i] << " changed";
  }
  {
    ServerProcess elsewhere;
    elsewhere.SetDWORD("IP", "Port number", server.Port());
    elsewhere.SetEnv("DKSRV_PIPE_DIR", first.File("pipe") + "/");
    ASSERT_TRUE(elsewhere.Start());
    EXPECT_EQ(elsewhere.WaitForExit(), 1) << elsewhere.Output();
    const std::string out = elsewhere.Output();
    for (const std::string& line :
         {"Не могу открыть порт TCP/IP " + std::to_string(server.Port()) +
              ": VNetSocketIO::Create()->bind(): Address already in use (ошибка 10048).",
          std::string("Не могу открыть канальное соединение"),
          std::string("Сервер не обслуживает клиентов: не открыты ни порт TCP/IP, ни канал. Сервер останавливается.")})
      EXPECT_NE(out.find(ServerProcess::Utf8(line)), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find(ServerProcess::Utf8("IP порт открыт.")), std::string::npos) << out;
  }
  EXPECT_TRUE(server.Tcp()->Ping().Ok());
  EXPECT_TRUE(server.Pipe()->Ping().Ok());
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}
