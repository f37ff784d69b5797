#pragma once
// Runs the real server program for a test: lays out a temporary server folder
// (a copy of <build>/server: the program and its shipped files), writes its
// registry file, starts `dksrv` there (by default with "-r") with
// DKSRV_REGISTRY and DKSRV_PIPE_DIR pointing into the folder, collects what it
// prints, sends it keys and signals, and waits for its exit.
//
// The child gets a Russian UTF-8 locale unless the test sets its own
// (SetEnv/UnsetEnv before Start). The destructor kills a server still running
// and removes the folder. One object runs one server; use it from the test's
// thread (output is collected by a reader thread of its own).
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/VRegFile.h"
#include "support/TempDir.h"

class ServerProcess {
 public:
  ServerProcess();
  // Another program in the folder of `first`: the same settings, pipe,
  // database and log, as a second server started there would find them.
  struct InFolderOf {
    const ServerProcess& first;
  };
  explicit ServerProcess(InFolderOf same);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The server folder (without a trailing '/') and a file in it.
  const std::string& Folder() const { return m_folder; }
  std::string File(const std::string& name) const { return m_folder + "/" + name; }

  // Values for the registry file written at Start (a value set again is
  // replaced). `area` is below the server's root key ("" for the root itself,
  // "General", "SMP", ...); texts are Windows-1251 (the test's own literals).
  // A new folder's server listens on a free TCP port ("Port number" 0).
  void SetDWORD(const std::string& area, const std::string& name, uint32_t value);
  void SetString(const std::string& area, const std::string& name, const std::string& value);
  // The settings of data-source mode on the test cluster's PostgreSQL with
  // the data source `dsn` (a PgScratchDatabase's), its user and password.
  void UseDataSource(const std::string& dsn);
  // Writes this text as the registry file instead (UTF-8, as on disk).
  void SetRegistryText(const std::string& utf8);
  std::string RegistryPath() const { return File("registry.reg"); }

  void SetEnv(const std::string& name, const std::string& value);
  void UnsetEnv(const std::string& name);
  // A program that starts the server, given the program and its arguments
  // after its own (setpriv, to start it as another user); none by default.
  void SetLauncher(std::vector<std::string> launcher) { m_launcher = std::move(launcher); }
  // Makes the folder's files copies of their own instead of links to the
  // build's, so that handing the folder to another user leaves the build
  // as it is.
  void OwnFiles();

  // A TCP port that was free a moment ago (for "Port number").
  static uint16_t FreeTcpPort();
  // Starts the program; false when it could not be started.
  bool Start(const std::vector<std::string>& args = {"-r"});
  // Waits until the output (UTF-8, as the terminal shows it) holds `text`.
  bool WaitForOutput(const std::string& text, int timeoutMs = 60000);
  // Everything printed so far (stdout and stderr), as raw bytes.
  std::string Output();
  // The TCP port the console shows once it listens ("Порт TCP/IP: <port>"),
  // waiting for that line; 0 when it does not come.
  uint16_t ShownTcpPort(int timeoutMs = 60000);
  void SendKeys(const std::string& keys);
  void Signal(int sig);
  // The exit code (128 + signal when killed by one), or -1 when the server did
  // not end in time (it is then killed).
  int WaitForExit(int timeoutMs = 60000);
  bool IsRunning() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }

  // The output of a finished run as the server's own code page, for tests
  // that compare it with Windows-1251 literals.
  static std::string Utf8(const std::string& cp1251);

 private:
  void SetValue(const std::string& area, const std::string& name, uint32_t type, const std::string& data);
  // Lays out a new folder when `folder` is empty, else uses that one.
  explicit ServerProcess(const std::string& folder);
  void ReadOutput(int fd);

  std::optional<TempDir> m_dir;  // the folder this object laid out, if any
  std::string m_folder;
  VRegFile::Keys m_registry;
  std::optional<std::string> m_registryText;
  std::map<std::string, std::optional<std::string>> m_env;
  std::vector<std::string> m_launcher;
  pid_t m_pid = -1;
  int m_stdin = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_output;        // guarded by m_mutex
  bool m_outputEnded = false;  // guarded by m_mutex
};
