// The CRC-32 of a whole file, as stored with every file version and compared
// when the file is sent. Any thread may call.
#pragma once

#include <cstdint>

// crc = the CRC-32 of the file's content (0 for an empty file); false, with
// crc 0, when the file cannot be opened or read.
bool ComputeFileCrc(const char* path, uint32_t& crc);
