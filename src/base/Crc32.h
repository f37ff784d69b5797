#pragma once
// The CRC-32 that file versions carry and transfers compare. Stateless: any
// thread may call.
#include <cstdint>

// CRC-32 (reflected polynomial 0xEDB88320) continued from `start`: 0 starts a new
// checksum, a previous result continues it over the next block. A length of 0 or
// less returns `start`.
uint32_t Crc32Update(const void* data, int32_t length, uint32_t start);
