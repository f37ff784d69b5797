/*
 * Thin wrappers over POSIX IPv4 TCP calls that turn each failure into a VSocketError code and
 * resume calls cut short by EINTR. Receives may take a monotonic deadline: RecvAll loops over
 * RecvSome, which first takes bytes already queued without waiting and only then polls for the
 * time left. Addresses and ports cross the interface in host byte order and are converted at each
 * system call.
 */
#include "platform/VSocket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/VClock.h"
#include "platform/VSocketError.h"

namespace {

// Each listed EAI code gets its own fixed number, and every unlisted one shares 11003. EAI_SYSTEM
// means the cause is in errno, so it goes through VSocketError instead.
uint32_t FromResolver(int error) {
  switch (error) {
    case EAI_NONAME:
      return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return 11004;
#endif
    case EAI_AGAIN:
      return 11002;
    case EAI_SYSTEM:
      return VSocketError::Last();
    default:
      return 11003;
  }
}

}  // namespace

uint32_t VSocket::Create(int& handle) {
  handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  // The comma expression resets the handle to kInvalid and yields the code for errno.
  return handle < 0 ? (handle = kInvalid, VSocketError::Last()) : 0;
}

uint32_t VSocket::SetNoDelay(int handle) {
  const int on = 1;
  return ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ? VSocketError::Last() : 0;
}

uint32_t VSocket::SetSendTimeout(int handle, uint32_t ms) {
  timeval limit{};
  // Example: 2500 ms becomes 2 s and 500000 us; 0 leaves both fields zero, which SO_SNDTIMEO takes
  // as no limit.
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ? VSocketError::Last() : 0;
}

uint32_t VSocket::Bind(int handle, uint16_t port) {
  const int on = 1;
  ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ? VSocketError::Last() : 0;
}

uint32_t VSocket::Listen(int handle, int backlog) {
  return ::listen(handle, backlog) != 0 ? VSocketError::Last() : 0;
}

int32_t VSocket::MsOfSeconds(int32_t seconds) {
  // The product is taken in 64 bits so it cannot overflow: 3 s gives 3000, 3000000 s is cut to
  // INT32_MAX, and any negative gives -1 (no limit).
  return seconds < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(int64_t{seconds} * 1000, INT32_MAX));
}

uint32_t VSocket::Wait(int handle, bool readable, bool writable, bool exceptional, int32_t seconds, int32_t& ready) {
  return WaitMs(handle, readable, writable, exceptional, MsOfSeconds(seconds), ready);
}

uint32_t VSocket::WaitMs(int handle, bool readable, bool writable, bool exceptional, int32_t ms, int32_t& ready) {
  ready = 0;
  pollfd entry{};
  entry.fd = handle;
  entry.events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0) | (exceptional ? POLLPRI : 0));
  const int timeout = ms < 0 ? -1 : ms;
  int rc;
  do {
    rc = ::poll(&entry, 1, timeout);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return VSocketError::Last();
  // A closed or failed socket counts as ready: the next call on it reports why.
  ready = rc > 0 ? 1 : 0;
  return 0;
}

uint32_t VSocket::Accept(int listening, int& client, VSocketAddress& peer) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  do {
    client = ::accept4(listening, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  if (client < 0) {
    client = kInvalid;
    return VSocketError::Last();
  }
  peer.address = ntohl(address.sin_addr.s_addr);
  peer.port = ntohs(address.sin_port);
  return 0;
}

uint32_t VSocket::Resolve(const std::string& host, uint32_t& address) {
  in_addr dotted{};
  // A dotted address is taken as it is, with no name lookup.
  if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
    address = ntohl(dotted.s_addr);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // A success that yields no entry is reported as 11001, the same code as EAI_NONAME.
  if (rc != 0 || found == nullptr) return rc != 0 ? FromResolver(rc) : 11001;
  // Only the first entry is used; the hints restrict results to IPv4, so its address is a
  // sockaddr_in.
  address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return 0;
}

uint32_t VSocket::Connect(int handle, uint32_t address, uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(address);
  target.sin_port = htons(port);
  int rc;
  do {
    rc = ::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (rc != 0 && errno == EINTR);
  return rc != 0 ? VSocketError::Last() : 0;
}

uint32_t VSocket::SendAll(int handle, const void* data, uint32_t length, uint32_t& sent) {
  sent = 0;
  const char* bytes = static_cast<const char*>(data);
  while (sent < length) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE, which is reported as 10054, instead of raising
    // SIGPIPE.
    const ssize_t n = ::send(handle, bytes + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The send timeout ran out with the peer reading nothing.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return VSocketError::FromErrno(ETIMEDOUT);
      return VSocketError::Last();
    }
    // A send that moves zero bytes ends the loop with result 0, so a `sent` below `length` is the
    // caller's only sign of it.
    if (n == 0) break;
    sent += static_cast<uint32_t>(n);
  }
  return 0;
}

const int VSocket::kMaxBacklog = SOMAXCONN;

uint32_t VSocket::RecvAll(int handle, void* buffer, uint32_t length, uint32_t& received, uint64_t deadlineMs) {
  received = 0;
  char* bytes = static_cast<char*>(buffer);
  while (received < length) {
    uint32_t got = 0;
    if (uint32_t rc = RecvSome(handle, bytes + received, length - received, got, deadlineMs)) return rc;
    // A peer that closed ends the loop with result 0 and `received` short of `length`.
    if (got == 0) break;
    received += got;
  }
  return 0;
}

uint32_t VSocket::RecvSome(int handle, void* buffer, uint32_t length, uint32_t& received, uint64_t deadlineMs) {
  received = 0;
  // A zero length returns at once, so a `received` of 0 here does not mean the peer closed.
  if (length == 0) return 0;
  for (;;) {
    if (deadlineMs != 0) {
      // Bytes that have arrived are taken without a wait (a poll is a
      // system call of its own); the deadline is for the bytes to come.
      const ssize_t ready = ::recv(handle, buffer, length, MSG_DONTWAIT);
      if (ready >= 0) {
        received = static_cast<uint32_t>(ready);
        return 0;
      }
      if (errno == EINTR) continue;
      // Only "nothing queued" goes on to the wait; any other receive error is returned.
      if (errno != EAGAIN && errno != EWOULDBLOCK) return VSocketError::Last();
      const uint64_t now = VClock::MonotonicMs();
      pollfd entry{};
      entry.fd = handle;
      entry.events = POLLIN;
      // A deadline already past skips poll and counts as a timeout, and a wait is cut to INT32_MAX
      // ms. Example: with a deadline of 5000 and now at 4200, poll waits up to 800 ms.
      const int rc =
          now >= deadlineMs ? 0 : ::poll(&entry, 1, static_cast<int>(std::min<uint64_t>(deadlineMs - now, INT32_MAX)));
      // An interrupted poll restarts the loop, which retries the non-blocking receive and
      // recomputes the time left.
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return VSocketError::Last();
      if (rc == 0) return VSocketError::FromErrno(ETIMEDOUT);
    }
    // After poll reported data, or when there is no deadline, this blocking receive returns what
    // has arrived; 0 means the peer closed.
    const ssize_t n = ::recv(handle, buffer, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return VSocketError::Last();
    }
    received = static_cast<uint32_t>(n);
    return 0;
  }
}

void VSocket::Shutdown(int handle) {
  ::shutdown(handle, SHUT_RDWR);
}

uint32_t VSocket::Close(int handle) {
  // close() releases the handle even when it reports EINTR, so it is never retried.
  return ::close(handle) != 0 && errno != EINTR ? VSocketError::Last() : 0;
}

uint32_t VSocket::LocalPort(int handle, uint16_t& port) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size) != 0) return VSocketError::Last();
  port = ntohs(address.sin_port);
  return 0;
}

std::string VSocket::Format(const VSocketAddress& peer) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", (peer.address >> 24) & 0xFF, (peer.address >> 16) & 0xFF,
                (peer.address >> 8) & 0xFF, peer.address & 0xFF, static_cast<unsigned>(peer.port));
  return text;
}
