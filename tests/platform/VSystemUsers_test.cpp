// Files handed to another account.
#include "platform/VSystemUsers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

// A tree is given with everything in it; a link in it is changed itself,
// and the file it names, outside the tree, stays as it was. A file in it
// with a name outside refuses the walk, naming it.
TEST(SystemUsers, ATreeIsGivenWithoutFollowingLinksOutOfIt) {
  if (getuid() != 0) GTEST_SKIP() << "changes owners: needs root";
  TempDir dir;
  const VSystemUsers::Account nobody{"nobody", 65534, 65534};
  const std::string outside = dir.File("outside");
  std::filesystem::create_directories(outside + "/inner");
  TempDir::WriteFile(outside + "/inner/file", "root's");
  const std::string tree = dir.File("DOCBASE");
  std::filesystem::create_directories(tree + "/a/b");
  TempDir::WriteFile(tree + "/a/b/stored", "x");
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/a/to-outside").c_str()), 0);
  std::string why;
  ASSERT_TRUE(VSystemUsers::GiveTree(tree, nobody, why)) << why;
  for (const char* entry : {"", "/a", "/a/b", "/a/b/stored", "/a/to-outside"}) {
    uid_t owner = 0;
    ASSERT_TRUE(VSystemUsers::OwnerOf(tree + entry, owner));
    EXPECT_EQ(owner, nobody.uid) << entry;
  }
  for (const char* entry : {"", "/inner", "/inner/file"}) {
    uid_t owner = 1;
    ASSERT_TRUE(VSystemUsers::OwnerOf(outside + entry, owner));
    EXPECT_EQ(owner, 0u) << entry;
  }
  // A link as the top is changed itself.
  const std::string linkedTop = dir.File("linked-top");
  ASSERT_EQ(::symlink(outside.c_str(), linkedTop.c_str()), 0);
  EXPECT_TRUE(VSystemUsers::GiveTree(linkedTop, nobody, why)) << why;
  uid_t owner = 1;
  ASSERT_TRUE(VSystemUsers::OwnerOf(outside, owner));
  EXPECT_EQ(owner, 0u);

  ASSERT_EQ(::link((outside + "/inner/file").c_str(), (tree + "/a/b/second-name").c_str()), 0);
  EXPECT_FALSE(VSystemUsers::GiveTree(tree, nobody, why));
  EXPECT_EQ(errno, EMLINK);
  EXPECT_EQ(why.rfind(tree + "/a/b/second-name: ", 0), 0u) << why;
  ASSERT_TRUE(VSystemUsers::OwnerOf(outside + "/inner/file", owner));
  EXPECT_EQ(owner, 0u);
}

// A folder handed over only when the account owns it already is judged as
// the walk opens it (a link followed to what it names): any other is
// refused, saying why, and nothing is changed.
TEST(SystemUsers, AFolderTheAccountMustOwnAlreadyIsJudgedAsOpened) {
  if (getuid() != 0) GTEST_SKIP() << "changes owners: needs root";
  TempDir dir;
  const VSystemUsers::Account nobody{"nobody", 65534, 65534};
  const std::string roots = dir.File("roots");
  std::filesystem::create_directories(roots);
  TempDir::WriteFile(roots + "/file", "root's");
  const std::string accounts = dir.File("accounts");
  std::filesystem::create_directories(accounts);
  TempDir::WriteFile(accounts + "/stored", "x");
  ASSERT_EQ(::chown(accounts.c_str(), nobody.uid, nobody.gid), 0);
  ASSERT_EQ(::symlink(roots.c_str(), dir.File("link-to-roots").c_str()), 0);
  ASSERT_EQ(::lchown(dir.File("link-to-roots").c_str(), nobody.uid, nobody.gid), 0);
  ASSERT_EQ(::symlink(accounts.c_str(), dir.File("link-to-accounts").c_str()), 0);
  struct Case {
    const char* name;
    int error;  // 0: given
  } cases[] = {
      {"roots", EPERM}, {"missing", ENOENT}, {"link-to-roots", EPERM}, {"roots/file", ENOTDIR},
      {"link-to-accounts", 0}, {"accounts", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    errno = 0;
    EXPECT_EQ(VSystemUsers::GiveTree(dir.File(c.name), nobody, why, true), c.error == 0) << why;
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(why.rfind(dir.File(c.name) + ": ", 0), 0u) << why;
    }
    for (const char* entry : {"roots", "roots/file"}) {
      uid_t owner = 1;
      ASSERT_TRUE(VSystemUsers::OwnerOf(dir.File(entry), owner));
      EXPECT_EQ(owner, 0u) << entry;
    }
  }
  uid_t owner = 0;
  ASSERT_TRUE(VSystemUsers::OwnerOf(accounts + "/stored", owner));
  EXPECT_EQ(owner, nobody.uid);
}

}  // namespace
