// The command line and the service shell of the real server program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/VPaths.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"

namespace {

std::string U(const char* cp1251) {
  return ServerProcess::Utf8(cp1251);
}

// Runs the program once with `args` and returns its exit code.
int RunOnce(ServerProcess& server, const std::vector<std::string>& args) {
  if (!server.Start(args)) return -1;
  return server.WaitForExit();
}

TEST(ServiceShell, InstallAndRemoveWriteAndDeleteTheUnitFile) {
  const char* const sqlite = "ACCESS";
  const char* const postgres = "PostgreSQL";
  struct Case {
    const char* name;
    const char* dbType;              // "DB type" of the archive
    const char* dependentIni;        // null: no file
    const char* existingUnit;        // a unit in the unit folder, or null
    const char* expectedDependency;  // null: none
    const char* iniAfter;            // the file after the install; null: as it was
  } cases[] = {
      {"no file", sqlite, nullptr, nullptr, nullptr, "[Depends on]\nServiceName=MSSQLSERVER\n"},
      {"existing dependency", sqlite, "[Depends on]\nServiceName=mydep\n", "mydep.service", "mydep.service", nullptr},
      {"missing dependency", sqlite, "[Depends on]\nServiceName=nosuchunit\n", nullptr, nullptr, nullptr},
      {"unit-file text in the name", sqlite, "[Depends on]\nServiceName=my dep ExecStartPre=x\n", nullptr, nullptr,
       nullptr},
      // On PostgreSQL the database's own unit is the default, also in place
      // of the Windows default an earlier install wrote.
      {"PostgreSQL, no file", postgres, nullptr, "postgresql.service", "postgresql.service",
       "[Depends on]\nServiceName=postgresql\n"},
      {"PostgreSQL, the Windows default", postgres, "[Depends on]\nServiceName=MSSQLSERVER\n", "postgresql.service",
       "postgresql.service", "[Depends on]\nServiceName=postgresql\n"},
      {"PostgreSQL, a unit of the operator's", postgres, "[Depends on]\nServiceName=mydep\n", "mydep.service",
       "mydep.service", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir units;
    ServerProcess server;
    server.SetString("SQL", "DB type", c.dbType);
    server.SetEnv("DKSRV_UNIT_DIR", units.Path());
    if (c.dependentIni) TempDir::WriteFile(server.File("dependent.ini"), c.dependentIni);
    if (c.existingUnit) TempDir::WriteFile(units.File(c.existingUnit), "[Unit]\n");

    ASSERT_EQ(RunOnce(server, {"-I"}), 0);
    EXPECT_NE(server.Output().find(U("Регистрация сервиса NT завершена успешно.")), std::string::npos)
        << server.Output();
    std::string unit = TempDir::ReadFile(units.File("VELKORDKSERVER.service"));
    EXPECT_NE(unit.find("Type=notify\nRestart=on-failure\nRestartSec=5\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=\"" + server.File("dksrv") + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find(U("Description=Dokara 3.0. Сервер\n")), std::string::npos) << unit;
    if (c.expectedDependency) {
      EXPECT_NE(unit.find(std::string("After=") + c.expectedDependency + "\n"), std::string::npos) << unit;
      EXPECT_NE(unit.find(std::string("Wants=") + c.expectedDependency + "\n"), std::string::npos) << unit;
    } else {
      EXPECT_EQ(unit.find("After="), std::string::npos) << unit;
      EXPECT_EQ(unit.find("Wants="), std::string::npos) << unit;
    }
    EXPECT_TRUE(VPaths::Exists(units.File("multi-user.target.wants/VELKORDKSERVER.service")));
    // The default dependency is written back; another one is left as it is.
    std::string ini = TempDir::ReadFile(server.File("dependent.ini"));
    EXPECT_EQ(ini, c.iniAfter ? c.iniAfter : c.dependentIni);

    ASSERT_EQ(RunOnce(server, {"-i"}), 0);
    EXPECT_NE(server.Output().find(U("Сервис [VELKORDKSERVER] уже установлен")), std::string::npos);

    ASSERT_EQ(RunOnce(server, {"-U"}), 0);
    EXPECT_NE(server.Output().find(U("Удаление сервиса NT завершено успешно.")), std::string::npos);
    EXPECT_FALSE(VPaths::Exists(units.File("VELKORDKSERVER.service")));
    EXPECT_FALSE(VPaths::Exists(units.File("multi-user.target.wants/VELKORDKSERVER.service")));

    ASSERT_EQ(RunOnce(server, {"-u"}), 0);
    EXPECT_NE(server.Output().find(U("Сервис [VELKORDKSERVER] не установлен.")), std::string::npos);
  }
}

TEST(ServiceShell, InstallAndRemoveThatFailSayWhyAndEndWithANonZeroCode) {
  TempDir dir;
  ServerProcess server;
  // No folder can be made where a file stands: the unit cannot be written.
  TempDir::WriteFile(dir.File("units"), "");
  server.SetEnv("DKSRV_UNIT_DIR", dir.File("units"));
  EXPECT_NE(RunOnce(server, {"-i"}), 0);
  EXPECT_NE(server.Output().find(U("Ошибка №")), std::string::npos) << server.Output();
  EXPECT_NE(server.Output().find(U(" при установке сервиса [VELKORDKSERVER].")), std::string::npos);

  // A unit that is there but cannot be deleted (a folder of that name).
  std::filesystem::create_directories(dir.File("other/VELKORDKSERVER.service/x"));
  server.SetEnv("DKSRV_UNIT_DIR", dir.File("other"));
  EXPECT_NE(RunOnce(server, {"-u"}), 0);
  EXPECT_NE(server.Output().find(U(" при удалении сервиса [VELKORDKSERVER].")), std::string::npos) << server.Output();
}

TEST(ServiceShell, OptionCClearsOnlyTheServersTree) {
  ServerProcess server;
  server.SetDWORD("SMP", "Check thread timeout", 5);
  ASSERT_EQ(RunOnce(server, {"-C"}), 0);
  EXPECT_NE(server.Output().find(U("Очистка реестра Windows завершена успешно.")), std::string::npos);
  std::string reg = TempDir::ReadFile(server.RegistryPath());
  EXPECT_EQ(reg.find("VELKORDKSERVER\\3.0"), std::string::npos) << reg;
  EXPECT_NE(reg.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER]"), std::string::npos) << reg;

  // Again, with nothing left to delete: the same message.
  ASSERT_EQ(RunOnce(server, {"-c"}), 0);
  EXPECT_NE(server.Output().find(U("Очистка реестра Windows завершена успешно.")), std::string::npos);
}

TEST(ServiceShell, OptionCLeavesTheSettingsOfARunningServerAlone) {
  ServerProcess running;
  ASSERT_TRUE(running.Start());
  ASSERT_TRUE(running.WaitForOutput(U("Инициализация сервера завершена успешно."))) << running.Output();
  // The running server may still be adding the values of its late workers:
  // what matters is that nothing it wrote goes.
  const std::string before = TempDir::ReadFile(running.RegistryPath());
  const std::string ipArea = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\IP]\n\"Port number\"";
  ASSERT_NE(before.find(ipArea), std::string::npos) << before;
  {
    ServerProcess clear(ServerProcess::InFolderOf{running});
    EXPECT_EQ(RunOnce(clear, {"-c"}), 1) << clear.Output();
    EXPECT_NE(clear.Output().find(U("Настройки не очищены: остановите сервер и повторите.")), std::string::npos)
        << clear.Output();
    EXPECT_EQ(clear.Output().find(U("Очистка реестра Windows завершена успешно.")), std::string::npos);
  }
  EXPECT_NE(TempDir::ReadFile(running.RegistryPath()).find(ipArea), std::string::npos);
  running.Signal(SIGTERM);
  EXPECT_EQ(running.WaitForExit(), 0) << running.Output();
  // Once it has stopped, the same option clears.
  ServerProcess clear(ServerProcess::InFolderOf{running});
  EXPECT_EQ(RunOnce(clear, {"-c"}), 0) << clear.Output();
  EXPECT_EQ(TempDir::ReadFile(running.RegistryPath()).find("VELKORDKSERVER\\3.0"), std::string::npos);
}

TEST(ServiceShell, OptionCOnASettingsFileItCannotChangeFails) {
  ServerProcess server;
  const std::string bad = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"x\"=dword:zz\n";
  server.SetRegistryText(bad);
  EXPECT_NE(RunOnce(server, {"-c"}), 0);
  EXPECT_EQ(server.Output().find(U("Очистка реестра Windows завершена успешно.")), std::string::npos);
  EXPECT_NE(server.Output().find(U("Ошибка при очистке реестра Windows")), std::string::npos) << server.Output();
  EXPECT_EQ(TempDir::ReadFile(server.RegistryPath()), bad);
}

TEST(ServiceShell, HelpAndUnknownOptions) {
  struct Case {
    const char* option;
    bool help;
  } cases[] = {{"-?", true}, {"/?", true}, {"-x", false}, {"--help", false}};
  const std::string help =
      U("Для запуска сервера Dokara используйте параметры командной строки:\r\n"
        " -i установка сервиса NT.\r\n"
        " -u удаление сервиса NT.\r\n"
        " -r запуск сервера как обычного приложения.\r\n"
        " -c возврат к настройкам по умолчанию (очистка реестра)");
  for (const Case& c : cases) {
    ServerProcess server;
    ASSERT_EQ(RunOnce(server, {c.option}), 0) << c.option;
    EXPECT_EQ(server.Output().find(help) != std::string::npos, c.help) << c.option << server.Output();
    // Outside the service manager an unknown option ends at once, unstarted.
    EXPECT_EQ(server.Output().find(U("Инициализация сервера")), std::string::npos) << c.option;
  }
}

TEST(ServiceShell, UnderTheServiceManagerItReportsReadyThenStopping) {
  TempDir dir;
  std::string path = dir.File("notify");
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto next = [fd] {
    char buf[512];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };

  ServerProcess server;
  server.SetEnv("NOTIFY_SOCKET", path);
  ASSERT_TRUE(server.Start({}));
  std::string message;
  do {
    message = next();
  } while (!message.empty() && message.find("READY=1") == std::string::npos);
  ASSERT_NE(message.find("READY=1"), std::string::npos) << server.Output();
  EXPECT_TRUE(server.WaitForOutput(U("Инициализация сервера завершена успешно.")));

  server.Signal(SIGTERM);
  do {
    message = next();
  } while (!message.empty() && message.find("STOPPING=1") == std::string::npos);
  EXPECT_NE(message.find("STOPPING=1"), std::string::npos);
  // The stop waits for the workers longer than systemd's default stop
  // timeout allows: the server asks for the time it may need.
  do {
    message = next();
  } while (!message.empty() && message.find("EXTEND_TIMEOUT_USEC=") == std::string::npos);
  EXPECT_NE(message.find("EXTEND_TIMEOUT_USEC="), std::string::npos);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
  close(fd);
}

}  // namespace
