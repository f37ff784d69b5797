#include "text/VTermOffsets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char* name;
  std::vector<VTermOffsets::Entry> entries;
};

}  // namespace

TEST(VTermOffsets, EveryTermIsFoundAtItsOffsetAndSharedHashesAreAmbiguous) {
  const Case cases[] = {
      {"empty", {}},
      {"short text", {{7, 0}, {3, 12}, {65000, 40}, {12, 65534}}},
      {"offsets past 64K", {{7, 0}, {3, 65535}, {9, 1u << 30}, {65535, 0xFFFFFFFEu}}},
      {"shared hashes", {{5, 1}, {9, 2}, {5, 3}, {5, 4}, {65535, 5}}},
  };
  for (const Case& c : cases) {
    std::vector<VTermOffsets::Entry> entries = c.entries;
    std::vector<uint32_t> ambiguous;
    const std::string image = VTermOffsets::Encode(entries, ambiguous);
    for (const VTermOffsets::Entry& e : c.entries) {
      size_t sharing = 0;
      for (const VTermOffsets::Entry& other : c.entries) sharing += other.hash == e.hash;
      uint32_t offset = 0;
      if (sharing > 1) {
        EXPECT_EQ(VTermOffsets::Find(image, e.hash, offset), VTermOffsets::Lookup::Ambiguous) << c.name << e.hash;
        EXPECT_EQ(ambiguous, std::vector<uint32_t>{e.hash}) << c.name;
      } else {
        ASSERT_EQ(VTermOffsets::Find(image, e.hash, offset), VTermOffsets::Lookup::Found) << c.name << e.hash;
        EXPECT_EQ(offset, e.offset) << c.name;
      }
    }
    uint32_t offset = 0;
    EXPECT_EQ(VTermOffsets::Find(image, 4, offset), VTermOffsets::Lookup::Missing) << c.name;
  }
}

TEST(VTermOffsets, DamagedImagesFindNothing) {
  std::vector<VTermOffsets::Entry> entries = {{1, 10}, {2, 20}, {3, 30}};
  std::vector<uint32_t> ambiguous;
  const std::string image = VTermOffsets::Encode(entries, ambiguous);
  uint32_t offset = 0;
  for (const std::string& damaged : {std::string(), std::string("\x03", 1) + image.substr(1), image.substr(0, 3)}) {
    for (uint32_t hash : {1u, 2u, 3u})
      EXPECT_NE(VTermOffsets::Find(damaged, hash, offset), VTermOffsets::Lookup::Found);
  }
  // A cut image still finds its whole entries.
  EXPECT_EQ(VTermOffsets::Find(image.substr(0, image.size() - 1), 2, offset), VTermOffsets::Lookup::Found);
  EXPECT_EQ(offset, 20u);
}

TEST(VTermOffsets, HashesOfTermsNeverChange) {
  // The index keeps them: a change would misplace every stored hit.
  EXPECT_EQ(VTermOffsets::Hash(""), 0x1CD9u);
  EXPECT_EQ(VTermOffsets::Hash("Zcontract"), 0x5A17u);
  EXPECT_EQ(VTermOffsets::Hash("Z\xD0\xB4\xD0\xBE\xD0\xB3\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x80"), 0x9D63u);  // "Zдоговор"
}
