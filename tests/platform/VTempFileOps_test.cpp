// The temporary folders' removal, with what a job of the extraction helper
// may leave in its folder: folders deeper than a path can name, a folder
// made without its owner's rights (which root may enter all the same, so
// the removal runs as the folder's own unprivileged owner too), a link to a
// file outside (which stays).
#include "platform/VTempFileOps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace fs = std::filesystem;

TEST(TempFileOps, RemoveTreeTakesWhatAJobLeavesAndFollowsNoLink) {
  TempDir dir;
  const std::string top = VTempFileOps::MakePrivateFolder();
  ASSERT_FALSE(top.empty());
  const std::string outside = dir.File("outside.txt");
  TempDir::WriteFile(outside, "the server's");
  // Folders within folders, made through descriptors as a job makes them,
  // far deeper than PATH_MAX; the deepest holds a file.
  const std::string name(200, 'd');
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (size_t depth = 0; depth * name.size() < 2 * PATH_MAX; ++depth) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(inner, 0);
    fd = inner;
  }
  const int file = openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);
  ASSERT_EQ(mkdir((top + "/closed").c_str(), 0700), 0);
  TempDir::WriteFile(top + "/closed/inside.txt", "x");
  ASSERT_EQ(chmod((top + "/closed").c_str(), 0), 0);
  fs::create_symlink(outside, top + "/link");
  fs::create_directory_symlink(dir.Path(), top + "/folder-link");

  // Removed by its owner: a server that runs as the account of its helper.
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() == 0 && nobody != nullptr) {
    const std::string owner = std::to_string(nobody->pw_uid) + ":" + std::to_string(nobody->pw_gid);
    ASSERT_EQ(std::system(("chown -hR " + owner + " " + top).c_str()), 0);
    const pid_t child = fork();
    if (child == 0) {
      const bool removed = setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0 && VTempFileOps::RemoveTree(top);
      _exit(removed ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    EXPECT_TRUE(VTempFileOps::RemoveTree(top));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_EQ(TempDir::ReadFile(outside), "the server's");
  EXPECT_TRUE(VTempFileOps::RemoveTree(top)) << "already gone";
}
