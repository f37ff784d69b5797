#pragma once
// VRanmar: the universal random number generator RANMAR of Marsaglia, Zaman
// and Tsang as published, in single precision: 97 lagged 24-bit values
// (lags 97 and 33) and a carry (start 362436/2^24, decrement 7654321/2^24,
// modulus 16777213/2^24). The stored password form draws its salts here.
//
// Not a secret-grade generator: the salt it makes only has to differ between
// stored forms. One thread at a time; each VPasswordHash has its own.
#include <cstdint>

class VRanmar {
 public:
  // Seeded from the processor time, a millisecond tick and a high-resolution
  // counter.
  VRanmar();
  // Seeded with the two published seeds (tests).
  VRanmar(int32_t ij, int32_t kl) { Init(ij, kl); }

  // The published initialisation: 0 <= ij <= 31328, 0 <= kl <= 30081 (other
  // values are taken modulo those bounds plus one).
  void Init(int32_t ij, int32_t kl);
  // The next value in [0, 1).
  float Next();
  // Two values made into 32 bits: the upper half from the first, the lower
  // half from the second.
  uint32_t Next32();

 private:
  float m_u[98] = {};  // 1..97 used, as published
  float m_c = 0, m_cd = 0, m_cm = 0;
  int m_i97 = 97, m_j97 = 33;
};
