#pragma once
// RequestBytes: the bytes of a command's request as a client sends them:
// 32-bit numbers, texts (32-bit length, then the characters) and raw
// records, in order.
//
//   h.Run(304, RequestBytes().Int(100).Text("Новое имя"));
//
// A value; one thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/VByteBuffer.h"

class RequestBytes {
 public:
  RequestBytes& Int(int32_t value) { return Bytes(&value, sizeof value); }
  RequestBytes& Text(const std::string& text) {
    Int(static_cast<int32_t>(text.size()));
    return Bytes(text.data(), text.size());
  }
  // A record in its image form after its byte count (as 204 receives a card).
  template <class Record>
  RequestBytes& Image(const Record& record) {
    VByteBuffer buffer;
    record.WriteTo(buffer);
    Int(buffer.GetLength());
    return Bytes(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
  }
  RequestBytes& Bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    return *this;
  }
  operator const std::vector<unsigned char>&() const { return m_bytes; }  // NOLINT

 private:
  std::vector<unsigned char> m_bytes;
};
