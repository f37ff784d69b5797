#pragma once
// ServerProcess: the real server program, started in console mode ("-r") in
// a temporary copy of the built server folder, with its settings file laid
// out beforehand (a free TCP port, its own pipe folder) and stopped with
// SIGTERM as the service manager would.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/VIOException.h"
#include "platform/VPaths.h"
#include "platform/VRegistryStore.h"
#include "platform/VSocket.h"
#include "runtime/VRegKey.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

extern char** environ;

class ServerProcess {
 public:
  // `configure` may set further values of the settings file before start.
  explicit ServerProcess(const std::function<void()>& configure = {}) : m_dir("dksrv-integration") {
    namespace fs = std::filesystem;
    fs::copy(std::string(DKSRV_BINARY_DIR) + "/server", m_dir.Path(), fs::copy_options::recursive);
    m_port = FreePort();
    VRegistryStore::Instance().SetPath(m_dir.File("registry.reg"));
    {
      VRegKey ip(std::string(kServerRegistryRoot) + "IP");
      ip.SetDWORD("Port number", m_port);
      VRegKey pipe(std::string(kServerRegistryRoot) + "PIPE");
      pipe.SetString("PipeName", kPipeName);
      if (configure) configure();
    }
    VRegistryStore::Instance().SetPath("");
    setenv("DKSRV_PIPE_DIR", m_dir.File("pipe").c_str(), 1);
    // The test's clients load the encryption library of the server folder.
    VPaths::OverrideProgramDirectory(m_dir.Path());

    const std::string program = m_dir.File("dksrv");
    char arg0[] = "dksrv";
    char arg1[] = "-r";
    char* argv[] = {arg0, arg1, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = m_dir.File("console.txt");
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) m_pid = -1;
  }

  ~ServerProcess() {
    VPaths::OverrideProgramDirectory("");
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  static constexpr const char* kPipeName = "\\\\.\\pipe\\VelkorDocArchive";

  uint16_t Port() const { return m_port; }
  const TempDir& Folder() const { return m_dir; }

  // Connects over TCP, retrying while the server starts (up to 20 s).
  std::unique_ptr<WireClient> ConnectTcp(bool encrypted = false) {
    for (int i = 0;; ++i) {
      try {
        return WireClient::ConnectTcp(m_port, encrypted);
      } catch (const VIOException&) {
        if (i >= 400) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  std::unique_ptr<WireClient> ConnectPipe(bool encrypted = false) {
    ConnectTcp()->Close();  // the server is up
    return WireClient::ConnectPipe(kPipeName, encrypted);
  }

  // SIGTERM, then the exit code (-1 when it did not end within `ms`).
  int Stop(uint32_t ms = 15000) {
    if (m_pid <= 0) return -1;
    kill(m_pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string ConsoleOutput() const { return TempDir::ReadFile(m_dir.File("console.txt")); }

 private:
  static uint16_t FreePort() {
    int handle = VSocket::kInvalid;
    uint16_t port = 0;
    VSocket::Create(handle);
    VSocket::Bind(handle, 0);
    VSocket::LocalPort(handle, port);
    VSocket::Close(handle);
    return port;
  }

  TempDir m_dir;
  uint16_t m_port = 0;
  pid_t m_pid = -1;
};
