// Files handed to another account.
#include "platform/VSystemUsers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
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


// Owner, group and permission bits of `path` (not following a final link).
std::string StatusText(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + std::to_string(st.st_mode & 07777);
}

// A name in the settings leads root nowhere its folder does not hold: a
// ".." part, and a link on the way that another account made, are refused
// wherever they stand; a folder of root's link, made by root in a folder
// only root may change, is root's own choice of place.
TEST(SystemUsers, OpenBeneathLeavesItsFolderNeitherByDotDotNorByAnotherAccountsLink) {
  if (getuid() != 0) GTEST_SKIP() << "makes links of another account's: needs root";
  TempDir dir;
  namespace fs = std::filesystem;
  const std::string top = dir.File("server");
  const std::string outside = dir.File("root-only");
  fs::create_directories(top + "/sub/deeper");
  fs::create_directories(outside);
  TempDir::WriteFile(outside + "/x", "root's");
  TempDir::WriteFile(top + "/sub/deeper/x", "inside");
  ASSERT_EQ(::symlink(outside.c_str(), (top + "/accounts").c_str()), 0);
  ASSERT_EQ(::lchown((top + "/accounts").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (top + "/roots").c_str()), 0);
  ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
  struct Case {
    const char* relative;
    int error;         // 0: opened
    const char* stop;  // the part named when refused
  } cases[] = {
      {"sub/deeper/x", 0, nullptr},
      {"./sub//deeper/x", 0, nullptr},
      {"", 0, nullptr},
      {"../root-only/x", EXDEV, ".."},
      {"sub/../../root-only/x", EXDEV, ".."},
      {"sub/deeper/..", EXDEV, ".."},
      {"accounts/x", ELOOP, "accounts"},
      {"sub/nothing/x", ENOENT, "sub/nothing"},
      {"sub/deeper/x/y", ENOTDIR, "sub/deeper/x"},
      {"roots/x", 0, nullptr},
  };
  const int folder = ::open(top.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    std::string stop;
    errno = 0;
    const int fd = VSystemUsers::OpenBeneath(folder, c.relative, &stop);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << std::strerror(errno);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
      EXPECT_EQ(stop, c.stop);
    }
    if (fd >= 0) ::close(fd);
  }
  // The last part is opened itself: a link as the link.
  const int link = VSystemUsers::OpenBeneath(folder, "accounts");
  ASSERT_GE(link, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(link, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ::close(link);
  // Root's link in a folder another account may write is no longer root's
  // choice alone.
  ASSERT_EQ(::chmod(top.c_str(), 0775), 0);
  ASSERT_EQ(::chown(top.c_str(), 0, 65534), 0);
  std::string stop;
  EXPECT_EQ(VSystemUsers::OpenBeneath(folder, "roots/x", &stop), -1);
  EXPECT_EQ(errno, ELOOP);
  // By path: the part refused is named in full.
  EXPECT_EQ(VSystemUsers::OpenBeneath(top, top + "/accounts/x", &stop), -1);
  EXPECT_EQ(stop, top + "/accounts");
  EXPECT_EQ(VSystemUsers::OpenBeneath(top, outside + "/x", &stop), -1);
  EXPECT_EQ(errno, EXDEV);
  ::close(folder);
  // Made part by part, never through the account's link.
  const int made = VSystemUsers::MakeBeneath(top, top + "/sub/new/newer", &stop);
  EXPECT_GE(made, 0);
  if (made >= 0) ::close(made);
  EXPECT_TRUE(fs::is_directory(top + "/sub/new/newer"));
  EXPECT_EQ(VSystemUsers::MakeBeneath(top, top + "/accounts/new", &stop), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(stop, top + "/accounts");
  EXPECT_FALSE(fs::exists(outside + "/new"));
}

// Owner and mode are changed on the entry the descriptor holds, whatever
// its name leads to by then; a link is never changed through.
TEST(SystemUsers, OwnerAndModeAreSetThroughTheDescriptorNotTheName) {
  if (getuid() != 0) GTEST_SKIP() << "changes owners: needs root";
  TempDir dir;
  const std::string file = dir.File("program");
  const std::string other = dir.File("root-only");
  TempDir::WriteFile(file, "x");
  TempDir::WriteFile(other, "secret");
  ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
  const int fd = ::open(file.c_str(), O_PATH | O_NOFOLLOW);
  ASSERT_GE(fd, 0);
  // The name now leads to another file.
  ASSERT_EQ(::rename(file.c_str(), dir.File("moved").c_str()), 0);
  ASSERT_EQ(::symlink(other.c_str(), file.c_str()), 0);
  EXPECT_TRUE(VSystemUsers::SetOwnerAndMode(fd, 0, 65534, 0640));
  ::close(fd);
  EXPECT_EQ(StatusText(dir.File("moved")), "0:65534 " + std::to_string(0640));
  EXPECT_EQ(StatusText(other), "0:0 " + std::to_string(0600));
  const int link = ::open(file.c_str(), O_PATH | O_NOFOLLOW);
  ASSERT_GE(link, 0);
  EXPECT_FALSE(VSystemUsers::SetOwnerAndMode(link, 0, 65534, 0640));
  EXPECT_EQ(errno, ELOOP);
  ::close(link);
  EXPECT_EQ(StatusText(other), "0:0 " + std::to_string(0600));
}

// The walk lists through no link: a folder swapped for a link to a folder
// of root's, at every step while walks run, leads none of them there.
TEST(SystemUsers, AWalkNeverEntersALinkEvenOneSwappedInWhileItRuns) {
  TempDir dir;
  namespace fs = std::filesystem;
  const std::string top = dir.File("server");
  const std::string outside = dir.File("root-only");
  fs::create_directories(top + "/SQL/deep");
  fs::create_directories(outside + "/inner");
  TempDir::WriteFile(outside + "/inner/secret", "s");
  TempDir::WriteFile(top + "/SQL/deep/a.sql", "a");
  const int folder = ::open(top.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    const std::string name = top + "/FREngine";
    for (;;) {
      ::mkdir(name.c_str(), 0755);
      ::rmdir(name.c_str());
      ::symlink(outside.c_str(), name.c_str());
      ::unlink(name.c_str());
    }
  }
  std::set<std::string> seen;
  for (int round = 0; round < 2000; ++round)
    VSystemUsers::WalkBeneath(folder, top, [&](int, const std::string& path, const struct stat&) {
      seen.insert(path);
      return true;
    });
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  ::close(folder);
  EXPECT_TRUE(seen.count(top + "/SQL/deep/a.sql"));
  for (const std::string& path : seen) EXPECT_EQ(path.find("inner"), std::string::npos) << path;
}

// A descriptor open for writing, or a shared writable mapping left after
// its descriptor closed, is found; one open for reading is not.
TEST(SystemUsers, AProcessThatMayWriteAFileIsFound) {
  TempDir dir;
  const std::string file = dir.File("dkextract");
  const std::string other = dir.File("other");
  TempDir::WriteFile(file, std::string(4096, 'x'));
  TempDir::WriteFile(other, "y");
  struct Case {
    const char* name;
    int flags;
    bool map;
    bool found;
  } cases[] = {
      {"open for reading", O_RDONLY, false, false},
      {"open for writing", O_WRONLY, false, true},
      {"open for reading and writing", O_RDWR, false, true},
      {"mapped shared and writable, closed", O_RDWR, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      const int fd = ::open(file.c_str(), c.flags);
      if (c.map) {
        if (::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) == MAP_FAILED) _exit(1);
        ::close(fd);
      }
      (void)!::write(ready[1], "r", 1);
      ::pause();
      _exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::string path;
    pid_t pid = 0;
    EXPECT_EQ(VSystemUsers::FindWriter({other, file}, path, pid), c.found);
    if (c.found) {
      EXPECT_EQ(path, file);
      EXPECT_EQ(pid, holder);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
}

}  // namespace
