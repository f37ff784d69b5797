/*
 * Checks the cache key types: their no-object defaults, and the orderings VServerCache iterates
 * in. FolderForUser, DocumentForUser and VSecurityForUser compare by their bytes in little-endian
 * order. HandleAndVersionStruct compares document first, then subversion. Plain handles compare by
 * signed value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cache/DocumentForUser.h"
#include "cache/DocumentInFolderStruct.h"
#include "cache/FolderForUser.h"
#include "cache/HandleAndVersionStruct.h"
#include "cache/VCacheSecurityRightsInfo.h"
#include "cache/VSecurityForUser.h"
#include "cache/VServerCache.h"

namespace {

TEST(CacheKeys, DefaultsAreTheNoObjectValues) {
  FolderForUser f;
  // Folder keys default to handle -1, while document handles and every other field default to 0.
  EXPECT_EQ(f.hFolder.GetValue(), -1);
  EXPECT_EQ(f.hUser, 0);
  VSecurityForUser s;
  EXPECT_EQ(s.hSecurity, 0);
  EXPECT_EQ(s.hUser, 0);
  EXPECT_EQ(s.Rights, 0);
  HandleAndVersionStruct h;
  EXPECT_EQ(h.hDocument.GetValue(), 0);
  EXPECT_EQ(h.SubVersion, 0);
  EXPECT_EQ(DocumentInFolderStruct{}.hDocument.GetValue(), 0);
  const VCacheSecurityRightsInfo rights;
  for (std::int8_t r : rights.Rights) EXPECT_EQ(r, 0);
}

TEST(CacheKeys, CompositeKeysSortByTheirLittleEndianByteImages) {
  // 256 is stored as bytes 00 01 00 00 and 1 as 01 00 00 00; the first byte 00 is less than 01, so
  // 256 sorts first.
  EXPECT_TRUE(FolderForUser(VFolderHandle(256), 0) < FolderForUser(VFolderHandle(1), 0))
      << "byte order, not numeric order";
  EXPECT_TRUE(FolderForUser(VFolderHandle(1), 0) < FolderForUser(VFolderHandle(1), 1));
  // -1 is all FF bytes, and the handle bytes come first, so handle 0 wins whatever the user value.
  EXPECT_TRUE(FolderForUser(VFolderHandle(0), 5) < FolderForUser(VFolderHandle(-1), 0)) << "bytes compare unsigned";
  EXPECT_FALSE(FolderForUser(VFolderHandle(3), 4) < FolderForUser(VFolderHandle(3), 4));
  EXPECT_TRUE(DocumentForUser(VDocumentHandle(512), 9) < DocumentForUser(VDocumentHandle(2), 0));
  EXPECT_TRUE(VSecurityForUser(1, 2, 0) < VSecurityForUser(1, 2, 1));
  EXPECT_TRUE(VSecurityForUser(0x0100, 0, 0) < VSecurityForUser(0x02, 0, 0));

  VServerCache<VSecurityForUser, int> checks;
  EXPECT_TRUE(checks.SetAt(VSecurityForUser(1, 2, 4), 1));
  // The third constructor value is part of the key, so both SetAt calls insert and the count is 2.
  EXPECT_TRUE(checks.SetAt(VSecurityForUser(1, 2, 8), 0)) << "keys differing only in the mask are different";
  EXPECT_EQ(checks.GetCount(), 2);
}

TEST(CacheKeys, VersionKeysSortByDocumentThenSubversion) {
  using H = HandleAndVersionStruct;
  EXPECT_TRUE(H(VDocumentHandle(7), 2) < H(VDocumentHandle(7), 3));
  EXPECT_TRUE(H(VDocumentHandle(7), 2) < H(VDocumentHandle(8), 1));
  // Here the handle compares signed, so -1 sorts before 0, unlike in the byte-ordered keys.
  EXPECT_TRUE(H(VDocumentHandle(-1), 5) < H(VDocumentHandle(0), 0));
  EXPECT_TRUE(H(VDocumentHandle(8), 1) > H(VDocumentHandle(7), 9));
  EXPECT_TRUE(H(VDocumentHandle(7), 2) == H(VDocumentHandle(7), 2));
  EXPECT_TRUE(H(VDocumentHandle(7), 2) != H(VDocumentHandle(7), 3));

  VServerCache<H, int> versions;
  for (int d : {8, 7})
    for (int v : {3, 1}) versions.SetAt(H(VDocumentHandle(d), v), 0);
  std::vector<std::pair<int, int>> order;
  // Keys inserted as (8,3), (8,1), (7,3), (7,1) are visited sorted, independent of insertion
  // order.
  versions.ForEachEntry([&](const H& k) { order.emplace_back(k.hDocument.GetValue(), k.SubVersion); });
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{7, 1}, {7, 3}, {8, 1}, {8, 3}}));

  VServerCache<VFolderHandle, int> folders;  // handles sort by their signed values
  for (int f : {5, -1, 0}) folders.SetAt(VFolderHandle(f), f);
  std::vector<int> seen;
  folders.ForEachEntry([&](const VFolderHandle& k) { seen.push_back(k.GetValue()); });
  EXPECT_EQ(seen, (std::vector<int>{-1, 0, 5}));
}

}  // namespace
