#include "base/FileCrc.h"

#include <fstream>
#include <vector>

#include "base/Crc32.h"

bool ComputeFileCrc(const char* path, uint32_t& crc) {
  crc = 0;
  if (path == nullptr) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> block(65535);
  uint32_t value = 0;
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::streamsize got = in.gcount();
    if (got > 0) value = Crc32Update(block.data(), static_cast<int32_t>(got), value);
    if (in.bad()) return false;
    if (got == 0 || in.eof()) break;
  }
  crc = value;
  return true;
}
