#include "platform/VLocalPipe.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/VPaths.h"
#include "platform/VSocket.h"
#include "platform/VSocketError.h"

namespace {

std::mutex g_listenersMutex;
std::map<std::string, int> g_listeners;  // guarded by g_listenersMutex; path -> listening socket
// Paths whose listening was stopped: an AcceptOne that comes after the stop
// must not listen again (a dispatcher told to stop between two accepts would
// otherwise wait for a client for ever); Listen starts them again.
std::set<std::string> g_stopped;  // guarded by g_listenersMutex

uint32_t MakeAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return VSocketError::FromErrno(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return 0;
}

uint32_t MakeDirectory(const std::string& directory) {
  std::string partial;
  for (std::string::size_type at = 0; at != std::string::npos;) {
    const std::string::size_type next = directory.find('/', at + 1);
    partial = directory.substr(0, next);
    if (!partial.empty()) {
      if (::mkdir(partial.c_str(), 0755) == 0) {
        // Every local user reaches the pipe, whatever the process's umask.
        ::chmod(partial.c_str(), 0755);
      } else if (errno != EEXIST) {
        return VSocketError::Last();
      }
    }
    at = next;
  }
  return 0;
}

uint32_t StartListening(const std::string& path, int& listening) {
  listening = VLocalPipe::kInvalid;
  const std::string directory = path.substr(0, path.rfind('/'));
  if (uint32_t rc = MakeDirectory(directory)) return rc;
  sockaddr_un address;
  if (uint32_t rc = MakeAddress(path, address)) return rc;
  const int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return VSocketError::Last();
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE) {
      const uint32_t rc = VSocketError::Last();
      ::close(handle);
      return rc;
    }
    // A socket file is there: another live server keeps it, or an ended one left it.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    struct stat info {};
    if (alive || ::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
      ::close(handle);
      return VSocketError::FromErrno(EADDRINUSE);
    }
    ::unlink(path.c_str());
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const uint32_t rc = VSocketError::Last();
      ::close(handle);
      return rc;
    }
  }
  // Every local user may connect, as every user could open the pipe; the login
  // that follows decides what the client may do.
  ::chmod(path.c_str(), 0666);
  if (::listen(handle, SOMAXCONN) != 0) {
    const uint32_t rc = VSocketError::Last();
    ::close(handle);
    ::unlink(path.c_str());
    return rc;
  }
  listening = handle;
  return 0;
}

}  // namespace

std::string VLocalPipe::PathForName(const std::string& name) {
  const std::string::size_type cut = name.find_last_of("\\/");
  std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  if (last == "." || last == "..") last.clear();
  return VPaths::PipeDirectory() + last;
}

namespace {
// The listener of `path`, started when this process has none yet; after
// StopListening only when `restart` says so.
uint32_t ListenerFor(const std::string& path, int& listening, bool restart) {
  if (path.back() == '/') return VSocketError::FromErrno(EINVAL);
  std::scoped_lock lock(g_listenersMutex);
  if (restart) {
    g_stopped.erase(path);
  } else if (g_stopped.count(path) != 0) {
    return VSocketError::FromErrno(EINVAL);
  }
  auto found = g_listeners.find(path);
  if (found != g_listeners.end()) {
    listening = found->second;
    return 0;
  }
  if (uint32_t rc = StartListening(path, listening)) return rc;
  g_listeners.emplace(path, listening);
  return 0;
}
}  // namespace

uint32_t VLocalPipe::Listen(const std::string& name) {
  int listening;
  return ListenerFor(PathForName(name), listening, true);
}

uint32_t VLocalPipe::AcceptOne(const std::string& name, int& handle) {
  handle = kInvalid;
  int listening;
  if (uint32_t rc = ListenerFor(PathForName(name), listening, false)) return rc;
  int client;
  do {
    client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  if (client < 0) return VSocketError::Last();
  handle = client;
  return 0;
}

void VLocalPipe::StopListening(const std::string& name) {
  const std::string path = PathForName(name);
  std::scoped_lock lock(g_listenersMutex);
  g_stopped.insert(path);
  auto found = g_listeners.find(path);
  if (found == g_listeners.end()) return;
  ::unlink(path.c_str());
  // shutdown wakes a thread blocked in accept on this socket; the descriptor is
  // kept open so that such a thread never touches a reused number.
  ::shutdown(found->second, SHUT_RDWR);
  g_listeners.erase(found);
}

uint32_t VLocalPipe::Connect(const std::string& name, uint32_t timeoutMs, int& handle) {
  handle = kInvalid;
  sockaddr_un address;
  if (uint32_t rc = MakeAddress(PathForName(name), address)) return rc;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int candidate = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (candidate < 0) return VSocketError::Last();
    if (::connect(candidate, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      handle = candidate;
      return 0;
    }
    const int error = errno;
    ::close(candidate);
    // No server listens yet, or its queue is full: wait for it as for a free instance.
    const bool retry = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
    if (!retry || std::chrono::steady_clock::now() >= deadline) return VSocketError::FromErrno(error);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

uint32_t VLocalPipe::PeerUserName(int handle, std::string& name, bool& known) {
  known = false;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(handle, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return VSocketError::Last();
  long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(credentials.uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) {
    name = result->pw_name;
    known = true;
  }
  return 0;
}

uint32_t VLocalPipe::Write(int handle, const void* data, uint32_t length, uint32_t& written) {
  // A local pipe is a stream socket: the socket's loop serves it.
  return VSocket::SendAll(handle, data, length, written);
}

uint32_t VLocalPipe::Read(int handle, void* buffer, uint32_t length, uint32_t& got) {
  got = 0;
  ssize_t n;
  do {
    n = ::recv(handle, buffer, length, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return VSocketError::Last();
  got = static_cast<uint32_t>(n);
  return 0;
}

uint32_t VLocalPipe::ReadAll(int handle, void* buffer, uint32_t length, uint32_t& got, uint64_t deadlineMs) {
  return VSocket::RecvAll(handle, buffer, length, got, deadlineMs);
}

uint32_t VLocalPipe::Available(int handle, int32_t& bytes) {
  int count = 0;
  if (::ioctl(handle, FIONREAD, &count) != 0) return VSocketError::Last();
  bytes = count;
  return 0;
}

uint32_t VLocalPipe::Disconnect(int handle) {
  return ::shutdown(handle, SHUT_RDWR) != 0 && errno != ENOTCONN ? VSocketError::Last() : 0;
}

uint32_t VLocalPipe::Close(int handle) {
  return VSocket::Close(handle);
}
