#include "base/Crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The checksum one byte at a time, the plain definition.
uint32_t ByteWise(const unsigned char* data, size_t length, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32Update("123456789", 9, 0), 0xCBF43926u);
  EXPECT_EQ(Crc32Update("", 0, 0), 0u);
  EXPECT_EQ(Crc32Update("abc", 0, 7), 7u);
  EXPECT_EQ(Crc32Update("abc", -1, 7), 7u);
}

// The folding code takes the bulk of a buffer in wide steps and the ends
// byte by byte: every length and start around those widths, and a checksum
// continued across any split, give the bytewise result.
TEST(Crc32, AnyLengthAlignmentAndSplit) {
  std::vector<unsigned char> bytes(4096 + 64);
  uint32_t seed = 12345;
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  for (size_t start = 0; start < 64; start += 7) {
    for (size_t length : {1u, 7u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 257u, 1000u, 4096u}) {
      const unsigned char* p = bytes.data() + start;
      const uint32_t expected = ByteWise(p, length, 0);
      ASSERT_EQ(Crc32Update(p, static_cast<int32_t>(length), 0), expected) << start << " " << length;
      const size_t split = length / 3;
      const uint32_t first = Crc32Update(p, static_cast<int32_t>(split), 0);
      ASSERT_EQ(Crc32Update(p + split, static_cast<int32_t>(length - split), first), expected)
          << start << " " << length;
    }
  }
}
