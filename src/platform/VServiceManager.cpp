#include "platform/VServiceManager.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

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
