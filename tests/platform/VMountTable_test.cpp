/*
 * Writes a mount table in the kernel's text form and asks it for network shares by host and share
 * name. Lines of other file systems and lines with too few fields are passed over, not fatal. Host
 * and share match whatever their case, and the mount point comes back with a trailing slash.
 */
#include "platform/VMountTable.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

TEST(VMountTable, FindsMountedSharesByHostAndShareIgnoringCase) {
  TempDir dir;
  const std::string table = dir.File("mounts");
  // In the file a space is written as the octal escape \040. The share "Archive Two/" has a
  // trailing slash yet still matches "Archive Two".
  TempDir::WriteFile(table,
                     "sysfs /sys sysfs rw 0 0\n"
                     "//FileServer/Docs /mnt/docs cifs rw,vers=3.0 0 0\n"
                     "//nas/Archive\\040Two/ /mnt/archive\\040two cifs rw 0 0\n"
                     "broken-line\n");
  VMountTable mounts(table);
  const struct {
    const char* host;
    const char* share;
    const char* mountPoint;  // null: not mounted
  } cases[] = {
      {"fileserver", "docs", "/mnt/docs/"},
      {"FILESERVER", "DOCS", "/mnt/docs/"},
      {"nas", "Archive Two", "/mnt/archive two/"},
      {"fileserver", "other", nullptr},
      {"otherhost", "docs", nullptr},
      {"", "docs", nullptr},
  };
  for (const auto& c : cases) {
    std::string point = "unchanged";
    EXPECT_EQ(mounts.FindShare(c.host, c.share, point), c.mountPoint != nullptr) << c.host << "/" << c.share;
    if (c.mountPoint) {
      EXPECT_EQ(point, c.mountPoint);
    }
  }
  std::string point;
  // A table that cannot be read finds nothing rather than failing otherwise.
  EXPECT_FALSE(VMountTable(dir.File("missing")).FindShare("fileserver", "docs", point));
}
