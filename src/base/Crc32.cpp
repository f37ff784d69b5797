#include "base/Crc32.h"

#include <isa-l/crc.h>

// ISA-L's gzip CRC-32 is the same checksum (reflected 0xEDB88320, continued
// from a previous result). It folds 64 bytes a step with carry-less
// multiplication where the processor has it: zlib's several-bytes-a-step
// loop took a third of the server's time in a file transfer, on both ends.
uint32_t Crc32Update(const void* data, int32_t length, uint32_t start) {
  if (length <= 0) return start;
  return crc32_gzip_refl(start, static_cast<const unsigned char*>(data), static_cast<uint64_t>(length));
}
