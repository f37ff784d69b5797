// A job's writes are counted before they happen: the job may write exactly
// its bound (an entry it makes counts 4 KiB), the call that would pass it
// is refused and the job ended, and however many of its threads write at
// once, what they wrote in all stays within the bound. Counted jobs open no
// file for both reading and writing, and writev, whose lengths the count
// cannot trust, is refused.
#include "platform/VJobProcess.h"
#include "platform/VSyscallFilter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

struct CountedJob : ::testing::Test {
  TempDir dir{"dksrv-job"};
  VJobProcess::Ending ending;

  bool Run(const std::function<int()>& job) {
    VJobProcess::Watch watch;
    watch.written = kBound;
    std::string error;
    const bool ran = VJobProcess::Run(job, watch, {}, ending, error);
    EXPECT_TRUE(ran) << error;
    EXPECT_TRUE(ending.counted) << "this kernel gives the helper a listener";
    return ran;
  }
};

TEST_F(CountedJob, TheBoundIsWrittenToTheByteAndTheByteAfterItEndsTheJob) {
  const std::string folder = dir.Path();
  const uint64_t room = kBound - VSyscallFilter::kEntryBytes;
  struct Case {
    uint64_t bytes;
    bool ended;
  };
  for (const Case& c : {Case{room, false}, Case{room + 1, true}}) {
    SCOPED_TRACE(c.bytes);
    fs::remove_all(folder + "/f");
    ASSERT_TRUE(Run([&] { return WriteFile(folder, "f", c.bytes); }));
    EXPECT_EQ(ending.overBound, c.ended);
    if (c.ended) {
      // Killed, or gone first on its own after the refusal.
      EXPECT_FALSE(ending.exited && ending.code == 0);
      EXPECT_LE(ending.written, kBound);
      EXPECT_LT(fs::file_size(folder + "/f"), room + 1);
    } else {
      EXPECT_TRUE(ending.exited);
      EXPECT_EQ(ending.code, 0);
      EXPECT_EQ(ending.written, kBound);
      EXPECT_EQ(fs::file_size(folder + "/f"), room);
    }
  }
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
  EXPECT_LE(FolderBytes(folder) + 8 * VSyscallFilter::kEntryBytes, kBound);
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

}  // namespace
