#pragma once
// A typed stream over a byte string for the cache tests: writes append to
// `Bytes`, reads consume from the front, and reading past the end fails as a
// closed connection does. Errors are returned, not thrown.
#include <cstring>
#include <string>

#include "net/VIO.h"

class MemoryStream : public VIO {
 public:
  using VIO::Get;
  using VIO::Put;

  MemoryStream() { SetThrowMode(0); }
  explicit MemoryStream(std::string bytes) : Bytes(std::move(bytes)) { SetThrowMode(0); }

  uint32_t Put(const void* data, uint32_t length) override {
    Bytes.append(static_cast<const char*>(data), length);
    return 0;
  }
  uint32_t Get(void* buffer, uint32_t length) override {
    if (Bytes.size() - Read < length) return RaiseError("MemoryStream::Get(): ", VIOERR_CONNECTION_CLOSED);
    std::memcpy(buffer, Bytes.data() + Read, length);
    Read += length;
    return 0;
  }
  uint32_t Close() override { return 0; }
  uint32_t CheckData(int32_t* ready) override {
    *ready = Read < Bytes.size() ? 1 : 0;
    return 0;
  }

  std::string Bytes;
  std::size_t Read = 0;
};
