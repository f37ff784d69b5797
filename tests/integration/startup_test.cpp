// Start-up and shutdown of the real server program in console mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/VLogRecord.h"
#include "platform/CodePage.h"
#include "platform/VPaths.h"
#include "support/LogReader.h"
#include "support/ServerProcess.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"

namespace {

const std::string kReady = ServerProcess::Utf8("Инициализация сервера завершена успешно.");
const std::string kEnded = ServerProcess::Utf8("Сервер Dokara завершил работу");

TEST(ServerStartup, AFreshFolderGetsItsSettingsAndStorageAndEndsOnE) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kReady)) << server.Output();
  std::string out = server.Output();
  for (const char* line :
       {"Сервер Dokara версия 3.0.472, 18.09.2007. запущен", "Проверка региональных настроек завершена успешно."}) {
    EXPECT_NE(out.find(ServerProcess::Utf8(line) + "\n"), std::string::npos) << line << "\n" << out;
  }
  EXPECT_TRUE(VPaths::IsDirectory(server.File("DOCBASE")));

  std::string reg = TempDir::ReadFile(server.RegistryPath());
  const std::string root = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0]\n";
  EXPECT_NE(reg.find(root + "\"ControllerWnd\"=dword:00000000\n\"Shutdown delay\"=dword:000007d0\n"
                            "\"Beep on connect\"=dword:00000000\n"),
            std::string::npos)
      << reg;
  for (const char* value : {"\"Server name\"=\"Dokara. Сервер.\"", "\"Docbase\"=\"DOCBASE\\\\\"",
                            "\"DB type\"=\"ACCESS\"", "\"Use ODBC DSN\"=dword:00000000",
                            "\"Max online users count\"=dword:000003e8", "\"Background sleep\"=dword:00000064"}) {
    EXPECT_NE(reg.find(ServerProcess::Utf8(value)), std::string::npos) << value;
  }

  // "Port number" 0: the port the system chose is shown, and it serves.
  const std::string portLine = ServerProcess::Utf8("Порт TCP/IP: ");
  ASSERT_TRUE(server.WaitForOutput(portLine)) << server.Output();
  out = server.Output();
  const int port = std::atoi(out.c_str() + out.find(portLine) + portLine.size());
  ASSERT_GT(port, 0) << out;
  EXPECT_TRUE(WireClient::ConnectTcp(static_cast<uint16_t>(port))->Ping().Ok());

  server.SendKeys("E");
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
  EXPECT_NE(server.Output().find(kEnded), std::string::npos);
  // No recognition engine runs, so none is said to stop.
  EXPECT_EQ(server.Output().find(ServerProcess::Utf8("Остановка службы распознавания.")), std::string::npos);
}

// A server killed while a helper wrote a text companion left its temporary
// beside the stored file: the next start removes it, and only it.
TEST(ServerStartup, AStartRemovesTheCompanionTemporariesAKilledServerLeft) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kReady)) << server.Output();
  server.SendKeys("E");
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
  const std::string folder = server.File("DOCBASE/20240131/");
  std::filesystem::create_directories(folder);
  const std::string left = folder + "a.1.doc.ft.txt.tmp4242.7";
  const std::vector<std::string> kept = {folder + "a.1.doc", folder + "a.1.doc.ft.txt",
                                         folder + "gone.doc.ft.txt.tmp4242.8"};
  for (const std::string& file : kept) TempDir::WriteFile(file, "x");
  TempDir::WriteFile(left, std::string(4096, 't'));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kReady)) << server.Output();
  EXPECT_NE(server.Output().find(ServerProcess::Utf8("Удалены недописанные файлы текста прерванного извлечения: 1.")),
            std::string::npos)
      << server.Output();
  EXPECT_FALSE(VPaths::Exists(left));
  for (const std::string& file : kept) EXPECT_TRUE(VPaths::Exists(file)) << file;
  server.SendKeys("E");
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
}

// The options that install, remove, print the help, and those that leave it
// to the service manager, start no server and say none started or ended.
TEST(ServerStartup, OnlyAStartSaysTheServerStartedAndEnded) {
  const std::vector<std::vector<std::string>> cases = {{}, {"-?"}, {"/?"}, {"-x"}, {"-i"}, {"-u"}};
  TempDir units;
  ServerProcess server;
  server.SetEnv("DKSRV_UNIT_DIR", units.Path());
  for (const auto& args : cases) {
    const std::string name = args.empty() ? "(none)" : args[0];
    ASSERT_TRUE(server.Start(args)) << name;
    // A switch the program does not know is a failure.
    EXPECT_EQ(server.WaitForExit(), name == "-x" ? 1 : 0) << name << "\n" << server.Output();
    const std::string out = server.Output();
    for (const char* line : {"Сервер Dokara версия", "Проверка региональных настроек", "Сервер Dokara завершил работу"})
      EXPECT_EQ(out.find(ServerProcess::Utf8(line)), std::string::npos) << name << ": " << line << "\n" << out;
  }
  // Nor did they write anything of a server's into the folder.
  EXPECT_FALSE(VPaths::Exists(server.File("main.mdb")));
  EXPECT_FALSE(VPaths::Exists(server.File("main.slg")));
}

TEST(ServerStartup, EndsCleanlyOnEveryStopRequest) {
  struct Case {
    const char* name;
    int signal;  // 0: the key
  } cases[] = {{"key e", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  // One folder for all: the archive is made once, each stop ends a start on it.
  ServerProcess server;
  server.SetDWORD("", "Shutdown delay", 500);
  for (const Case& c : cases) {
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForOutput(kReady)) << c.name << server.Output();
    if (c.signal)
      server.Signal(c.signal);
    else
      server.SendKeys("e");
    EXPECT_EQ(server.WaitForExit(), 0) << c.name << "\n" << server.Output();
    EXPECT_NE(server.Output().find(kEnded), std::string::npos) << c.name;
  }
}

// A stop while sessions are busy in each way a client can keep one: inside
// a command waiting for the rest of its request, writing a reply the client
// does not read, waiting for the next command. Every session is ended and
// waited for: the program ends normally (a sanitizer report would make its
// exit code fail) and gives up no worker.
TEST(ServerStartup, AStopEndsSessionsBusyInTheMiddleOfACommand) {
  ServerProcess server;
  const uint16_t port = ServerProcess::FreeTcpPort();
  server.SetDWORD("IP", "Port number", port);
  server.SetDWORD("", "Shutdown delay", 500);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен."))) << server.Output();
  std::vector<std::unique_ptr<WireClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(WireClient::ConnectTcp(port));
    ASSERT_TRUE(clients.back()->Ping().Ok());
  }
  clients[0]->SendPartOfBlock(3, 1u << 20, "only this");  // the upload test, cut short
  clients[1]->SendCode(2);                                // the download test, never read
  clients[1]->IO().Put(static_cast<uint32_t>(64u << 20));
  // clients[2] waits with its session for a next command.

  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(kShutdownLimitMs), 0) << server.Output();
  const std::string out = server.Output();
  EXPECT_NE(out.find(kEnded), std::string::npos) << out;
  EXPECT_EQ(out.find(ServerProcess::Utf8("не завершил работу")), std::string::npos) << out;
}

TEST(ServerStartup, AnotherLanguageIsReportedAndTheServerStillRuns) {
  ServerProcess server;
  server.SetEnv("LANG", "en_US.UTF-8");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kReady)) << server.Output();
  EXPECT_NE(
      server.Output().find(ServerProcess::Utf8("Ошибка: региональные настройки должны быть установлены для России. (№1004)")),
      std::string::npos);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0);
  // The one error; the start's notes (what waits for removal, if the trash
  // cleaner got that far before the stop) are no errors, and neither is a
  // text helper's start that the stop called off.
  std::vector<LoggedRecord> records;
  for (const LoggedRecord& r : ReadLogRecords(server.File("main.slg")))
    if (r.type != LOG_INFORMATION) records.push_back(r);
  std::string seen;
  for (const LoggedRecord& r : records) seen += std::to_string(r.number) + " " + r.text + " " + r.detail + "\n";
  ASSERT_EQ(records.size(), 1u) << seen;
  EXPECT_EQ(records[0].number, 1004u);
}

TEST(ServerStartup, ConsoleOutputFollowsTheTerminalCharset) {
  ServerProcess server;
  server.SetEnv("LANG", "ru_RU.KOI8-R");
  ASSERT_TRUE(server.Start());
  std::string koi8 = ConvertCharset("Инициализация сервера завершена успешно.", "CP1251", "KOI8-R");
  ASSERT_TRUE(server.WaitForOutput(koi8)) << server.Output();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerStartup, AMalformedRegistryFileIsReportedAndKeptAndNothingIsServed) {
  ServerProcess server;
  const std::string bad = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"x\"=dword:zz\n";
  server.SetRegistryText(bad);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.WaitForExit(), 1) << server.Output();
  EXPECT_NE(server.Output().find("line 4"), std::string::npos) << server.Output();
  EXPECT_NE(server.Output().find(ServerProcess::Utf8("Файл настроек не прочитан")), std::string::npos);
  EXPECT_EQ(server.Output().find(kReady), std::string::npos) << server.Output();
  EXPECT_EQ(TempDir::ReadFile(server.RegistryPath()), bad);
  EXPECT_FALSE(VPaths::Exists(server.File("main.mdb")));
  EXPECT_FALSE(VPaths::Exists(server.File("main.slg")));
}

TEST(ServerStartup, WithoutArgumentsOutsideTheServiceManagerItEndsAtOnce) {
  ServerProcess server;
  ASSERT_TRUE(server.Start({}));
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
  EXPECT_EQ(server.Output().find(kReady), std::string::npos);
}

}  // namespace
