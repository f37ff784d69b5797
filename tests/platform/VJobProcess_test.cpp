// A job's writes are counted before they happen, in the blocks they may
// take of a disk: the job may write what its count allows to the block,
// the call that would pass it is refused and the job ended, and however
// many of its threads write at once, and wherever they write (a byte into
// each block), what they wrote and what it takes on disk stay within the
// bound. Counted jobs open no file for both reading and writing, and
// writev, whose lengths the count cannot trust, is refused. The helper's
// time for a job's calls is the job's: a job that floods its helper with
// calls is ended once the two together reach its processor limit. The
// job's filter layer refuses what would pass its limits or change other
// files (a mapping that grows down, times, owner and mode, O_PATH) and
// lets it list folders. A helper may count through one layer of its own,
// installed once, whose listener serves each of its jobs in turn.
#include "platform/VJobProcess.h"
#include "platform/VSyscallFilter.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <linux/seccomp.h>
#include <linux/filter.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kBound = (4u << 20) + 12345;

// Writes `bytes` into a new file `name` of `folder` in blocks of 64 KiB;
// the job's exit code: 0 when all went in.
int WriteFile(const std::string& folder, const std::string& name, uint64_t bytes) {
  const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 10;
  const std::string block(64u << 10, 'w');
  while (bytes > 0) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(bytes, block.size()));
    if (::write(fd, block.data(), size) != static_cast<ssize_t>(size)) return 11;
    bytes -= size;
  }
  ::close(fd);
  return 0;
}

uint64_t FolderBytes(const std::string& folder) {
  uint64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) bytes += fs::file_size(entry.path());
  return bytes;
}

uint64_t Block() {
  return VJobProcess::CountBlock();
}

// What a write of `bytes` counts: the blocks it may touch wherever it
// lands, those its bytes fill and one more.
uint64_t Counted(uint64_t bytes) {
  return ((bytes + Block() - 1) / Block() + 1) * Block();
}

struct CountedJob : ::testing::Test {
  TempDir dir{"dksrv-job"};
  VJobProcess::Ending ending;

  bool Run(const std::function<int()>& job, uint64_t written = kBound, uint64_t cpuSeconds = 0) {
    VJobProcess::Watch watch;
    watch.written = written;
    watch.cpuSeconds = cpuSeconds;
    std::string error;
    const bool ran = VJobProcess::Run(job, watch, {}, ending, error);
    EXPECT_TRUE(ran) << error;
    EXPECT_TRUE(ending.counted) << "this kernel gives the helper a listener";
    return ran;
  }
};

// Its file made (a block), then writes of 64 KiB as long as they fit,
// then the last: the largest that fits still goes in, a byte more ends the
// job.
TEST_F(CountedJob, TheBoundIsWrittenToTheBlockAndTheWriteThatPassesItEndsTheJob) {
  const std::string folder = dir.Path();
  constexpr uint64_t kPiece = 64u << 10;
  const uint64_t room = kBound - Block();
  const uint64_t pieces = room / Counted(kPiece);
  const uint64_t left = room - pieces * Counted(kPiece);
  ASSERT_GE(left, 2 * Block());
  const uint64_t lastFits = (left / Block() - 1) * Block();
  struct Case {
    uint64_t last;
    bool ended;
  };
  for (const Case& c : {Case{lastFits, false}, Case{lastFits + 1, true}}) {
    SCOPED_TRACE(c.last);
    fs::remove_all(folder + "/f");
    ASSERT_TRUE(Run([&] {
      if (const int code = WriteFile(folder, "f", pieces * kPiece); code != 0) return code;
      const int fd = ::open((folder + "/f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const std::string last(c.last, 'l');
      return fd >= 0 && ::write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size()) ? 0 : 12;
    }));
    EXPECT_EQ(ending.overBound, c.ended);
    if (c.ended) {
      // Killed, or gone first on its own after the refusal.
      EXPECT_FALSE(ending.exited && ending.code == 0);
      EXPECT_LE(ending.written, kBound);
      EXPECT_EQ(fs::file_size(folder + "/f"), pieces * kPiece);
    } else {
      EXPECT_TRUE(ending.exited);
      EXPECT_EQ(ending.code, 0);
      EXPECT_EQ(ending.written, Block() + pieces * Counted(kPiece) + Counted(c.last));
      EXPECT_EQ(fs::file_size(folder + "/f"), pieces * kPiece + c.last);
    }
  }
}

// A byte into each 4 KiB block of 64 MiB, by pwrite and by lseek and write
// in turn: each takes a block of the disk, and the job ends before its file
// takes more than the bound.
TEST_F(CountedJob, AByteIntoEachBlockEndsTheJobBeforeItsFileTakesMoreDiskThanTheBound) {
  const std::string path = dir.File("sparse");
  ASSERT_TRUE(Run([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 10;
    for (off_t at = 0; at < (off_t{64} << 20); at += 4096) {
      const bool put = (at / 4096) % 2 == 0 ? ::pwrite(fd, "s", 1, at) == 1
                                            : ::lseek(fd, at, SEEK_SET) == at && ::write(fd, "s", 1) == 1;
      if (!put) return 11;
    }
    return 0;
  }));
  EXPECT_TRUE(ending.overBound);
  EXPECT_LE(ending.written, kBound);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_LE(static_cast<uint64_t>(info.st_blocks) * 512, kBound);
}

// Writes of nothing, as fast as the job can make them, cost its helper an
// answer each: the helper's time and the job's together reach the job's
// processor limit (1 s) and the job is ended, the helper having spent no
// more than the limit on it. (Left alone the job would write for 30 s.)
TEST_F(CountedJob, AJobWhoseCallsCostItsHelperItsProcessorLimitIsEnded) {
  const auto threadCpu = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto before = threadCpu();
  ASSERT_TRUE(Run(
      [] {
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fd >= 0 && std::chrono::steady_clock::now() < end)
          if (::write(fd, "", 0) != 0) return 10;
        return 0;
      },
      uint64_t{1} << 50, 1));
  const auto helper = threadCpu() - before;  // this thread ran the helper's side
  EXPECT_TRUE(ending.overTime);
  EXPECT_FALSE(ending.overBound);
  EXPECT_FALSE(ending.exited);
  EXPECT_EQ(ending.signal, SIGKILL);
  EXPECT_GE(ending.cpu, std::chrono::seconds(1)) << "the helper's time shows in the job's";
  EXPECT_GT(ending.helperCpu.count(), 0);
  // The limit, and what one answer and the kill cost past it (its fork
  // too, under a sanitizer), far below the 30 s it would have taken.
  EXPECT_LE(ending.helperCpu, std::chrono::milliseconds(1250));
  EXPECT_LT(helper, std::chrono::seconds(3));
}

// Eight threads write at once, each into a file of its own, until refused.
TEST_F(CountedJob, ThreadsWritingAtOnceStayWithinTheBoundTogether) {
  const std::string folder = dir.Path();
  ASSERT_TRUE(Run([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { (void)WriteFile(folder, std::to_string(t), kBound); });
    for (std::thread& thread : threads) thread.join();
    return 0;
  }));
  EXPECT_TRUE(ending.overBound);
  EXPECT_LE(ending.written, kBound);
  EXPECT_LE(FolderBytes(folder) + 8 * Block(), kBound);
}

// What would write past the count: a file opened for reading and writing
// (which a shared mapping writes through), writev.
TEST_F(CountedJob, NoFileOpensForReadingAndWritingAndWritevIsRefused) {
  const std::string folder = dir.Path();
  TempDir::WriteFile(folder + "/there", "x");
  ASSERT_TRUE(Run([&] {
    int refused = 0;
    if (::open((folder + "/there").c_str(), O_RDWR | O_CLOEXEC) < 0 && errno == EACCES) ++refused;
    if (::open((folder + "/new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) < 0 && errno == EACCES) ++refused;
    const int fd = ::open((folder + "/there").c_str(), O_WRONLY | O_CLOEXEC);
    char byte = 'v';
    iovec piece{&byte, 1};
    if (fd >= 0 && ::writev(fd, &piece, 1) < 0 && errno == ENOSYS) ++refused;
    return refused;
  }));
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.code, 3);
  EXPECT_FALSE(fs::exists(folder + "/new"));
  EXPECT_EQ(TempDir::ReadFile(folder + "/there"), "x");
}

// A helper that counts through one layer of its own, installed once: each
// job it forks inherits the layer, the helper's one listener answers every
// job's calls, and each job's count starts from nothing. The helper is a
// process of the test's own (it may write nothing the layer counts, so it
// says how its jobs ended by its exit code alone).
TEST_F(CountedJob, OneListenerInTheHelperCountsEachOfItsJobsFromNothing) {
  const std::string folder = dir.Path();
  const pid_t helper = ::fork();
  if (helper == 0) {
    std::string error;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !VJobProcess::CountInThisProcess(error)) _exit(100);
    int failures = 0;
    // Three jobs: within the bound, past it, within it again (a count that
    // went on from the job before would end the third).
    const uint64_t sizes[] = {kBound / 2, kBound, kBound / 2};
    const bool over[] = {false, true, false};
    for (int i = 0; i < 3; ++i) {
      VJobProcess::Watch watch;
      watch.written = kBound;
      VJobProcess::Ending ending;
      const std::string name = "f" + std::to_string(i);
      const uint64_t size = sizes[i];
      const bool ran = VJobProcess::Run([&] { return WriteFile(folder, name, size); }, watch, {}, ending, error);
      const bool asMeant = ran && ending.counted && ending.overBound == over[i] && ending.written <= kBound &&
                           (over[i] || (ending.exited && ending.code == 0 && ending.written >= size));
      if (!asMeant) failures |= 1 << i;
    }
    _exit(failures);
  }
  ASSERT_GT(helper, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit n: job n ended otherwise; 100: no layer";
  EXPECT_EQ(fs::file_size(folder + "/f0"), kBound / 2);
  EXPECT_LE(fs::file_size(folder + "/f1"), kBound);
  EXPECT_EQ(fs::file_size(folder + "/f2"), kBound / 2);
}

// The two filter layers a job runs under, the helper's and its own: each
// attempt in a job of its own, which says whether the call went through.
struct JobLayer : CountedJob {
  // 1: the call went through, 0: refused (2: a layer was not installed).
  int Attempt(const std::function<bool()>& call) {
    Run([&] {
      std::string error;
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !VSyscallFilter::InstallHelperLayer(error) ||
          !VSyscallFilter::InstallJobLayer(::getpid(), error))
        return 2;
      return call() ? 1 : 0;
    });
    EXPECT_TRUE(ending.exited);
    return ending.code;
  }
};

TEST_F(JobLayer, ItRefusesMemoryThatGrowsDownAndChangesToOtherFilesAndListsFolders) {
  const std::string file = dir.File("other");
  TempDir::WriteFile(file, "x");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  constexpr size_t kSize = 64u << 20;
  const timespec old[2] = {{946684800, 0}, {946684800, 0}};
  struct Case {
    const char* what;
    std::function<bool()> call;
    bool passes;
  };
  const Case cases[] = {
      {"a private mapping",
       [] { return ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED; },
       true},
      {"a mapping that grows down",
       [] {
         return ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_GROWSDOWN, -1, 0) !=
                MAP_FAILED;
       },
       false},
      {"a mapping made larger",
       [] {
         void* small = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return small != MAP_FAILED && ::mremap(small, 4096, kSize, MREMAP_MAYMOVE) != MAP_FAILED;
       },
       false},
      {"a mapping made smaller",
       [] {
         void* large = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return large != MAP_FAILED && ::mremap(large, kSize, 4096, 0) != MAP_FAILED;
       },
       true},
      // The C library grows a large block it mapped itself with mremap,
      // and copies it when refused.
      {"realloc of a large block",
       [] {
         void* block = std::malloc(8u << 20);
         if (block != nullptr) std::memset(block, 1, 8u << 20);
         void* grown = block != nullptr ? std::realloc(block, kSize) : nullptr;
         const bool kept = grown != nullptr && static_cast<const char*>(grown)[(8u << 20) - 1] == 1;
         std::free(grown != nullptr ? grown : block);
         return kept;
       },
       true},
      {"opendir",
       [&] {
         DIR* listing = ::opendir(dir.Path().c_str());
         if (listing != nullptr) ::closedir(listing);
         return listing != nullptr;
       },
       true},
      {"an unnamed file",
       [&] {
         const int fd = ::open(dir.Path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
         return fd >= 0;
       },
       false},
      {"an O_PATH descriptor", [&] { return ::open(file.c_str(), O_PATH | O_CLOEXEC) >= 0; }, false},
      {"times by name", [&] { return ::utimensat(AT_FDCWD, file.c_str(), old, 0) == 0; }, false},
      {"times of a descriptor",
       [&] {
         const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
         return fd >= 0 && ::futimens(fd, old) == 0;
       },
       false},
      {"the mode",
       [&] {
         const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
         return (fd >= 0 && ::fchmod(fd, 0644) == 0) || ::fchmodat(AT_FDCWD, file.c_str(), 0644, 0) == 0;
       },
       false},
      {"the owner",
       [&] {
         const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
         return (fd >= 0 && ::fchown(fd, ::getuid(), ::getgid()) == 0) ||
                ::fchownat(AT_FDCWD, file.c_str(), ::getuid(), ::getgid(), 0) == 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Attempt(c.call), c.passes ? 1 : 0);
  }
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

// A thread with a filter of its own cannot be given the job's layer, which
// every thread of a job must have: the layer then counts as not installed
// (the kernel names that thread, a positive answer), never as installed.
TEST(JobLayerInstall, ALayerThatCouldNotReachEveryThreadIsNotInstalled) {
  const pid_t job = ::fork();
  if (job == 0) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(2);
    std::atomic<int> stage{0};
    std::thread other([&] {
      sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
      sock_fprog program{1, &allow};
      stage = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0 ? 1 : 3;
      while (stage != 2) std::this_thread::yield();
    });
    while (stage == 0) std::this_thread::yield();
    if (stage == 3) _exit(3);
    std::string error;
    const bool installed = VSyscallFilter::InstallJobLayer(::getpid(), error);
    stage = 2;
    other.join();
    _exit(installed ? 1 : 0);
  }
  ASSERT_GT(job, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(job, &status, 0), job);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: counted as installed";
}

}  // namespace
