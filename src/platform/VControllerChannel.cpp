#include "platform/VControllerChannel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/VPaths.h"

std::string VControllerChannel::Flatten(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
  }
  return out;
}

std::string VControllerChannel::SocketPath() {
  return VPaths::PipeDirectory() + "DokaraController";
}

void VControllerChannel::Send(const std::string& text) {
  std::string path = SocketPath();
  struct sockaddr_un addr;
  if (path.size() >= sizeof addr.sun_path) return;
  // Most servers run without a controller: skip the socket when there is no
  // listener's file at all.
  if (access(path.c_str(), F_OK) != 0) return;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  std::string line = Flatten(text);
  (void)::sendto(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&addr),
                 sizeof addr);
  ::close(fd);
}
