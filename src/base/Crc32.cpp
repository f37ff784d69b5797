#include "base/Crc32.h"

#include <array>

namespace {

std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

uint32_t Crc32Update(const void* data, int32_t length, uint32_t start) {
  if (length <= 0) return start;
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  uint32_t crc = ~start;
  for (int32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF];
  return ~crc;
}
