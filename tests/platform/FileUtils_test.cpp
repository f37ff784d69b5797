#include "platform/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "net/VIO.h"
#include "base/FileCrc.h"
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
