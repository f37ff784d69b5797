#include "store/VIdea.h"

#include <sodium.h>

namespace {

// Multiplication modulo 2^16 + 1, where 0 stands for 2^16.
uint16_t Mul(uint16_t a, uint16_t b) {
  const uint32_t x = a == 0 ? 0x10000u : a;
  const uint32_t y = b == 0 ? 0x10000u : b;
  const uint32_t product = static_cast<uint32_t>((static_cast<uint64_t>(x) * y) % 0x10001u);
  return static_cast<uint16_t>(product);  // 2^16 becomes 0
}

}  // namespace

VIdea::~VIdea() {
  sodium_memzero(m_subkeys, sizeof m_subkeys);
}

void VIdea::SetEncryptKey(const unsigned char key[16]) {
  // The 128-bit key as eight words, word 0 the most significant; each
  // group of eight subkeys is the key rotated left by 25 bits once more.
  uint16_t words[8];
  for (int j = 0; j < 8; ++j) words[j] = static_cast<uint16_t>(key[2 * j] | (key[2 * j + 1] << 8));
  int n = 0;
  for (;;) {
    for (int j = 0; j < 8 && n < kSubkeys; ++j) m_subkeys[n++] = words[j];
    if (n == kSubkeys) break;
    uint16_t rotated[8];
    for (int j = 0; j < 8; ++j)
      rotated[j] = static_cast<uint16_t>((words[(j + 1) % 8] << 9) | (words[(j + 2) % 8] >> 7));
    for (int j = 0; j < 8; ++j) words[j] = rotated[j];
  }
  sodium_memzero(words, sizeof words);
}

uint64_t VIdea::Encrypt(uint64_t block) const {
  uint16_t x1 = static_cast<uint16_t>(block);
  uint16_t x2 = static_cast<uint16_t>(block >> 16);
  uint16_t x3 = static_cast<uint16_t>(block >> 32);
  uint16_t x4 = static_cast<uint16_t>(block >> 48);
  const uint16_t* k = m_subkeys;
  for (int round = 0; round < 8; ++round, k += 6) {
    x1 = Mul(x1, k[0]);
    x2 = static_cast<uint16_t>(x2 + k[1]);
    x3 = static_cast<uint16_t>(x3 + k[2]);
    x4 = Mul(x4, k[3]);
    const uint16_t s3 = x3;
    x3 = Mul(static_cast<uint16_t>(x3 ^ x1), k[4]);
    const uint16_t s2 = x2;
    x2 = Mul(static_cast<uint16_t>((x2 ^ x4) + x3), k[5]);
    x3 = static_cast<uint16_t>(x3 + x2);
    x1 ^= x2;
    x4 ^= x3;
    x2 ^= s3;
    x3 ^= s2;
  }
  // The output transformation undoes the last round's swap of the middle words.
  const uint16_t y1 = Mul(x1, k[0]);
  const uint16_t y2 = static_cast<uint16_t>(x3 + k[1]);
  const uint16_t y3 = static_cast<uint16_t>(x2 + k[2]);
  const uint16_t y4 = Mul(x4, k[3]);
  return static_cast<uint64_t>(y1) | (static_cast<uint64_t>(y2) << 16) | (static_cast<uint64_t>(y3) << 32) |
         (static_cast<uint64_t>(y4) << 48);
}
