#include "platform/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "net/VIO.h"
#include "base/FileCrc.h"
#include "platform/VFileStream.h"
#include "support/TempDir.h"

namespace {
void Write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}
}  // namespace

TEST(FileUtils, FileExists) {
  TempDir dir;
  Write(dir.File("a"), "x");
  EXPECT_TRUE(FileExists(dir.File("a").c_str()));
  EXPECT_FALSE(FileExists(dir.File("missing").c_str()));
  EXPECT_FALSE(FileExists(dir.Path().c_str()));  // a folder is no file
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(nullptr));
}

TEST(FileUtils, CompareFilesCases) {
  TempDir dir;
  std::string big(200000, 'a');
  std::string bigOther = big;
  bigOther[150000] = 'b';  // differs in the third 64 KiB block
  Write(dir.File("e1"), "");
  Write(dir.File("e2"), "");
  Write(dir.File("b1"), big);
  Write(dir.File("b2"), big);
  Write(dir.File("b3"), bigOther);
  Write(dir.File("s"), "short");
  struct Case {
    const char *a, *b;
    bool ok, equal;
  } cases[] = {{"e1", "e2", true, true},
               {"b1", "b2", true, true},
               {"b1", "b3", true, false},
               {"b1", "s", true, false},
               {"b1", "none", false, false}};
  for (const auto& c : cases) {
    bool equal = !c.equal;
    EXPECT_EQ(CompareFiles(dir.File(c.a).c_str(), dir.File(c.b).c_str(), equal), c.ok) << c.a << c.b;
    if (c.ok) {
      EXPECT_EQ(equal, c.equal) << c.a << c.b;
    }
  }
}

TEST(FileUtils, DeleteFileSecureWipesAndRemoves) {
  TempDir dir;
  Write(dir.File("doc.txt"), std::string(3000, 's'));
  EXPECT_TRUE(DeleteFileSecure(dir.File("doc.txt").c_str(), true));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));  // neither the file nor its wiped copy stays
  Write(dir.File("plain"), "p");
  EXPECT_TRUE(DeleteFileSecure(dir.File("plain").c_str(), false));
  EXPECT_FALSE(FileExists(dir.File("plain").c_str()));
  EXPECT_FALSE(DeleteFileSecure(dir.File("missing").c_str(), true));
}

// The writes of the overwrite, as the write fault sees them; `fault` fails
// one when it answers an errno.
class WipeWrites {
 public:
  explicit WipeWrites(std::function<int(uint64_t offset)> fault = {}) : m_fault(std::move(fault)) {
    VFileStream::SetWriteFault([this](const std::string& path, uint64_t offset, size_t length) {
      std::scoped_lock lock(m_lock);
      m_writes.push_back({path, offset, length});
      return m_fault ? m_fault(offset) : 0;
    });
  }
  ~WipeWrites() { VFileStream::SetWriteFault(nullptr); }
  struct Write {
    std::string path;
    uint64_t offset;
    size_t length;
  };
  std::vector<Write> Writes() {
    std::scoped_lock lock(m_lock);
    return m_writes;
  }

 private:
  std::mutex m_lock;
  std::vector<Write> m_writes;
  std::function<int(uint64_t)> m_fault;
};

// The overwrite goes in large blocks of one random run of 1024 bytes,
// over the old length rounded up to whole runs, under the file's wiping
// name; a stop between two blocks leaves the file there, part written,
// and the next call finishes it.
TEST(FileUtils, WipeFileOverwritesInLargeBlocksStopsBetweenThemAndIsFinishedLater) {
  TempDir dir;
  const std::string path = dir.File("20240131.report.doc");
  const std::string original(3 * kWipeBlockBytes + 100, 'o');
  Write(path, original);
  const std::string wiping = WipingPathOf(path);
  EXPECT_EQ(wiping.rfind(dir.File(kWipeFilePrefix), 0), 0u) << wiping;
  EXPECT_TRUE(wiping.ends_with(".doc")) << wiping;
  EXPECT_EQ(WipingPathOf(path), wiping) << "drawn from the name, the same every time";
  EXPECT_NE(WipingPathOf(dir.File("20240131.other.doc")), wiping);

  {
    WipeWrites writes;
    int asked = 0;
    EXPECT_EQ(WipeFile(path, true, [&] { return ++asked == 2; }), WipeEnd::Stopped);
    ASSERT_EQ(writes.Writes().size(), 2u) << "stopped between the second block and the third";
    EXPECT_FALSE(FileExists(path.c_str()));
    std::string left;
    ASSERT_TRUE(ReadWholeFile(wiping.c_str(), left));
    ASSERT_EQ(left.size(), original.size());
    const std::string run = left.substr(0, 1024);
    EXPECT_NE(run, original.substr(0, 1024));
    for (size_t at = 0; at < 2 * kWipeBlockBytes; at += 1024)
      ASSERT_EQ(left.compare(at, 1024, run), 0) << "the one run repeated, at " << at;
    EXPECT_EQ(left.substr(2 * kWipeBlockBytes), original.substr(2 * kWipeBlockBytes)) << "not reached";
  }
  // The next call (the file's own name is gone) finishes the cut-off wipe.
  WipeWrites writes;
  EXPECT_EQ(WipeFile(path, true), WipeEnd::Gone);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  const auto done = writes.Writes();
  ASSERT_EQ(done.size(), 4u);
  uint64_t covered = 0;
  for (const auto& w : done) {
    EXPECT_EQ(w.path, wiping);
    EXPECT_EQ(w.offset, covered);
    covered += w.length;
  }
  EXPECT_EQ(done[0].length, kWipeBlockBytes);
  EXPECT_EQ(covered, 3 * kWipeBlockBytes + 1024) << "the old length, rounded up to a whole run";
}

// What lies under a file's wiping name: a wipe cut off is finished (with
// the file or without it), but never another's file when the caller says
// so, nor anything through a link.
TEST(FileUtils, WipeFileFinishesOnlyWhatItMay) {
  struct Case {
    const char* name;
    bool file;          // the file itself is there
    const char* under;  // what lies under its wiping name: "", "file", "link"
    bool finish;
    bool underStays;
  } cases[] = {
      {"a cut-off wipe beside the file", true, "file", true, false},
      {"a cut-off wipe alone", false, "file", true, false},
      {"another's file under the name", true, "file", false, true},
      {"a link under the name", true, "link", true, true},
      {"nothing there at all", false, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir outside;
    const std::string path = dir.File("a.txt");
    const std::string wiping = WipingPathOf(path);
    if (c.file) Write(path, "the file");
    const std::string target = outside.File("target");
    Write(target, "not the archive's");
    if (std::string(c.under) == "file") Write(wiping, "under the wiping name");
    if (std::string(c.under) == "link") std::filesystem::create_symlink(target, wiping);
    EXPECT_EQ(WipeFile(path, c.finish), WipeEnd::Gone);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(wiping)), c.underStays);
    if (c.underStays && std::string(c.under) == "file") {
      EXPECT_EQ(TempDir::ReadFile(wiping), "under the wiping name");
    }
    EXPECT_EQ(TempDir::ReadFile(target), "not the archive's");
  }
}

// A disk that fills during the overwrite: the file goes all the same
// (its unwritten blocks hold nothing the disk had to find room for), and
// once the disk has room again a wipe is whole.
TEST(FileUtils, WipeFileOnAFullDiskStillRemovesTheFile) {
  TempDir dir;
  Write(dir.File("full.bin"), std::string(2 * kWipeBlockBytes, 'f'));
  {
    WipeWrites full([](uint64_t offset) { return offset >= kWipeBlockBytes ? ENOSPC : 0; });
    EXPECT_EQ(WipeFile(dir.File("full.bin"), true), WipeEnd::Gone);
    EXPECT_EQ(full.Writes().size(), 2u) << "the overwrite ended at the failed write";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  Write(dir.File("freed.bin"), std::string(2 * kWipeBlockBytes, 'f'));
  WipeWrites freed;
  EXPECT_EQ(WipeFile(dir.File("freed.bin"), true), WipeEnd::Gone);
  EXPECT_EQ(freed.Writes().size(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(FileUtils, GetFreeDiskSpace) {
  TempDir dir;
  EXPECT_GT(GetFreeDiskSpace(dir.Path().c_str()), 0u);
  EXPECT_EQ(GetFreeDiskSpace("/no/such/folder/anywhere"), 0u);
}

TEST(FileUtils, ComputeFileCrcOverBlocks) {
  TempDir dir;
  Write(dir.File("nine"), "123456789");
  uint32_t crc = 1;
  ASSERT_TRUE(ComputeFileCrc(dir.File("nine").c_str(), crc));
  EXPECT_EQ(crc, 0xCBF43926u);  // the standard check value
  std::string big(200000, 'q');
  Write(dir.File("big"), big);
  ASSERT_TRUE(ComputeFileCrc(dir.File("big").c_str(), crc));
  EXPECT_EQ(crc, Crc32Update(big.data(), static_cast<int32_t>(big.size()), 0));
  Write(dir.File("empty"), "");
  ASSERT_TRUE(ComputeFileCrc(dir.File("empty").c_str(), crc));
  EXPECT_EQ(crc, 0u);
  crc = 5;
  EXPECT_FALSE(ComputeFileCrc(dir.File("missing").c_str(), crc));
  EXPECT_EQ(crc, 0u);
}

TEST(FileUtils, WholeFilesRemovalAndLinks) {
  TempDir dir;
  const std::string file = dir.File("f");
  const std::string bytes("a\0b\r\n\x1A", 6);
  ASSERT_TRUE(WriteWholeFile(file.c_str(), bytes));
  std::string read = "old";
  ASSERT_TRUE(ReadWholeFile(file.c_str(), read));
  EXPECT_EQ(read, bytes);
  ASSERT_TRUE(WriteWholeFile(file.c_str(), ""));  // written again: emptied first
  ASSERT_TRUE(ReadWholeFile(file.c_str(), read));
  EXPECT_EQ(read, "");
  EXPECT_FALSE(ReadWholeFile(dir.File("missing").c_str(), read));
  EXPECT_FALSE(WriteWholeFile(dir.File("no/such/folder").c_str(), "x"));

  ASSERT_TRUE(CreateSymlink("f", dir.File("link").c_str()));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link")));
  EXPECT_FALSE(CreateSymlink("f", dir.File("link").c_str())) << "the link exists";
  EXPECT_TRUE(RemoveFile(dir.File("link").c_str()));
  EXPECT_TRUE(FileExists(file.c_str())) << "removing the link leaves its target";
  EXPECT_TRUE(RemoveFile(file.c_str()));
  EXPECT_FALSE(FileExists(file.c_str()));
  EXPECT_TRUE(RemoveFile(file.c_str())) << "already gone";
}

TEST(FileUtils, AMoveWithoutReplacingNeverOverwritesANameTaken) {
  TempDir dir;
  const std::string from = dir.File("a.part");
  const std::string to = dir.File("a");
  ASSERT_TRUE(WriteWholeFile(from.c_str(), "new"));
  ASSERT_TRUE(WriteWholeFile(to.c_str(), "theirs"));
  errno = 0;
  EXPECT_FALSE(RenameFlushedFileNoReplace(from.c_str(), to.c_str()));
  EXPECT_EQ(errno, EEXIST);
  std::string read;
  ASSERT_TRUE(ReadWholeFile(to.c_str(), read));
  EXPECT_EQ(read, "theirs");
  ASSERT_TRUE(ReadWholeFile(from.c_str(), read)) << "the file to move stays where it was";
  EXPECT_EQ(read, "new");

  ASSERT_TRUE(RemoveFile(to.c_str()));
  ASSERT_TRUE(RenameFlushedFileNoReplace(from.c_str(), to.c_str()));
  ASSERT_TRUE(ReadWholeFile(to.c_str(), read));
  EXPECT_EQ(read, "new");
  EXPECT_FALSE(FileExists(from.c_str()));
  EXPECT_FALSE(RenameNoReplace(from.c_str(), dir.File("b").c_str())) << "nothing to move";
  EXPECT_EQ(errno, ENOENT);
}

// Group and others lose every permission, the owner keeps his; a missing file
// is no failure and nothing is made of it.
TEST(FileUtils, MakeOwnerOnlyTakesOthersPermissionsOffByPath) {
  TempDir dir;
  struct Case {
    mode_t mode;
    mode_t expected;
    bool changed;
  } cases[] = {
      {0644, 0600, true}, {0666, 0600, true},  {0755, 0700, true},
      {0640, 0600, true}, {0600, 0600, false}, {0400, 0400, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("f" + std::to_string(c.mode));
    Write(path, "x");
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    unsigned before = 0;
    bool changed = !c.changed;
    ASSERT_TRUE(MakeOwnerOnly(path.c_str(), before, changed)) << std::oct << c.mode;
    EXPECT_EQ(before, static_cast<unsigned>(c.mode));
    EXPECT_EQ(changed, c.changed) << std::oct << c.mode;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.mode;
  }
  unsigned before = 1;
  bool changed = true;
  EXPECT_TRUE(MakeOwnerOnly(dir.File("missing").c_str(), before, changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(before, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}
