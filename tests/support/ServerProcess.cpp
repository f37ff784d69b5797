#include "support/ServerProcess.h"

#include "platform/VSocket.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "base/VRegKey.h"
#include "platform/CodePage.h"
#include "support/DbTestEnv.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {
// Hard links are enough (the program finds its folder by the path it was
// started with) and much cheaper than copies; copy across file systems.
void LayOut(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
      continue;
    }
    std::error_code ec;
    fs::create_hard_link(entry.path(), target, ec);
    if (ec) fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
  }
}
}  // namespace

ServerProcess::ServerProcess() : ServerProcess(std::string()) {}

ServerProcess::ServerProcess(InFolderOf same) : ServerProcess(same.first.Folder()) {}

ServerProcess::ServerProcess(const std::string& folder) {
  if (folder.empty()) {
    m_dir.emplace("dksrv-server");
    m_folder = m_dir->Path();
    LayOut(fs::path(DKSRV_TEST_BINARY_DIR) / "server", m_folder);
    // Servers of tests that run at the same time never meet on one port.
    SetDWORD("IP", "Port number", 0);
  } else {
    m_folder = folder;
  }
  m_env["DKSRV_REGISTRY"] = RegistryPath();
  m_env["DKSRV_PIPE_DIR"] = File("pipe") + "/";
  m_env["LANG"] = "ru_RU.UTF-8";
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "NOTIFY_SOCKET", "INVOCATION_ID"})
    m_env[var] = std::nullopt;
}

ServerProcess::~ServerProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    int status;
    waitpid(m_pid, &status, 0);
  }
  if (m_stdin >= 0) close(m_stdin);
  if (m_reader.joinable()) m_reader.join();
}

std::string ServerProcess::Utf8(const std::string& cp1251) {
  return Win1251ToUtf8(cp1251);
}

void ServerProcess::SetValue(const std::string& area, const std::string& name, uint32_t type, const std::string& data) {
  std::string key = VRegFile::NormalizePath("HKEY_LOCAL_MACHINE\\" + std::string(kServerRegistryRoot) + area);
  VRegKeyData& k = m_registry[VRegFile::FoldCase(key)];
  k.path = key;
  for (VRegValue& v : k.values) {
    if (VRegFile::FoldCase(v.name) == VRegFile::FoldCase(name)) {
      v = VRegValue{name, type, data};
      return;
    }
  }
  k.values.push_back(VRegValue{name, type, data});
}

void ServerProcess::SetDWORD(const std::string& area, const std::string& name, uint32_t value) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  SetValue(area, name, REGTYPE_DWORD, data);
}

void ServerProcess::SetString(const std::string& area, const std::string& name, const std::string& value) {
  SetValue(area, name, REGTYPE_SZ, value + '\0');
}

void ServerProcess::UseDataSource(const std::string& dsn) {
  SetDWORD("SQL", "Use ODBC DSN", 1);
  SetString("SQL", "DB source name", dsn);
  SetString("SQL", "DB user name", PgEnv("DKSRV_PG_USER"));
  SetString("SQL", "DB user password", PgEnv("DKSRV_PG_PASSWORD"));
  SetString("SQL", "DB type", "PostgreSQL");
}

void ServerProcess::SetRegistryText(const std::string& utf8) {
  m_registryText = utf8;
}

void ServerProcess::OwnFiles() {
  std::vector<fs::path> linked;
  for (const auto& entry : fs::recursive_directory_iterator(m_folder))
    if (entry.is_regular_file() && !entry.is_symlink() && entry.hard_link_count() > 1) linked.push_back(entry.path());
  for (const fs::path& file : linked) {
    const fs::path copy = file.string() + ".copy";
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::status(file).permissions());
    fs::rename(copy, file);
  }
}

void ServerProcess::SetEnv(const std::string& name, const std::string& value) {
  m_env[name] = value;
}

void ServerProcess::UnsetEnv(const std::string& name) {
  m_env[name] = std::nullopt;
}

bool ServerProcess::Start(const std::vector<std::string>& args) {
  if (m_pid > 0) return false;
  if (m_registryText)
    TempDir::WriteFile(RegistryPath(), *m_registryText);
  else if (!m_registry.empty())
    TempDir::WriteFile(RegistryPath(), VRegFile::Serialize(m_registry));

  // Everything the child needs is built before fork: the child only execs.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [name, value] : m_env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = File("dksrv");
  std::vector<std::string> argStrings = m_launcher;
  argStrings.push_back(program);
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  if (!m_launcher.empty()) program = m_launcher.front();
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (chdir(m_folder.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  m_stdin = in[1];
  m_pid = pid;
  {
    std::scoped_lock lock(m_mutex);
    m_output.clear();
    m_outputEnded = false;
  }
  m_reader = std::thread([this, fd = out[0]] { ReadOutput(fd); });
  return true;
}

void ServerProcess::ReadOutput(int fd) {
  char buf[4096];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::scoped_lock lock(m_mutex);
    m_output.append(buf, static_cast<size_t>(n));
    m_changed.notify_all();
  }
  close(fd);
  std::scoped_lock lock(m_mutex);
  m_outputEnded = true;
  m_changed.notify_all();
}

bool ServerProcess::WaitForOutput(const std::string& text, int timeoutMs) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return m_output.find(text) != std::string::npos || m_outputEnded;
  }) && m_output.find(text) != std::string::npos;
}

std::string ServerProcess::Output() {
  std::scoped_lock lock(m_mutex);
  return m_output;
}

uint16_t ServerProcess::ShownTcpPort(int timeoutMs) {
  const std::string line = Utf8("Порт TCP/IP: ");
  if (!WaitForOutput(line, timeoutMs)) return 0;
  const std::string out = Output();
  return static_cast<uint16_t>(std::atoi(out.c_str() + out.find(line) + line.size()));
}

void ServerProcess::SendKeys(const std::string& keys) {
  if (m_stdin >= 0) (void)!write(m_stdin, keys.data(), keys.size());
}

void ServerProcess::Signal(int sig) {
  if (m_pid > 0) kill(m_pid, sig);
}

int ServerProcess::WaitForExit(int timeoutMs) {
  if (m_pid <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  int result = -1;
  while (true) {
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
      break;
    }
    usleep(5000);
  }
  m_pid = -1;
  if (m_stdin >= 0) {
    close(m_stdin);
    m_stdin = -1;
  }
  if (m_reader.joinable()) m_reader.join();
  return result;
}

uint16_t ServerProcess::FreeTcpPort() {
  int handle = VSocket::kInvalid;
  uint16_t port = 0;
  VSocket::Create(handle);
  VSocket::Bind(handle, 0);
  VSocket::LocalPort(handle, port);
  VSocket::Close(handle);
  return port;
}
