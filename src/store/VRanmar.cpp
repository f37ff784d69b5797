#include "store/VRanmar.h"

#include <ctime>

#include "platform/VClock.h"

VRanmar::VRanmar() {
  uint32_t t = static_cast<uint32_t>(std::clock());
  uint32_t g = static_cast<uint32_t>(VClock::MonotonicMs());
  const uint64_t counter = VClock::MonotonicNs();
  t ^= static_cast<uint32_t>(counter);
  g ^= static_cast<uint32_t>(counter >> 32);
  t ^= g >> 16;
  g ^= t >> 16;
  Init(static_cast<int32_t>(t % 31328u), static_cast<int32_t>(g % 30081u));
}

void VRanmar::Init(int32_t ij, int32_t kl) {
  ij = ((ij % 31329) + 31329) % 31329;
  kl = ((kl % 30082) + 30082) % 30082;
  int i = (ij / 177) % 177 + 2;
  int j = ij % 177 + 2;
  int k = (kl / 169) % 178 + 1;
  int l = kl % 169;
  for (int ii = 1; ii <= 97; ++ii) {
    float s = 0.0f;
    float t = 0.5f;
    for (int jj = 1; jj <= 24; ++jj) {
      const int m = (((i * j) % 179) * k) % 179;
      i = j;
      j = k;
      k = m;
      l = (53 * l + 1) % 169;
      if ((l * m) % 64 >= 32) s += t;
      t *= 0.5f;
    }
    m_u[ii] = s;
  }
  m_c = 362436.0f / 16777216.0f;
  m_cd = 7654321.0f / 16777216.0f;
  m_cm = 16777213.0f / 16777216.0f;
  m_i97 = 97;
  m_j97 = 33;
}

float VRanmar::Next() {
  float uni = m_u[m_i97] - m_u[m_j97];
  if (uni < 0.0f) uni += 1.0f;
  m_u[m_i97] = uni;
  if (--m_i97 == 0) m_i97 = 97;
  if (--m_j97 == 0) m_j97 = 97;
  m_c -= m_cd;
  if (m_c < 0.0f) m_c += m_cm;
  uni -= m_c;
  if (uni < 0.0f) uni += 1.0f;
  return uni;
}

uint32_t VRanmar::Next32() {
  const float x = Next();
  const float y = Next();
  const auto high = static_cast<uint32_t>(x * 65536.0f);
  const auto low = static_cast<uint32_t>(y * 65536.0f);
  return (high << 16) | (low & 0xFFFFu);
}
