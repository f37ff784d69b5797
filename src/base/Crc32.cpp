#include "base/Crc32.h"

#include <zlib.h>

// zlib's CRC-32 is the same checksum (reflected 0xEDB88320, continued from a
// previous result) and works on several bytes per step: a byte-at-a-time
// table loop ran at a tenth of loopback speed and held back every file
// transfer, on both ends.
uint32_t Crc32Update(const void* data, int32_t length, uint32_t start) {
  if (length <= 0) return start;
  return static_cast<uint32_t>(
      crc32(static_cast<uLong>(start), static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}
