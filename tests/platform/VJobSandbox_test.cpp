// What a job sees of the host once its helper has a root of its own: its
// /proc lists itself alone, a file outside the shared folders has no name,
// its folder is reached inside the root, an abort ends it by its signal,
// and the keeper of its namespace ends with the helper. Where the kernel
// refuses the namespaces (here: a helper that already runs a second
// thread), the helper goes on as before and says what stays visible.
//
// Entering changes a process for good, so each helper here is a child of
// the test, which reports what its jobs found on a pipe.
#include "platform/VJobSandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

// Runs `helper` in a child of the test; what it wrote to its pipe.
std::string InAHelper(const std::function<std::string()>& helper) {
  int said[2];
  if (::pipe2(said, O_CLOEXEC) != 0) return "pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(said[0]);
    const std::string report = helper();
    (void)!::write(said[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(said[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = ::read(said[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    report.append(buffer, static_cast<size_t>(got));
  }
  ::close(said[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return report;
}

// A job forked by the helper: its exit code, or 1000 + the signal that
// ended it.
int JobEnding(const std::function<int()>& job) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(job());
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

int ProcessesListed() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  int processes = 0;
  while (const dirent* entry = ::readdir(proc))
    if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ++processes;
  ::closedir(proc);
  return processes;
}

struct JobSandbox : ::testing::Test {
  JobSandbox() {
    std::filesystem::create_directories(dir.File("work/job"));
    TempDir::WriteFile(dir.File("secret"), std::string(4321, 's'));
    TempDir::WriteFile(dir.File("work/job/mine"), "mine");
  }
  TempDir dir{"dksrv-sandbox"};
};

TEST_F(JobSandbox, AJobSeesItselfAloneAndNothingOutsideItsFolders) {
  // Orphans come to the test: the keeper, once its helper has ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string work = dir.File("work");
  const std::string job = dir.File("work/job");
  const std::string secret = dir.File("secret");
  const std::string report = InAHelper([&] {
    VJobSandbox::Share(work, ::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int folder = ::open(job.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string partial, error;
    if (!VJobSandbox::Enter(partial, error)) return "error " + error;
    if (!VJobSandbox::Entered()) return "refused " + partial;
    std::string found = "entered";
    const pid_t helper = VJobSandbox::HelperSeenFromJob(::getpid());
    found += " sees=" + std::to_string(JobEnding([&] {
               struct stat info {};
               if (::getppid() != helper) return 10;
               if (!VJobSandbox::ReachFolder(job, folder)) return 11;
               if (::fstatat(folder, "mine", &info, 0) != 0) return 12;
               if (ProcessesListed() != 1) return 13;
               if (::stat(secret.c_str(), &info) == 0 || errno != ENOENT) return 14;
               if (::openat(folder, "../../secret", O_PATH | O_CLOEXEC) >= 0) return 15;
               return 0;
             }));
    found += " abort=" + std::to_string(JobEnding([] {
               std::abort();
               return 0;
             }));
    found +=
        " wrong-folder=" + std::to_string(JobEnding([&] { return VJobSandbox::ReachFolder(work, folder) ? 1 : 0; }));
    return found;
  });
  if (report.rfind("refused ", 0) == 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    GTEST_SKIP() << "the kernel refused the namespaces: " << report;
  }
  EXPECT_EQ(report, "entered sees=0 abort=" + std::to_string(1000 + SIGABRT) + " wrong-folder=0");
  // Nothing of the helper's outlives it.
  EXPECT_TRUE(WaitFor([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Clears `capability` from this process's effective and permitted sets.
bool GiveUp(int capability) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, held) != 0) return false;
  const uint32_t bit = 1u << (capability % 32);
  held[capability / 32].effective &= ~bit;
  held[capability / 32].permitted &= ~bit;
  return ::syscall(SYS_capset, &header, held) == 0;
}

// A file the helper loads once it is in (a plug-in, the engine) is bound
// read-only inside the root at the name Inside gives its descriptor's
// name: the same file, readable by the helper and seen (never written) by
// its jobs; a file beside it that was not shared has no name there. Shared
// by root, whose mount of it is cloned, and by a process that may clone no
// mount, which finds the file again by its path.
TEST_F(JobSandbox, ASharedFileIsTheSameFileReadOnlyInsideTheRoot) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string work = dir.File("work");
  const std::string plugin = dir.File("plugin.so");
  TempDir::WriteFile(plugin, "library bytes");
  const std::string secret = dir.File("secret");
  for (const bool cloned : {true, false}) {
    SCOPED_TRACE(cloned ? "cloned" : "found again by its path");
    if (cloned && ::geteuid() != 0) continue;
    const std::string report = InAHelper([&] {
      if (!cloned && !GiveUp(CAP_SYS_ADMIN)) return std::string("capset");
      VJobSandbox::Share(work, ::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      const int fd = ::open(plugin.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      const std::string name = "/proc/self/fd/" + std::to_string(fd);
      VJobSandbox::ShareFile(plugin, fd);
      if (VJobSandbox::Inside(name) != name) return "named before: " + VJobSandbox::Inside(name);
      std::string partial, error;
      if (!VJobSandbox::Enter(partial, error)) return "error " + error;
      if (!VJobSandbox::Entered()) return "refused " + partial;
      const std::string inside = VJobSandbox::Inside(name);
      std::string found = "at=" + inside;
      struct stat there {
      }, given{};
      found += " same=" + std::to_string(::stat(inside.c_str(), &there) == 0 && ::fstat(fd, &given) == 0 &&
                                         there.st_dev == given.st_dev && there.st_ino == given.st_ino);
      char bytes[64] = {};
      const int read = ::open(inside.c_str(), O_RDONLY | O_CLOEXEC);
      found += " read=" + std::string(bytes, read >= 0 ? std::max<ssize_t>(::read(read, bytes, sizeof bytes), 0) : 0);
      if (read >= 0) ::close(read);
      const int written = ::open(inside.c_str(), O_WRONLY | O_CLOEXEC);
      found += " written=" + std::to_string(written >= 0 ? 0 : errno);
      found += " job=" + std::to_string(JobEnding([&] {
                 struct stat info {};
                 if (::stat(inside.c_str(), &info) != 0) return 1;
                 if (::open(inside.c_str(), O_WRONLY | O_CLOEXEC) >= 0 || errno != EROFS) return 2;
                 if (::stat(plugin.c_str(), &info) == 0 || ::stat(secret.c_str(), &info) == 0) return 3;
                 return 0;
               }));
      return found;
    });
    if (report.rfind("refused ", 0) == 0) {
      ::prctl(PR_SET_CHILD_SUBREAPER, 0);
      GTEST_SKIP() << "the kernel refused the namespaces: " << report;
    }
    EXPECT_EQ(report, std::string("at=") + VJobSandbox::kFiles + "/1 same=1 read=library bytes written=" +
                          std::to_string(EROFS) + " job=0");
  }
  EXPECT_TRUE(WaitFor([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Refused: a helper that already runs a second thread (it may make no
// user namespace, though a child of it could) and a folder named by no
// absolute path (its jobs would not find it inside). A file it shared
// keeps its descriptor's name.
TEST_F(JobSandbox, AHelperTheKernelRefusesGoesOnAsBeforeAndSaysWhatStaysVisible) {
  const std::string work = dir.File("work");
  const std::string secret = dir.File("secret");
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "a second thread" : "a relative path");
    const std::string report = InAHelper([&] {
      const int fd = ::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      VJobSandbox::Share(threaded ? work : std::filesystem::relative(work).string(), fd);
      const int file = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
      const std::string name = "/proc/self/fd/" + std::to_string(file);
      VJobSandbox::ShareFile(secret, file);
      if (threaded) std::thread([] { ::pause(); }).detach();
      std::string partial, error;
      if (!VJobSandbox::Enter(partial, error)) return "error " + error;
      if (VJobSandbox::Entered()) return std::string("entered");
      // Loaded as before, through the descriptor.
      if (VJobSandbox::Inside(name) != name) return "renamed " + VJobSandbox::Inside(name);
      const pid_t helper = VJobSandbox::HelperSeenFromJob(::getpid());
      return partial + " sees=" + std::to_string(JobEnding([&] {
               struct stat info {};
               return ::getppid() == helper && ::stat(secret.c_str(), &info) == 0 ? 0 : 1;
             }));
    });
    EXPECT_EQ(report.rfind(VJobSandbox::kShared, 0), 0u) << report;
    EXPECT_NE(report.find(" sees=0"), std::string::npos) << report;
  }
}

}  // namespace
