/*
 * Turns paths written in settings form, with backslashes and drive letters, into POSIX paths. It
 * then checks which of them count as absolute.
 */
#include "platform/VPaths.h"

#include <gtest/gtest.h>

namespace {

// A drive letter is dropped and makes the path root-based, with or without a backslash after the
// colon: "c:Store" becomes "/Store".
TEST(VPaths, SettingPathsBecomePosixPaths) {
  struct Case {
    const char* setting;
    const char* posix;
    bool absolute;
  } cases[] = {
      {"DOCBASE\\", "DOCBASE/", false},   {"D:\\Store\\", "/Store/", true},    {"c:Store", "/Store", true},
      {"/srv/store", "/srv/store", true}, {"a\\b\\c.txt", "a/b/c.txt", false}, {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VPaths::ToPosix(c.setting), c.posix) << c.setting;
    EXPECT_EQ(VPaths::IsAbsolute(VPaths::ToPosix(c.setting)), c.absolute) << c.setting;
  }
  // Only relative paths take the base, so "D:\X" ignores "/srv/dk/".
  EXPECT_EQ(VPaths::MakeAbsolute("DOCBASE\\", "/srv/dk/"), "/srv/dk/DOCBASE/");
  EXPECT_EQ(VPaths::MakeAbsolute("D:\\X", "/srv/dk/"), "/X");
  EXPECT_EQ(VPaths::Join("/a/", "/b"), "/a/b");
  EXPECT_EQ(VPaths::DirectoryOf("/a/b/dksrv"), "/a/b/");
}

}  // namespace
