/*
 * Checks how VStoredPathLocator::Resolve maps a volume and a backslash-separated stored path onto
 * a local path under the server or storage root. Drive letters are dropped, separators turned,
 * surrounding spaces trimmed. Empty, absolute or drive-rooted stored paths are refused, and so is
 * any ".." that climbs out.
 */
#include "background/VStoredPathLocator.h"

#include <gtest/gtest.h>

TEST(VStoredPathLocator, StoredPathsStayBelowTheirVolume) {
  const std::string server = "/srv/dokara/";
  const std::string storage = "/srv/dokara/DOCBASE/";
  const struct {
    const char* volume;
    const char* stored;
    const char* path;  // null: refused
  } cases[] = {
      {"", "20240131\\report.3.doc", "/srv/dokara/DOCBASE/20240131/report.3.doc"},
      {"", "DOCBASE\\20240131\\a.txt", "/srv/dokara/DOCBASE/20240131/a.txt"},
      {"", "old\\DKB\\a.txt", "/srv/dokara/old/DKB/a.txt"},
      {"D:\\Store\\", "20240131\\QK\\a.doc", "/Store/20240131/QK/a.doc"},
      {"VOL2\\", " 20240131\\a.doc ", "/srv/dokara/VOL2/20240131/a.doc"},
      {"", "", nullptr},
      {"", "C:\\Windows\\win.ini", nullptr},
      {"", "\\etc\\passwd", nullptr},
      {"", "20240131\\..\\..\\secret.txt", nullptr},
      {"D:\\Store\\", "..\\other\\a.doc", nullptr},
      {"D:\\Store\\", "a\\..", nullptr},
      {"..\\..\\", "a.doc", nullptr},
  };
  for (const auto& c : cases) {
    std::string path = "unchanged";
    std::string why;
    const bool resolved = VStoredPathLocator::Resolve(c.volume, c.stored, server, storage, path, why);
    // The message carries volume, stored path and reason, so a failing case names itself.
    EXPECT_EQ(resolved, c.path != nullptr) << c.volume << "|" << c.stored << ": " << why;
    if (c.path) {
      EXPECT_EQ(path, c.path) << c.stored;
    } else {
      EXPECT_FALSE(why.empty()) << c.stored;
    }
  }
}
