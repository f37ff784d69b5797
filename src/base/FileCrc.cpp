/*
 * Folds each block that ReadFileBlocks delivers into a running CRC-32 and copies it to crc only
 * once the whole read has succeeded.
 */
#include "base/FileCrc.h"

#include "base/Crc32.h"
#include "platform/FileUtils.h"

bool ComputeFileCrc(const char* path, uint32_t& crc) {
  crc = 0;
  uint32_t value = 0;
  const bool read = ReadFileBlocks(path, 65535, [&value](const unsigned char* data, size_t length) {
    value = Crc32Update(data, static_cast<int32_t>(length), value);
  });
  if (!read) return false;
  crc = value;
  return true;
}
