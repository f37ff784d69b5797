#pragma once
// VConnectionDescriptor: the 76-byte record each side of a connection sends once,
// before anything else, to say whether it can encrypt and with which library.
// A plain value; its bytes are its wire image (little-endian).

#include <cstdint>
#include <cstring>
#include <string>

#pragma pack(push, 1)
struct VConnectionDescriptor {
  static constexpr uint32_t kSignature = 0x4E475368;  // the bytes "hSGN"

  uint32_t signature = kSignature;
  uint32_t capable = 0;    // 1 when the sender has loaded and initialised the library
  char identity[64] = {};  // the first four characters of the library identity; the rest 0
  uint32_t value = 0;      // the library value

  // A descriptor for this side: the identity is cut to its first four characters.
  static VConnectionDescriptor Make(bool capable, const std::string& identity, uint32_t value) {
    VConnectionDescriptor d;
    d.capable = capable ? 1 : 0;
    std::memcpy(d.identity, identity.data(), identity.size() < 4 ? identity.size() : 4);
    d.value = value;
    return d;
  }
};
#pragma pack(pop)

static_assert(sizeof(VConnectionDescriptor) == 76, "the descriptor is 76 bytes on the wire");
