#include "text/VTermOffsets.h"

#include <algorithm>

namespace {

void PutLe(std::string& out, uint32_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
}

uint32_t GetLe(const char* p, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

constexpr size_t kHashBytes = 2;

}  // namespace

uint32_t VTermOffsets::Hash(std::string_view term) {
  // 32-bit FNV-1a, folded to 16 bits.
  uint32_t h = 2166136261u;
  for (unsigned char c : term) {
    h ^= c;
    h *= 16777619u;
  }
  return (h ^ (h >> 16)) & 0xFFFFu;
}

std::string VTermOffsets::Encode(std::vector<Entry>& entries, std::vector<uint32_t>& ambiguous) {
  ambiguous.clear();
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
  uint32_t largest = 0;
  for (const Entry& e : entries) largest = std::max(largest, e.offset);
  const size_t width = largest < 0xFFFFu ? 2 : 4;
  const uint32_t ambiguousOffset = width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  std::string image(1, static_cast<char>(width));
  image.reserve(1 + entries.size() * (kHashBytes + width));
  for (size_t i = 0; i < entries.size();) {
    size_t end = i + 1;
    while (end < entries.size() && entries[end].hash == entries[i].hash) ++end;
    if (end - i > 1) ambiguous.push_back(entries[i].hash);
    PutLe(image, entries[i].hash, kHashBytes);
    PutLe(image, end - i > 1 ? ambiguousOffset : entries[i].offset, width);
    i = end;
  }
  return image;
}

VTermOffsets::Lookup VTermOffsets::Find(std::string_view image, uint32_t hash, uint32_t& offset) {
  if (image.empty() || (image[0] != 2 && image[0] != 4)) return Lookup::Missing;
  const size_t width = static_cast<size_t>(image[0]);
  const size_t entry = kHashBytes + width;
  const char* base = image.data() + 1;
  size_t low = 0;
  size_t high = (image.size() - 1) / entry;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const uint32_t at = GetLe(base + mid * entry, kHashBytes);
    if (at < hash) {
      low = mid + 1;
    } else if (at > hash) {
      high = mid;
    } else {
      offset = GetLe(base + mid * entry + kHashBytes, width);
      const uint32_t ambiguousOffset = width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
      return offset == ambiguousOffset ? Lookup::Ambiguous : Lookup::Found;
    }
  }
  return Lookup::Missing;
}
