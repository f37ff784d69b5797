#pragma once
// VKeyImage: the order of the composite cache keys. The maps sort those keys by
// comparing their byte images (each 32-bit field least significant byte
// first) as unsigned bytes from the first byte to the last, so folder 256
// sorts before folder 1. Comparing the byte-reversed fields as unsigned
// numbers, field by field, gives exactly that order without building images.
#include <cstdint>
#include <initializer_list>

class VKeyImage {
 public:
  // Whether the image of the fields `a` sorts before that of `b`; both lists
  // have the same length.
  static bool Less(std::initializer_list<std::int32_t> a, std::initializer_list<std::int32_t> b) {
    const std::int32_t* pb = b.begin();
    for (const std::int32_t fa : a) {
      const std::uint32_t ia = ImageOrder(fa), ib = ImageOrder(*pb++);
      if (ia != ib) return ia < ib;
    }
    return false;
  }

 private:
  static std::uint32_t ImageOrder(std::int32_t field) {
    const auto v = static_cast<std::uint32_t>(field);
    return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
  }
};
