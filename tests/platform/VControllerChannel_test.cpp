/*
 * Checks that Flatten turns line breaks and tabs into spaces and halves runs of spaces in a single
 * pass, and that Send delivers a flattened line as one datagram to the Unix socket bound at
 * SocketPath, doing nothing while none is bound.
 */
#include "platform/VControllerChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/VPaths.h"
#include "support/TempDir.h"

namespace {

TEST(VControllerChannel, LinesAreFlattenedInOnePass) {
  EXPECT_EQ(VControllerChannel::Flatten("a\r\nb   c"), "a b  c");
  EXPECT_EQ(VControllerChannel::Flatten("x\ty"), "x y");
  // Four spaces give two and three give two, so each pair is joined once and the result is not
  // flattened again.
  EXPECT_EQ(VControllerChannel::Flatten("    "), "  ");
}

TEST(VControllerChannel, EachLineIsOneDatagramWhenAControllerListens) {
  TempDir dir;
  // SocketPath is built under this folder, as the check below confirms.
  setenv("DKSRV_PIPE_DIR", dir.Path().c_str(), 1);
  // Nothing listens yet: sending is a silent no-op.
  VControllerChannel::Send("nobody");

  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = VControllerChannel::SocketPath();
  ASSERT_EQ(path, dir.Path() + "/DokaraController");
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  VControllerChannel::Send("Сервер\r\nзапущен");
  char buf[256];
  // MSG_DONTWAIT makes a missing datagram fail the check instead of blocking the test.
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "Сервер запущен");
  close(fd);
  // Cleared so later tests do not pick up this temporary folder.
  unsetenv("DKSRV_PIPE_DIR");
}

}  // namespace
