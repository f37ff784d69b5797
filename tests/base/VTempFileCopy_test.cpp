/*
 * Tests VTempFileCopy, which copies a source whose extension is in a dot-separated list into a new
 * private folder under TMPDIR. Files whose extension is not listed are used in place. When the
 * object is destroyed, that folder goes with everything in it. The fixture points TMPDIR at its
 * own tmp folder and restores the previous value afterwards, so TmpIsEmpty shows whether anything
 * was left behind.
 */
#include "base/VTempFileCopy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A private test folder holding the stored files (store/) and standing in
// for the system's temporary folder (tmp/, through TMPDIR).
class VTempFileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::make_unique<TempDir>("vtempcopy-test");
    m_root = m_dir->Path();
    fs::create_directory(m_root / "store");
    fs::create_directory(m_root / "tmp");
    // The previous TMPDIR is kept, with whether it existed at all, so TearDown can restore the
    // exact prior state.
    const char* old = std::getenv("TMPDIR");
    m_hadTmpDir = old != nullptr;
    if (m_hadTmpDir) m_oldTmpDir = old;
    setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // TMPDIR is restored or removed before the test folder is released, so it never points into a
    // folder that is gone.
    if (m_hadTmpDir)
      setenv("TMPDIR", m_oldTmpDir.c_str(), 1);
    else
      unsetenv("TMPDIR");
    m_dir.reset();
  }

  std::string Stored(const std::string& name, const std::string& content) {
    std::string path = (m_root / "store" / name).string();
    TempDir::WriteFile(path, content);
    return path;
  }
  bool TmpIsEmpty() const { return fs::is_empty(m_root / "tmp"); }
  static std::string Read(const std::string& path) { return TempDir::ReadFile(path); }

  std::unique_ptr<TempDir> m_dir;
  fs::path m_root;
  bool m_hadTmpDir = false;
  std::string m_oldTmpDir;
};

}  // namespace

TEST_F(VTempFileCopyTest, CopyLivesInAPrivateFolderAndGoesWithTheObject) {
  std::string source = Stored("report.DOC", "stored bytes");
  // The copy is still expected to be writable, so its permissions do not follow the read-only
  // source.
  fs::permissions(source, fs::perms::owner_read);  // a read-only stored file
  std::string copyPath;
  {
    VTempFileCopy copy(source.c_str(), ".doc.xls.ppt");  // upper-case .DOC matches .doc
    ASSERT_TRUE(copy.IsCopy());
    copyPath = copy.GetCopyPath();
    ASSERT_FALSE(copyPath.empty());
    // The copy's extension is taken from the list, not the source: report.DOC becomes the temp
    // name plus ".doc".
    EXPECT_EQ(copyPath, copy.GetTempName() + ".doc");
    EXPECT_EQ(Read(copyPath), "stored bytes");
    fs::path folder = fs::path(copyPath).parent_path();
    EXPECT_EQ(folder.parent_path(), m_root / "tmp");
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // Only the permission bits are compared; the folder must be mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);  // no one else can reach the copy
    ASSERT_EQ(stat(copyPath.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IWUSR);  // the copy is writable
    // A file another reader leaves in the folder must be removed with it, as the empty tmp below
    // shows.
    TempDir::WriteFile((folder / "reader-leftover.tmp").string(), "x");
  }
  EXPECT_FALSE(fs::exists(copyPath));
  EXPECT_TRUE(TmpIsEmpty());
  EXPECT_TRUE(fs::exists(source));
}

TEST_F(VTempFileCopyTest, FilesOutsideTheListAreReadInPlace) {
  std::string source = Stored("notes.txt", "text");
  {
    VTempFileCopy copy(source.c_str(), ".doc.xls.ppt");
    EXPECT_FALSE(copy.IsCopy());
    // When not copying, both names fall back to the source path itself.
    EXPECT_EQ(copy.GetCopyPath(), source);
    EXPECT_EQ(copy.GetTempName(), source);
    EXPECT_TRUE(TmpIsEmpty());
  }
  EXPECT_TRUE(fs::exists(source));
}

TEST_F(VTempFileCopyTest, FileWithoutExtensionIsCopiedAndRemoved) {
  // The dot in "v2.0" must not be taken as the extension; only the file name README counts, and it
  // has none.
  fs::create_directory(m_root / "store" / "v2.0");
  std::string source = Stored("v2.0/README", "plain");
  {
    VTempFileCopy copy(source.c_str(), ".doc.xls.ppt");  // the empty extension is in any list
    ASSERT_TRUE(copy.IsCopy());
    // With an empty extension nothing is appended, so the copy path equals the temp name.
    EXPECT_EQ(copy.GetCopyPath(), copy.GetTempName());
    EXPECT_EQ(Read(copy.GetCopyPath()), "plain");
  }
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(VTempFileCopyTest, FailedCopyLeavesEmptyNamesAndNothingBehind) {
  std::string missing = (m_root / "store" / "gone.pdf").string();
  {
    // With a null list the .pdf still counts as a copy, but the missing source leaves both names
    // empty and no folder in tmp.
    VTempFileCopy copy(missing.c_str(), nullptr);
    EXPECT_TRUE(copy.IsCopy());
    EXPECT_EQ(copy.GetCopyPath(), "");
    EXPECT_EQ(copy.GetTempName(), "");
    EXPECT_TRUE(TmpIsEmpty());
  }
  EXPECT_TRUE(TmpIsEmpty());
}
