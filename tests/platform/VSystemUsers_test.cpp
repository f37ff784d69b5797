// Files handed to another account.
#include "platform/VSystemUsers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/TempDir.h"

namespace {

// A file with a second name elsewhere (a link the account could have made
// to a file of the system's) is not handed over under the name it has here.
TEST(SystemUsers, AFileWithAnotherNameIsNotGivenAway) {
  if (getuid() != 0) GTEST_SKIP() << "changes owners: needs root";
  TempDir dir;
  const VSystemUsers::Account nobody{"nobody", 65534, 65534};
  const std::string system = dir.File("system-file");
  const std::string data = dir.File("main.slg");
  TempDir::WriteFile(system, "root's");
  ASSERT_EQ(::link(system.c_str(), data.c_str()), 0);
  errno = 0;
  EXPECT_FALSE(VSystemUsers::GiveEntry(data, nobody));
  EXPECT_EQ(errno, EMLINK);
  uid_t owner = 1;
  ASSERT_TRUE(VSystemUsers::OwnerOf(system, owner));
  EXPECT_EQ(owner, 0u);
  // With one name it is given; a link is changed itself.
  ASSERT_EQ(::unlink(data.c_str()), 0);
  TempDir::WriteFile(data, "");
  ASSERT_EQ(::symlink(system.c_str(), dir.File("link").c_str()), 0);
  EXPECT_TRUE(VSystemUsers::GiveEntry(data, nobody));
  EXPECT_TRUE(VSystemUsers::GiveEntry(dir.File("link"), nobody));
  ASSERT_TRUE(VSystemUsers::OwnerOf(data, owner));
  EXPECT_EQ(owner, nobody.uid);
  ASSERT_TRUE(VSystemUsers::OwnerOf(system, owner));
  EXPECT_EQ(owner, 0u);
}

}  // namespace
