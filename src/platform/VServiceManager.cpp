#include "platform/VServiceManager.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/VPaths.h"

namespace {
std::mutex g_logMutex;
std::string g_ident;  // guarded by g_logMutex; openlog keeps a pointer to it

std::string UnitFileName(const std::string& name) {
  if (name.size() > 8 && name.compare(name.size() - 8, 8, ".service") == 0) return name;
  return name + ".service";
}
}  // namespace

bool VServiceManager::IsUnderServiceManager() {
  const char* notify = std::getenv("NOTIFY_SOCKET");
  const char* invocation = std::getenv("INVOCATION_ID");
  return (notify && *notify) || (invocation && *invocation);
}

bool VServiceManager::Notify(const std::string& state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || !*path) return false;
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(path);
  if (len >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path, len);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // abstract namespace
  socklen_t addrLen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t n =
      ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&addr), addrLen);
  ::close(fd);
  return n == static_cast<ssize_t>(state.size());
}

void VServiceManager::OpenSystemLog(const std::string& ident) {
  std::scoped_lock lock(g_logMutex);
  g_ident = ident;
  openlog(g_ident.c_str(), LOG_PID, LOG_DAEMON);
}

void VServiceManager::CloseSystemLog() {
  std::scoped_lock lock(g_logMutex);
  closelog();
}

void VServiceManager::SystemLog(bool error, const std::string& text) {
  std::string utf8 = Win1251ToUtf8(text);
  syslog(error ? LOG_ERR : LOG_INFO, "%s", utf8.c_str());
}

std::string VServiceManager::UnitDirectory() {
  const char* env = std::getenv("DKSRV_UNIT_DIR");
  std::string dir = (env && *env) ? env : "/etc/systemd/system";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string VServiceManager::UnitPath(const std::string& serviceName) {
  return UnitDirectory() + UnitFileName(serviceName);
}

bool VServiceManager::UnitExists(const std::string& name) {
  std::string file = UnitFileName(name);
  if (file.find('/') != std::string::npos || file == ".service") return false;
  for (const std::string& dir :
       {UnitDirectory(), std::string("/etc/systemd/system/"), std::string("/run/systemd/system/"),
        std::string("/lib/systemd/system/"), std::string("/usr/lib/systemd/system/")}) {
    if (VPaths::Exists(dir + file)) return true;
  }
  return false;
}

bool VServiceManager::WriteUnit(const std::string& serviceName, const std::string& content) {
  std::string path = UnitPath(serviceName);
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = (::fsync(fd) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool VServiceManager::RemoveUnit(const std::string& serviceName) {
  return ::unlink(UnitPath(serviceName).c_str()) == 0;
}

void VServiceManager::ReloadUnits() {
  const char* dir = std::getenv("DKSRV_UNIT_DIR");
  if (dir && *dir) return;                                  // a unit folder of our own: nothing for systemd to load
  if (!VPaths::IsDirectory("/run/systemd/system")) return;  // systemd is not running
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("systemctl", "systemctl", "daemon-reload", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool VServiceManager::CanWritePath(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX || path.back() == '\\' || path.back() == ' ' ||
      path.back() == '\t')
    return false;
  if (path.find("/../") != std::string::npos || (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
    return false;
  for (size_t i = 0; i < path.size();) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // UTF-8 as systemd checks it: a lead byte and its continuation bytes,
    // in the shortest form, no surrogate, nothing past U+10FFFF.
    const size_t length = c < 0x80 ? 1 : c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (length == 0 || i + length > path.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(path[i + k]) & 0xc0) != 0x80) return false;
    const auto next = length > 1 ? static_cast<unsigned char>(path[i + 1]) : 0;
    if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next > 0x9f) || (c == 0xf0 && next < 0x90) ||
        (c == 0xf4 && next > 0x8f))
      return false;
    i += length;
  }
  return true;
}

bool VServiceManager::CanRunProgramAt(const std::string& path) {
  return CanWritePath(path) && path.find_first_of("\"'\\") == std::string::npos;
}

std::string VServiceManager::QuotedPath(const std::string& path, const std::string& prefix) {
  std::string quoted = "\"" + prefix;
  for (char c : path) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

std::string VServiceManager::LiteralPath(const std::string& path) {
  std::string literal;
  for (char c : path) literal += c == '%' ? std::string("%%") : std::string(1, c);
  return literal;
}
