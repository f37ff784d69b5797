// The command line and the service shell of the real server program.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "platform/VPaths.h"
#include "platform/VSystemUsers.h"
#include "support/DocumentFileClient.h"
#include "support/ReadmeBlocks.h"
#include "support/ServerProcess.h"
#include "support/SystemdVerify.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "wire/GoldenImage.h"
#include "wire/VDocumentInfo.h"

namespace {

std::string U(const std::string& cp1251) {
  return ServerProcess::Utf8(cp1251);
}

// Runs the program once with `args` and returns its exit code.
int RunOnce(ServerProcess& server, const std::vector<std::string>& args) {
  if (!server.Start(args)) return -1;
  return server.WaitForExit();
}

// The account the installs of this test program make (the install makes a
// system account when the one it is to run as is missing), removed with its
// group when the program ends.
const std::string& TestAccount() {
  static const std::string name = "dksrvt" + std::to_string(getpid());
  static struct Remover {
    ~Remover() { std::system(("userdel " + name + " >/dev/null 2>&1").c_str()); }
  } remover;
  return name;
}

// A server folder the install may hand to the test account: files of its own
// (not links to the build's), the account named in its settings.
void PrepareForInstall(ServerProcess& server) {
  server.OwnFiles();
  server.SetString("", "Service user", TestAccount());
}

// Installs `server`'s service (-i) with its unit in `units`; `account` is
// then the account it runs as.
::testing::AssertionResult Installed(ServerProcess& server, const TempDir& units, VSystemUsers::Account& account) {
  PrepareForInstall(server);
  server.SetEnv("DKSRV_UNIT_DIR", units.Path());
  if (RunOnce(server, {"-i"}) != 0) return ::testing::AssertionFailure() << server.Output();
  if (!VSystemUsers::Find(TestAccount(), account)) return ::testing::AssertionFailure() << "no account";
  return ::testing::AssertionSuccess();
}

// Why the server cannot be run as another account here (the install makes a
// system account, setpriv starts a program as one); null when it can.
const char* AccountRunsUnavailable() {
  if (getuid() != 0) return "needs root";
  if (!VPaths::Exists("/usr/bin/setpriv")) return "needs setpriv";
  return nullptr;
}

// The sanitizers' suppressions, copied where a server run as another
// account can read them.
void SuppressionsForAnotherAccount(ServerProcess& server) {
  if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
    std::string options = lsan;
    const std::string key = "suppressions=";
    if (const size_t at = options.find(key); at != std::string::npos) {
      const size_t end = options.find(':', at);
      const std::string from = options.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
      TempDir::WriteFile(server.File("lsan.supp"), TempDir::ReadFile(from));
      ::chmod(server.File("lsan.supp").c_str(), 0644);
      options.replace(at + key.size(), from.size(), server.File("lsan.supp"));
      server.SetEnv("LSAN_OPTIONS", options);
    }
  }
}

// Runs `command` in `folder` as the account: true when it succeeded.
bool AsAccount(const VSystemUsers::Account& account, const std::string& folder, const std::string& command) {
  const std::string line = "cd '" + folder + "' && /usr/bin/setpriv --reuid=" + std::to_string(account.uid) +
                           " --regid=" + std::to_string(account.gid) + " --init-groups /bin/sh -c '" + command +
                           "' >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// Every entry below `folder`, by path.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) entries.insert(entry.path());
  return entries;
}


// A process of the account's running `body` (with the account's ids and
// groups); killed, if still running, when the object goes.
class AccountProcess {
 public:
  AccountProcess(const VSystemUsers::Account& account, const std::function<void()>& body) {
    m_pid = ::fork();
    if (m_pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) _exit(1);
      body();
      _exit(0);
    }
  }
  AccountProcess(const AccountProcess&) = delete;
  AccountProcess& operator=(const AccountProcess&) = delete;
  ~AccountProcess() { Stop(); }
  void Stop() {
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
    Wait();
  }
  bool Started() const { return m_pid > 0; }
  // Its exit status as waitpid gives it; -1 once reaped.
  int Wait() {
    int status = -1;
    if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid) m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid = -1;
};

// One byte through a pipe: a process tells another it is ready.
struct Signal {
  int fds[2] = {-1, -1};
  Signal() { (void)!::pipe(fds); }
  ~Signal() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void Give() { (void)!::write(fds[1], "s", 1); }
  bool Take() {
    char byte = 0;
    return ::read(fds[0], &byte, 1) == 1;
  }
};

// The README's steps of an upgrade of the service, as root runs them from
// the top of a source tree `top` whose "server" is a link to `folder`, into
// `top`/steps.sh: without the service manager, the build's install
// (scripts/run.sh) taken from `stage` (a staged install) by the script
// run.sh installs with, and up to the program's own runs (-u, -i), which
// the test runs itself.
::testing::AssertionResult ReadmeUpgradeScript(const std::string& folder, const TempDir& top, const std::string& stage,
                                               std::string& script) {
  const std::string block =
      ReadmeBlockWith(ReadmeSectionBlocks("## Command line and the service"), "./dksrv -u && ./dksrv -i");
  if (block.empty()) return ::testing::AssertionFailure() << "the README's steps of an upgrade";
  const std::string build = "DKSRV_NO_START=1 scripts/run.sh";
  if (block.find(build) == std::string::npos) return ::testing::AssertionFailure() << "no install in " << block;
  if (::symlink(folder.c_str(), top.File("server").c_str()) != 0) return ::testing::AssertionFailure() << "link";
  script = "set -e\ncd '" + top.Path() + "'\n";
  std::istringstream lines(block);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("systemctl") != std::string::npos || line.find("./dksrv") != std::string::npos) continue;
    if (const size_t at = line.find(build); at != std::string::npos)
      line = line.substr(0, at) + DKSRV_SOURCE_DIR "/scripts/install-files.sh '" + stage + "' server";
    script += line + "\n";
  }
  TempDir::WriteFile(top.File("steps.sh"), script);
  return ::testing::AssertionSuccess();
}

// Every entry below `folder` (itself too, or the one file) that the account
// does not own.
std::string NotOwnedBy(const std::string& folder, uid_t uid) {
  std::string others;
  const auto check = [&](const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && st.st_uid != uid) others += p.string() + "\n";
  };
  check(folder);
  if (std::filesystem::is_directory(std::filesystem::symlink_status(folder)))
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) check(entry.path());
  return others;
}

TEST(ServiceShell, InstallAndRemoveWriteAndDeleteTheUnitFile) {
  if (getuid() != 0) GTEST_SKIP() << "the install makes a system account and hands it the folder: needs root";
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
  std::string noVerify;
  const bool verify = SystemdVerify::Works(noVerify);
  if (!verify) std::printf("%s\n", noVerify.c_str());
  ServerProcess server;
  PrepareForInstall(server);
  const std::string folder = server.Folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir units;
    server.SetString("SQL", "DB type", c.dbType);
    server.SetEnv("DKSRV_UNIT_DIR", units.Path());
    std::filesystem::remove(server.File("dependent.ini"));
    if (c.dependentIni) TempDir::WriteFile(server.File("dependent.ini"), c.dependentIni);
    if (c.existingUnit) TempDir::WriteFile(units.File(c.existingUnit), "[Unit]\n");

    ASSERT_EQ(RunOnce(server, {"-I"}), 0) << server.Output();
    EXPECT_NE(server.Output().find(U("Регистрация сервиса NT завершена успешно.")), std::string::npos)
        << server.Output();
    // Its account, made by the first install, owns the data; the programs
    // and the folder that holds them stay root's.
    VSystemUsers::Account account;
    ASSERT_TRUE(VSystemUsers::Find(TestAccount(), account));
    EXPECT_NE(account.uid, 0u);
    for (const char* data : {"DOCBASE", "FTINDEX", "TEMP", "pipe", "registry.reg", "IndexDll/IndexDll.log"})
      EXPECT_EQ(NotOwnedBy(server.File(data), account.uid), "") << data;
    for (const char* program : {"", "dksrv", "dkextract", "libdkscram.so", "errmsg.ini", "SQL/MDB_Init.sql",
                                "IndexDll"}) {
      uid_t owner = 1;
      EXPECT_TRUE(VSystemUsers::OwnerOf(*program ? server.File(program) : folder, owner));
      EXPECT_EQ(owner, 0u) << program;
    }
    // The test's folder is below /tmp, which the unit hides from the service.
    EXPECT_NE(server.Output().find(U("Внимание: служба не увидит папку " + folder + " (")), std::string::npos);
    const std::string dependency =
        c.expectedDependency
            ? std::string("After=") + c.expectedDependency + "\nWants=" + c.expectedDependency + "\n"
            : "";
    const std::string unitFile = units.File("VELKORDKSERVER.service");
    EXPECT_EQ(TempDir::ReadFile(unitFile),
              "[Unit]\nDescription=" + U("Dokara 3.0. Сервер") + "\n" + dependency + "RequiresMountsFor=\"" + folder +
                  "/DOCBASE\"\n\n[Service]\nType=notify\nRestart=on-failure\nRestartSec=5\nExecStart=\"" + folder +
                  "/dksrv\"\nWorkingDirectory=" + folder + "\nUser=" + TestAccount() +
                  "\nAmbientCapabilities=CAP_NET_BIND_SERVICE\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
                  "NoNewPrivileges=yes\nProtectSystem=strict\nReadWritePaths=\"" + folder + "\" \"-" + folder +
                  "/DOCBASE\" \"-" + folder + "/FTINDEX\"\nPrivateTmp=yes\nProtectHome=yes\nUMask=0077\n\n"
                  "[Install]\nWantedBy=multi-user.target\n");
    std::string said;
    if (verify) {
      EXPECT_TRUE(SystemdVerify::Passes(unitFile, said)) << said;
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
  if (getuid() == 0) PrepareForInstall(server);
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

// A settings file that is a link (the service's account may put one in
// the folder it writes) is neither read nor replaced by -c or -i: each
// refuses, saying why, and the link and the file it names stay as they
// were.
TEST(ServiceShell, ASettingsFileThatIsALinkIsNeitherReadNorReplaced) {
  ServerProcess layout;
  TempDir outside;
  TempDir units;
  const std::string target = outside.File("settings.reg");
  const std::string text = "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0]\n\"Service user\"=\"" +
                           TestAccount() + "\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\IP]\n"
                           "\"Port number\"=dword:00000000\n";
  TempDir::WriteFile(target, text);
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(target.c_str(), layout.RegistryPath().c_str()), 0);
  for (const char* option : {"-c", "-i"}) {
    SCOPED_TRACE(option);
    ServerProcess server(ServerProcess::InFolderOf{layout});  // writes no settings of its own
    server.SetEnv("DKSRV_UNIT_DIR", units.Path());
    EXPECT_NE(RunOnce(server, {option}), 0);
    EXPECT_NE(server.Output().find(U(server.RegistryPath() + ": не обычный файл")), std::string::npos)
        << server.Output();
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(server.RegistryPath(), error).string(), target);
    EXPECT_EQ(TempDir::ReadFile(target), text);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(VPaths::Exists(units.File("VELKORDKSERVER.service")));
  }
}

TEST(ServiceShell, HelpAndUnknownOptions) {
  struct Case {
    const char* option;
    bool help;  // asked for; else an unknown switch
  } cases[] = {{"-?", true}, {"/?", true}, {"-x", false}, {"--help", false}, {"-ir", false}};
  const std::string help =
      U("Для запуска сервера Dokara используйте параметры командной строки:\r\n"
        " -i установка сервиса NT.\r\n"
        " -u удаление сервиса NT.\r\n"
        " -r запуск сервера как обычного приложения.\r\n"
        " -c возврат к настройкам по умолчанию (очистка реестра)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ServerProcess server;
    // An empty settings file: whatever the run writes shows.
    server.SetRegistryText("");
    const std::set<std::string> before = Entries(server.Folder());
    EXPECT_EQ(RunOnce(server, {c.option}), c.help ? 0 : 1);
    // The usage either way: an unknown switch says which it takes.
    EXPECT_NE(server.Output().find(help), std::string::npos) << server.Output();
    EXPECT_EQ(server.Output().find(U("Инициализация сервера")), std::string::npos);
    EXPECT_EQ(TempDir::ReadFile(server.RegistryPath()), "");
    std::set<std::string> after = Entries(server.Folder());
    after.erase(server.RegistryPath());
    EXPECT_EQ(after, before);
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

// A TCP port below 1024 that nothing listens on, as root finds it.
uint16_t FreePrivilegedPort() {
  for (uint16_t port = 1023; port > 700; --port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// The server as the unit runs it: installed with -i, then started in its
// folder as the service's account with the one capability the unit keeps
// (setpriv sets what systemd sets from the unit), on a port below 1024. It
// binds the port, serves a login, an upload and a download, and what it
// writes is the account's. Root, started in that folder, is refused before
// it writes anything there.
TEST(ServiceAccount, TheServerRunsAsItsAccountInItsFolderAndServesALoginAnUploadAndADownload) {
  if (const char* why = AccountRunsUnavailable()) GTEST_SKIP() << why;
  ServerProcess server;
  const uint16_t port = FreePrivilegedPort();
  ASSERT_NE(port, 0);
  server.SetDWORD("IP", "Port number", port);
  server.SetDWORD("IP", "Connection timeout", 0);
  SuppressionsForAnotherAccount(server);
  TempDir units;
  VSystemUsers::Account account;
  ASSERT_TRUE(Installed(server, units, account));
  ASSERT_EQ(NotOwnedBy(server.File("DOCBASE"), account.uid), "");

  // Root's start and root's -c there are refused, each saying what it
  // did not do.
  struct Refused {
    const char* option;
    const char* notDone;
    const char* notSaid;
  } refused[] = {{"-r", "Сервер не запускается.", nullptr},
                 {"-c", "Настройки не очищены.", "Сервер не запускается"}};
  for (const Refused& r : refused) {
    EXPECT_EQ(RunOnce(server, {r.option}), 1) << r.option;
    EXPECT_NE(server.Output().find(U("Папка сервера принадлежит пользователю службы " + TestAccount() + ":")),
              std::string::npos)
        << server.Output();
    EXPECT_NE(server.Output().find(U(r.notDone)), std::string::npos) << server.Output();
    if (r.notSaid) {
      EXPECT_EQ(server.Output().find(U(r.notSaid)), std::string::npos) << server.Output();
    }
  }
  for (const char* made : {"dksrv.lock", "main.slg", "main.mdb"})
    EXPECT_FALSE(VPaths::Exists(server.File(made))) << made << " made by root";

  server.SetLauncher({"/usr/bin/setpriv", "--reuid=" + std::to_string(account.uid),
                      "--regid=" + std::to_string(account.gid), "--init-groups",
                      "--inh-caps=-all,+net_bind_service", "--ambient-caps=-all,+net_bind_service",
                      "--bounding-set=-all,+net_bind_service", "--no-new-privs"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(U("IP порт открыт."))) << server.Output();
  {
    auto client = WireClient::ConnectTcp(port);
    ASSERT_TRUE(client->Login("Администратор", "").Ok());
    VDocumentInfo card;
    card.hDocument = VDocumentHandle(0);
    card.DocumentName = "Отчет";
    card.hParentFolder = VFolderHandle(2);
    card.Created = MakeDate(2025, 1, 31, 9, 30, 0, 0);
    card.Category = 3;  // no registration number
    client->SendCode(204);
    card.Put(client->IO());
    ASSERT_TRUE(client->ReadReply().Ok());
    VDocumentInfo stored;
    ASSERT_EQ(stored.Get(client->IO()), 0u);
    const int32_t document = stored.hDocument.GetValue();
    DocumentFileClient files(client->IO());
    const std::string data(100000, 'r');
    const auto up = files.Upload(document, "report.bin", data, 4096);
    ASSERT_TRUE(up.Ok()) << up.code << " " << up.text;
    std::string back;
    ASSERT_TRUE(files.Download(document, 0, back).Ok());
    EXPECT_TRUE(back == data);
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
  EXPECT_EQ(NotOwnedBy(server.File("DOCBASE"), account.uid), "");
  for (const char* made : {"main.mdb", "main.slg", "dksrv.lock"})
    EXPECT_EQ(NotOwnedBy(server.File(made), account.uid), "") << made;
}

// After the install the account may write its data but change no program
// file: neither a file of root's nor the folder that holds one. Root's -u,
// -i and -c refuse a folder where it could, naming the file, and change
// nothing.
TEST(ServiceAccount, TheAccountChangesNoProgramFileAndRootRefusesOneItCould) {
  if (const char* why = AccountRunsUnavailable()) GTEST_SKIP() << why;
  ServerProcess server;
  TempDir units;
  VSystemUsers::Account account;
  ASSERT_TRUE(Installed(server, units, account));
  const std::string folder = server.Folder();
  const std::string program = TempDir::ReadFile(server.File("dksrv"));

  // What the server does to its settings file (written anew, renamed into
  // place) and its log, the account may do.
  EXPECT_TRUE(AsAccount(account, folder, "cp registry.reg r.tmp && mv -f r.tmp registry.reg && : >>main.slg"));
  EXPECT_TRUE(AsAccount(account, folder, ": >>IndexDll/IndexDll.log"));
  for (const char* attempt :
       {": >x.new && mv -f x.new dksrv", ": >>dksrv", "rm -f dkextract", "chmod o+w libdkscram.so",
        ": >>errmsg.ini", ": >>SQL/MDB_Init.sql", "rm -rf SQL", "mv SQL SQL.old", ": >IndexDll/evil.so",
        "mkdir FREngine/x", "chmod 0777 ."})
    EXPECT_FALSE(AsAccount(account, folder, attempt)) << attempt;
  EXPECT_TRUE(TempDir::ReadFile(server.File("dksrv")) == program);
  EXPECT_FALSE(VPaths::Exists(server.File("IndexDll/evil.so")));

  const std::string unit = units.File("VELKORDKSERVER.service");
  const std::string unitText = TempDir::ReadFile(unit);
  const std::string group = TestAccount();
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> expose, mend;
    std::string who;
  } cases[] = {
      {"a program the account owns", server.File("dksrv"),
       [&] { ::chown(server.File("dksrv").c_str(), account.uid, account.gid); },
       [&] { ::chown(server.File("dksrv").c_str(), 0, 0); }, "владелец " + TestAccount()},
      {"a script folder everyone may write", server.File("SQL"), [&] { ::chmod(server.File("SQL").c_str(), 0777); },
       [&] { ::chmod(server.File("SQL").c_str(), 0755); }, "запись разрешена всем"},
      {"the server folder without the sticky bit", folder, [&] { ::chmod(folder.c_str(), 0770); },
       [&] { ::chmod(folder.c_str(), 01770); }, "запись разрешена группе " + group},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.expose();
    for (const char* option : {"-u", "-i", "-c"}) {
      EXPECT_EQ(RunOnce(server, {option}), 1) << option;
      EXPECT_NE(server.Output().find(U("Файл сервера " + c.path + " может изменить не только root (" + c.who + ")")),
                std::string::npos)
          << option << server.Output();
    }
    EXPECT_EQ(TempDir::ReadFile(unit), unitText);
    EXPECT_NE(TempDir::ReadFile(server.RegistryPath()).find("VELKORDKSERVER\\3.0"), std::string::npos);
    c.mend();
  }
  // Root's runs saved the settings; the file is still the account's to
  // write anew.
  EXPECT_TRUE(AsAccount(account, folder, "cp registry.reg r.tmp && mv -f r.tmp registry.reg"));
  EXPECT_EQ(RunOnce(server, {"-u"}), 0) << server.Output();
  EXPECT_FALSE(VPaths::Exists(unit));

  // The settings file is the account's now: installed again, root takes
  // neither another account to run as nor a folder the account does not
  // own from it, nor makes one it names under a folder of root's. A volume
  // path that climbs out is refused whoever owns the file.
  TempDir elsewhere;
  const auto refusedFolder = [](const std::string& path, const std::string& verdict) {
    return "Папка " + path + " названа в файле настроек, который может изменить не только root (владелец " +
           TestAccount() + "), и " + verdict;
  };
  struct Named {
    const char* name;
    const char* value;
    std::string setting, was;
    std::string refused;
  } named[] = {
      {"Service user", "", "nobody", TestAccount(), "Файл настроек " + server.RegistryPath() + " может изменить не только root"},
      {"Docbase", "General", elsewhere.Path(), "DOCBASE\\", refusedFolder(elsewhere.Path(), "не принадлежит пользователю службы")},
      {"Index path", "Full Text Indexing", elsewhere.File("index"), "FTINDEX\\",
       refusedFolder(elsewhere.File("index"), "ее нет: root не создает папку по такому файлу.")},
      {"Volume path", "Volumes\\VOLUME01", elsewhere.File("volume"), "", refusedFolder(elsewhere.File("volume"), "ее нет")},
      {"DB source name", "SQL", elsewhere.File("db/main.mdb"), "main.mdb", refusedFolder(elsewhere.File("db"), "ее нет")},
      {"Volume path", "Volumes\\VOLUME01", "..\\up", "",
       "Том 1 (..\\up): путь тома с компонентом \"..\" не принимается"},
  };
  for (const Named& n : named) {
    SCOPED_TRACE(n.name + (": " + n.setting));
    server.SetString(n.value, n.name, n.setting);
    EXPECT_NE(RunOnce(server, {"-i"}), 0);
    EXPECT_NE(server.Output().find(U(n.refused)), std::string::npos) << server.Output();
    EXPECT_FALSE(VPaths::Exists(unit));
    uid_t owner = 1;
    EXPECT_TRUE(VSystemUsers::OwnerOf(elsewhere.Path(), owner));
    EXPECT_EQ(owner, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path())) << "made under a folder of root's";
    EXPECT_EQ(NotOwnedBy(server.File("DOCBASE"), account.uid), "");
    server.SetString(n.value, n.name, n.was);
  }
}

// The README's steps after an upgrade, run as root on a server folder an
// older install gave whole to the account, among whose program files the
// account put links and a second name to a file and a folder of another
// user: the steps change nothing outside; -u and -i then refuse, naming
// what is left, and install again once it is gone.
TEST(ServiceAccount, TheReadmesStepsAfterAnUpgradeFollowNoLinkTheAccountPut) {
  if (const char* why = AccountRunsUnavailable()) GTEST_SKIP() << why;
  constexpr uid_t kNobody = 65534;
  ServerProcess server;
  TempDir units;
  VSystemUsers::Account account;
  ASSERT_TRUE(Installed(server, units, account));
  const std::string folder = server.Folder();
  std::string why;
  ASSERT_TRUE(VSystemUsers::GiveTree(folder, account, why)) << why;

  // Another user's, and open to the account (so it may give the file a
  // second name).
  TempDir outside;
  ASSERT_EQ(::chmod(outside.Path().c_str(), 0755), 0);
  const std::string file = outside.File("file");
  const std::string dir = outside.File("folder");
  TempDir::WriteFile(file, "another user's");
  std::filesystem::create_directories(dir);
  for (const auto& [path, mode] : {std::pair{file, 0666}, std::pair{dir, 0777}}) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
  }
  const char* const planted[] = {"evil.ini", "second.so", "SQL/evil.sql", "FREngine/evil"};
  ASSERT_TRUE(AsAccount(account, folder,
                        "ln -s " + file + " evil.ini && ln " + file + " second.so && ln -s " + file +
                            " SQL/evil.sql && ln -s " + dir + " FREngine/evil"));

  TempDir top, stage;
  std::string script;
  ASSERT_TRUE(ReadmeUpgradeScript(folder, top, stage.Path(), script));
  EXPECT_EQ(std::system(("bash '" + top.File("steps.sh") + "'").c_str()), 0) << script;
  for (const auto& [path, mode] : {std::pair{file, 0666}, std::pair{dir, 0777}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << path;
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << path;
  }
  EXPECT_EQ(TempDir::ReadFile(file), "another user's");

  for (const char* option : {"-u", "-i"}) {
    EXPECT_EQ(RunOnce(server, {option}), 1) << option;
    EXPECT_NE(server.Output().find(U("Файл сервера " + folder + "/")), std::string::npos) << server.Output();
  }
  for (const char* entry : planted) ASSERT_EQ(::unlink(server.File(entry).c_str()), 0) << entry;
  EXPECT_EQ(RunOnce(server, {"-u"}), 0) << server.Output();
  EXPECT_EQ(RunOnce(server, {"-i"}), 0) << server.Output();
  for (const char* program : {"", "dksrv", "errmsg.ini", "SQL/MDB_Init.sql", "FREngine", "IndexDll"}) {
    uid_t owner = 1;
    EXPECT_TRUE(VSystemUsers::OwnerOf(*program ? server.File(program) : folder, owner));
    EXPECT_EQ(owner, 0u) << program;
  }
  for (const char* data : {"DOCBASE", "registry.reg", "IndexDll/IndexDll.log"})
    EXPECT_EQ(NotOwnedBy(server.File(data), account.uid), "") << data;
}

// systemd reads a unit's WorkingDirectory= and ExecStart= back as another
// folder (a blank at the end is dropped) or not at all: the install
// refuses such a server folder and writes no unit.
TEST(ServiceShell, InstallRefusesAFolderNameAUnitCannotCarry) {
  if (getuid() != 0) GTEST_SKIP() << "the install makes a system account: needs root";
  ServerProcess server;
  PrepareForInstall(server);
  ASSERT_EQ(RunOnce(server, {"-?"}), 0);  // the test writes the settings file at the start
  TempDir top;
  TempDir units;
  for (const char* name : {"srv ", "srv\\", "srv\"q"}) {
    SCOPED_TRACE(name);
    const std::string folder = top.File(name);
    ASSERT_EQ(::rename(server.Folder().c_str(), folder.c_str()), 0);
    const std::string out = top.File("out");
    const std::string line = "cd '" + top.Path() + "' && env -u LC_ALL -u LC_MESSAGES -u LC_CTYPE DKSRV_UNIT_DIR='" + units.Path() +
                             "' DKSRV_REGISTRY= DKSRV_PIPE_DIR= LANG=ru_RU.UTF-8 ./'" + name + "'/dksrv -i >'" + out +
                             "' 2>&1";
    const int status = std::system(line.c_str());
    ASSERT_EQ(::rename(folder.c_str(), server.Folder().c_str()), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    const std::string said = TempDir::ReadFile(out);
    EXPECT_NE(said.find(U("Путь " + folder + " нельзя записать в файл службы")), std::string::npos) << said;
    EXPECT_FALSE(VPaths::Exists(units.File("VELKORDKSERVER.service")));
    uid_t owner = 1;
    EXPECT_TRUE(VSystemUsers::OwnerOf(server.File("registry.reg"), owner));
    EXPECT_EQ(owner, 0u) << "the folder was given away";
  }
}

// A server that cannot write its database file, a journal of it, or the
// folder its journals are made in would fail every change: its start is
// refused with a line naming what it cannot write, before the database is
// opened.
TEST(ServiceAccount, AStartOnADatabaseItCannotWriteIsRefusedNamingIt) {
  if (const char* why = AccountRunsUnavailable()) GTEST_SKIP() << why;
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    const char* source;     // "DB source name"
    const char* rootsFile;  // a file of the database root keeps, read-only to the server
    const char* refused;    // what the line names
  } cases[] = {
      {"the file", "main.mdb", "main.mdb", "Файл базы данных %/main.mdb недоступен"},
      {"its journal", "main.mdb", "main.mdb-wal", "Файл базы данных %/main.mdb-wal недоступен"},
      {"its folder", "db/main.mdb", nullptr, "Папка базы данных %/db недоступна"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    SuppressionsForAnotherAccount(server);
    server.SetString("SQL", "DB source name", c.source);
    const std::string folder = server.Folder();
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    std::filesystem::create_directories(server.File("db"));  // root's
    const std::string file = server.File(c.source);
    TempDir::WriteFile(file, "not opened");
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    if (c.rootsFile) {
      TempDir::WriteFile(server.File(c.rootsFile), "not opened");
      ASSERT_EQ(::chown(server.File(c.rootsFile).c_str(), 0, 0), 0);
    }
    server.SetLauncher({"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                        "--regid=" + std::to_string(kNobody), "--clear-groups"});
    EXPECT_EQ(RunOnce(server, {"-r"}), 1);
    std::string refused = c.refused;
    refused.replace(refused.find('%'), 1, folder);
    EXPECT_NE(server.Output().find(U(refused + " для записи (")), std::string::npos) << server.Output();
    EXPECT_EQ(server.Output().find(U("Инициализация сервера завершена успешно.")), std::string::npos);
    EXPECT_EQ(TempDir::ReadFile(file), "not opened");
  }
}

// A "DB source name" in the account's settings that leads out of the
// server folder (through "..", from the folder or from a folder the account
// made in it, or through a link the account made to a folder of root's)
// hands nothing over: -i refuses it, naming it, with a code not 0, and
// root's file there, with its journals, keeps its owner and mode.
TEST(ServiceAccount, ADatabasePathLeadingOutOfItsFolderIsRefusedAndHandsNothingOver) {
  if (const char* why = AccountRunsUnavailable()) GTEST_SKIP() << why;
  ServerProcess server;
  TempDir units;
  VSystemUsers::Account account;
  ASSERT_TRUE(Installed(server, units, account));
  ASSERT_EQ(RunOnce(server, {"-u"}), 0) << server.Output();
  const std::string folder = server.Folder();
  TempDir outside;
  ASSERT_EQ(::chmod(outside.Path().c_str(), 0700), 0);
  for (const char* name : {"t2", "t7", "t6"})
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string file = outside.File(std::string(name) + suffix);
      TempDir::WriteFile(file, "root's");
      ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }
  const std::string before = TempDir::Statuses(outside.Path());
  ASSERT_TRUE(AsAccount(account, folder, "mkdir sub && ln -s " + outside.Path() + " dbdir"));
  // As many ".." as the server folder has parts lead to "/".
  std::string up;
  for (const auto& part : std::filesystem::path(folder).relative_path()) {
    (void)part;
    up += "../";
  }
  const std::string there = outside.Path().substr(1);
  struct Case {
    std::string source;
    std::string refused;
  } cases[] = {
      {up + there + "/t2", "Путь базы данных \"" + up + there + "/t2\" (значение \"DB source name\"): компонент \"..\" не принимается"},
      {"sub/../" + up + there + "/t7",
       "Путь базы данных \"sub/../" + up + there + "/t7\" (значение \"DB source name\"): компонент \"..\" не принимается"},
      {"dbdir/t6", "Путь базы данных " + folder + "/dbdir/t6 (значение \"DB source name\") проходит через " + folder +
                       "/dbdir, символьную ссылку,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    server.SetString("SQL", "DB source name", c.source);
    uid_t owner = 0;
    ASSERT_TRUE(VSystemUsers::OwnerOf(server.RegistryPath(), owner));
    ASSERT_EQ(owner, account.uid) << "the account's settings";
    EXPECT_NE(RunOnce(server, {"-i"}), 0);
    EXPECT_NE(server.Output().find(U(c.refused)), std::string::npos) << server.Output();
    EXPECT_FALSE(VPaths::Exists(units.File("VELKORDKSERVER.service")));
    EXPECT_EQ(TempDir::Statuses(outside.Path()), before);
  }
  // Nor does root's start there once the folder is root's alone again (the
  // README's steps after an upgrade, before -i): it neither opens nor
  // narrows the file.
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE("-r on " + c.source);
    server.SetString("SQL", "DB source name", c.source);
    EXPECT_EQ(RunOnce(server, {"-r"}), 1);
    EXPECT_NE(server.Output().find(U(c.refused)), std::string::npos) << server.Output();
    EXPECT_NE(server.Output().find(U("root не открывает базу данных по такому пути. Сервер не запускается.")),
              std::string::npos)
        << server.Output();
    EXPECT_EQ(TempDir::Statuses(outside.Path()), before);
  }
}

// A missing code folder that is a link to a folder of root's when the
// install walks the program files (as one the account makes once the check
// of the program files has passed), and one the account swaps for such a
// link and back at every step while root installs again and again: whatever
// each install says, no file outside the server folder changes owner, group
// or mode.
TEST(ServiceAccount, ACodeFolderSwappedForALinkWhileTheInstallRunsLeadsItNowhere) {
  if (const char* why = AccountRunsUnavailable()) GTEST_SKIP() << why;
  ServerProcess server;
  TempDir units;
  VSystemUsers::Account account;
  ASSERT_TRUE(Installed(server, units, account));
  TempDir outside;
  std::filesystem::create_directories(outside.File("inner"));
  for (const char* file : {"secret", "inner/secret"}) {
    TempDir::WriteFile(outside.File(file), "root's");
    ASSERT_EQ(::chmod(outside.File(file).c_str(), 0600), 0);
  }
  ASSERT_EQ(::chmod(outside.Path().c_str(), 0755), 0);
  const std::string before = TempDir::Statuses(outside.Path());
  for (const char* code : {"FREngine", "SQL"}) {
    SCOPED_TRACE(code);
    const std::string entry = server.File(code);
    const std::string kept = server.Folder() + "-" + code;
    ASSERT_EQ(::rename(entry.c_str(), kept.c_str()), 0);
    // In place when the walk runs: the check let it pass (a link of root's
    // to a folder of root's), the walk must not enter it.
    ASSERT_EQ(::symlink(outside.Path().c_str(), entry.c_str()), 0);
    EXPECT_EQ(RunOnce(server, {"-u"}), 0) << server.Output();
    EXPECT_EQ(RunOnce(server, {"-i"}), 0) << server.Output();
    EXPECT_EQ(TempDir::Statuses(outside.Path()), before);
    ASSERT_EQ(::unlink(entry.c_str()), 0);
    {
      AccountProcess swapper(account, [&] {
        for (;;) {
          ::symlink(outside.Path().c_str(), entry.c_str());
          ::unlink(entry.c_str());
        }
      });
      ASSERT_TRUE(swapper.Started());
      for (int round = 0; round < 4; ++round) {
        RunOnce(server, {"-u"});
        RunOnce(server, {"-i"});
      }
    }
    ::unlink(entry.c_str());
    ASSERT_EQ(::rename(kept.c_str(), entry.c_str()), 0);
    EXPECT_EQ(TempDir::Statuses(outside.Path()), before);
  }
}

// A program file the account holds open for writing (taken while an older
// install gave it the file) would write whatever root runs next: -u, -i and
// -c refuse while it does, naming the file and the process.
TEST(ServiceAccount, RootRunsNothingFromAFolderWhoseProgramFileTheAccountHoldsOpenForWriting) {
  if (const char* why = AccountRunsUnavailable()) GTEST_SKIP() << why;
  ServerProcess server;
  TempDir units;
  VSystemUsers::Account account;
  ASSERT_TRUE(Installed(server, units, account));
  const std::string file = server.File("errmsg.ini");
  ASSERT_EQ(::chown(file.c_str(), account.uid, account.gid), 0);
  Signal ready;
  AccountProcess holder(account, [&] {
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    ready.Give();
    ::pause();
  });
  ASSERT_TRUE(ready.Take());
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  const std::string unit = TempDir::ReadFile(units.File("VELKORDKSERVER.service"));
  for (const char* option : {"-u", "-i", "-c"}) {
    EXPECT_EQ(RunOnce(server, {option}), 1) << option;
    EXPECT_NE(server.Output().find(U("Файл сервера " + file + " открыт для записи процессом ")), std::string::npos)
        << option << server.Output();
  }
  EXPECT_EQ(TempDir::ReadFile(units.File("VELKORDKSERVER.service")), unit);
  holder.Stop();
  EXPECT_EQ(RunOnce(server, {"-u"}), 0) << server.Output();
}

// The README's upgrade, on a server folder an older install gave whole to
// the account, while the account holds "dksrv" open for writing and writes
// its own program through that descriptor once root's steps are done: the
// program root then runs is the release's, byte for byte.
TEST(ServiceAccount, TheReadmesUpgradeReplacesAProgramTheAccountHoldsOpen) {
  if (const char* why = AccountRunsUnavailable()) GTEST_SKIP() << why;
  ServerProcess server;
  TempDir units;
  VSystemUsers::Account account;
  ASSERT_TRUE(Installed(server, units, account));
  const std::string folder = server.Folder();
  std::string why;
  ASSERT_TRUE(VSystemUsers::GiveTree(folder, account, why)) << why;

  // The release: the program with bytes of its own at its end (an ELF file
  // runs the same), a script beside it.
  TempDir stage;
  std::filesystem::create_directories(stage.File("SQL"));
  const std::string release = TempDir::ReadFile(server.File("dksrv")) + "release 3.0.473\n";
  TempDir::WriteFile(stage.File("dksrv"), release);
  ASSERT_EQ(::chmod(stage.File("dksrv").c_str(), 0755), 0);
  TempDir::WriteFile(stage.File("SQL/MDB_Init.sql"), TempDir::ReadFile(server.File("SQL/MDB_Init.sql")));

  Signal ready, go;
  AccountProcess holder(account, [&] {
    const int fd = ::open(server.File("dksrv").c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    ready.Give();
    if (!go.Take()) _exit(2);
    const std::string own = "#!/bin/sh\nid -u >/tmp/dksrv-ran-as-root\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, own.data(), own.size(), 0) != static_cast<ssize_t>(own.size()))
      _exit(3);
    _exit(0);
  });
  ASSERT_TRUE(ready.Take());

  TempDir top;
  std::string script;
  ASSERT_TRUE(ReadmeUpgradeScript(folder, top, stage.Path(), script));
  EXPECT_EQ(std::system(("bash '" + top.File("steps.sh") + "'").c_str()), 0) << script;

  go.Give();
  const int status = holder.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the account wrote through its descriptor";
  EXPECT_TRUE(TempDir::ReadFile(server.File("dksrv")) == release) << "the program root runs is the release's";
  EXPECT_EQ(RunOnce(server, {"-u"}), 0) << server.Output();
  EXPECT_EQ(RunOnce(server, {"-i"}), 0) << server.Output();
  EXPECT_NE(server.Output().find(U("Регистрация сервиса NT завершена успешно.")), std::string::npos);
  EXPECT_FALSE(VPaths::Exists("/tmp/dksrv-ran-as-root"));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01771u) << "others pass to the pipe's folder, list nothing";
}

// A folder root's own settings name below the server folder, reached
// through a link the account made there to a folder of root's: -i neither
// makes it nor hands it over there, and says so.
TEST(ServiceAccount, AFolderNamedThroughTheAccountsLinkIsNeitherMadeNorGiven) {
  if (const char* why = AccountRunsUnavailable()) GTEST_SKIP() << why;
  ServerProcess server;
  TempDir units;
  VSystemUsers::Account account;
  ASSERT_TRUE(Installed(server, units, account));
  ASSERT_EQ(RunOnce(server, {"-u"}), 0) << server.Output();
  const std::string folder = server.Folder();
  // The settings are root's again (put back by a restore).
  ASSERT_EQ(::chown(server.RegistryPath().c_str(), 0, 0), 0);
  TempDir outside;
  ASSERT_EQ(::chmod(outside.Path().c_str(), 0700), 0);
  std::filesystem::create_directories(outside.File("docs"));
  TempDir::WriteFile(outside.File("docs/secret"), "root's");
  ASSERT_EQ(::chmod(outside.File("docs/secret").c_str(), 0600), 0);
  ASSERT_TRUE(AsAccount(account, folder, "ln -s " + outside.Path() + " data"));
  const std::string before = TempDir::Statuses(outside.Path());
  struct Case {
    const char* value;
    const char* area;
    const char* setting;
    const char* was;
    const char* path;  // below the server folder
  } cases[] = {
      {"Docbase", "General", "data\\docs\\", "DOCBASE\\", "data/docs"},
      {"Index path", "Full Text Indexing", "data\\index\\", "FTINDEX\\", "data/index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    server.SetString(c.area, c.value, c.setting);
    EXPECT_NE(RunOnce(server, {"-i"}), 0);
    EXPECT_NE(server.Output().find(U("Путь " + folder + "/" + c.path + " проходит через " + folder +
                                     "/data, символьную ссылку,")),
              std::string::npos)
        << server.Output();
    EXPECT_FALSE(VPaths::Exists(units.File("VELKORDKSERVER.service")));
    EXPECT_EQ(TempDir::Statuses(outside.Path()), before);
    server.SetString(c.area, c.value, c.was);
  }
}

}  // namespace
