#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/VClock.h"
#include "platform/VSocket.h"
#include "platform/VSocketError.h"

namespace {

// A connected pair of stream sockets, closed at the end.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void Write(const std::string& bytes) { ASSERT_EQ(::write(fd[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void CloseWriter() {
    ::close(fd[1]);
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};
};

}  // namespace

// A receive with a deadline takes what has arrived without waiting, even
// once the deadline has passed; it times out only for bytes still to come,
// and ends short when the peer closed.
TEST(VSocketTest, AReceiveWithADeadlineTakesWhatHasArrivedAndWaitsOnlyForTheRest) {
  struct Case {
    const char* name;
    std::string sent;
    bool closed;
    uint64_t deadline;  // 1: long past; otherwise milliseconds from now
    uint32_t code;
    uint32_t received;
  };
  const uint32_t timeout = VSocketError::FromErrno(ETIMEDOUT);
  const Case cases[] = {
      {"all there, the deadline past", "12345678", false, 1, 0, 8},
      {"all there, no deadline", "12345678", false, 0, 0, 8},
      {"nothing there, the deadline past", "", false, 1, timeout, 0},
      {"half there, the rest never comes", "1234", false, 50, timeout, 4},
      {"half there, then the peer closed", "1234", true, 1, 0, 4},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Pair pair;
    pair.Write(test.sent);
    if (test.closed) pair.CloseWriter();
    char buffer[8] = {};
    uint32_t received = 99;
    const uint64_t deadline = test.deadline > 1 ? VClock::MonotonicMs() + test.deadline : test.deadline;
    EXPECT_EQ(VSocket::RecvAll(pair.fd[0], buffer, sizeof buffer, received, deadline), test.code);
    EXPECT_EQ(received, test.received);
    EXPECT_EQ(std::string(buffer, received), test.sent.substr(0, received));
  }
}
