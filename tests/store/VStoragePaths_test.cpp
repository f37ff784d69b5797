/*
 * Checks how stored file names, written with backslashes and with an optional volume, map to
 * absolute paths below one of the archive's roots, and back. The fixture writes a mount table and
 * lists the volume roots; each resolve then gives either a path below a known root or a refusal
 * with a reason. Anything that climbs out with "..", is absolute, names an unknown root or an
 * unmounted share is refused.
 */
#include "store/VStoragePaths.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

struct PathsFixture : ::testing::Test {
  PathsFixture() {
    // The share //fs/docs maps to /mnt/fs-docs, so volumes spelt \\FS\Docs or \\fs\docs resolve
    // there whatever their case.
    TempDir::WriteFile(dir.File("mounts"), "//fs/docs /mnt/fs-docs cifs rw 0 0\n");
    // "VOL2\\" resolves below the main directory, to /srv/dokara/VOL2; the document base itself is
    // accepted though not listed here, while a folder below it is refused.
    paths.SetVolumeRoots({"/Store/", "/srv/dokara/VOL2", "/mnt/fs-docs/vol1/", "/mnt/fs-docs/"});
  }
  TempDir dir;
  VMountTable mounts{dir.File("mounts")};
  // An empty volume means the document base, so "20240131\\report.3.doc" ends under
  // /srv/dokara/DOCBASE.
  VStoragePaths paths{"/srv/dokara", "/srv/dokara/DOCBASE", mounts};
};

}  // namespace

TEST_F(PathsFixture, StoredPathsResolveBelowTheirRootAndNeverLeaveIt) {
  const struct {
    const char* volume;
    const char* stored;
    // A null path marks a case that must fail and must say why.
    const char* path;  // null: refused
  } cases[] = {
      {"", "20240131\\report.3.doc", "/srv/dokara/DOCBASE/20240131/report.3.doc"},
      {"", "DOCBASE\\20240131\\a.txt", "/srv/dokara/DOCBASE/20240131/a.txt"},
      {"", "old\\DKB\\a.txt", "/srv/dokara/old/DKB/a.txt"},
      {"D:\\Store\\", "20240131\\QK\\a.doc", "/Store/20240131/QK/a.doc"},
      {"VOL2\\", " 20240131\\a.doc ", "/srv/dokara/VOL2/20240131/a.doc"},
      {"\\\\FS\\Docs\\vol1\\", "20240131\\a.doc", "/mnt/fs-docs/vol1/20240131/a.doc"},
      {"\\\\fs\\docs", "a.doc", "/mnt/fs-docs/a.doc"},
      {"", "", nullptr},
      {"", "C:\\Windows\\win.ini", nullptr},
      {"", "\\etc\\passwd", nullptr},
      {"", "/etc/passwd", nullptr},
      {"", "20240131\\..\\..\\secret.txt", nullptr},
      {"", "20240131/../../secret.txt", nullptr},
      {"D:\\Store\\", "..\\other\\a.doc", nullptr},
      {"D:\\Store\\", "a\\..", nullptr},
      {"..\\..\\", "a.doc", nullptr},
      {"\\\\fs\\docs\\..\\..\\", "a.doc", nullptr},
      {"\\\\fs\\unmounted\\", "a.doc", nullptr},
      {"\\\\fs", "a.doc", nullptr},
      // A row's volume is one of the archive's roots, however it is spelt.
      {"/srv/dokara/DOCBASE/", "a.doc", "/srv/dokara/DOCBASE/a.doc"},
      {"VOL2\\.\\", "a.doc", "/srv/dokara/VOL2/./a.doc"},
      {"/etc/", "passwd", nullptr},
      {"/", "etc/passwd", nullptr},
      {"C:\\", "etc\\passwd", nullptr},
      {"D:\\Other\\", "a.doc", nullptr},
      {"/srv/dokara/", "DOCBASE\\a.doc", nullptr},
      {"/srv/dokara/DOCBASE/sub/", "a.doc", nullptr},
      {"\\\\fs\\docs\\other\\", "a.doc", nullptr},
  };
  for (const auto& c : cases) {
    std::string path = "unchanged";
    std::string why;
    const bool resolved = paths.Resolve(c.volume, c.stored, path, why);
    EXPECT_EQ(resolved, c.path != nullptr) << c.volume << "|" << c.stored << ": " << why;
    if (c.path) {
      EXPECT_EQ(path, c.path) << c.stored;
    } else {
      EXPECT_FALSE(why.empty()) << c.stored;
    }
  }
}

TEST_F(PathsFixture, AnUnmountedShareIsNamedInTheRefusal) {
  std::string root, why;
  // An unmounted share is refused with both spellings in the reason, \\fs\archive and
  // //fs/archive.
  EXPECT_FALSE(paths.VolumeRoot("\\\\fs\\archive\\", root, why));
  EXPECT_NE(why.find("\\\\fs\\archive"), std::string::npos) << why;
  EXPECT_NE(why.find("//fs/archive"), std::string::npos) << why;
}

TEST_F(PathsFixture, FilesBelowARootGoBackToTheirStoredForm) {
  std::string stored, why;
  // The root is stripped and slashes become backslashes; a file outside the root, a ".." step, or
  // the root itself with nothing below it is refused.
  ASSERT_TRUE(VStoragePaths::ToStored("/mnt/v1/", "/mnt/v1/20240131/QK/a.doc", stored, why));
  EXPECT_EQ(stored, "20240131\\QK\\a.doc");
  EXPECT_FALSE(VStoragePaths::ToStored("/mnt/v1/", "/mnt/v2/a.doc", stored, why));
  EXPECT_FALSE(VStoragePaths::ToStored("/mnt/v1/", "/mnt/v1/../x/a.doc", stored, why));
  EXPECT_FALSE(VStoragePaths::ToStored("/mnt/v1/", "/mnt/v1/", stored, why));
}
