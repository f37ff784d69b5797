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
#include <initializer_list>
#include <string>
#include <variant>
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
  // A parameter list (the request of 2000) after its byte count: each value
  // a long or a text, named p0, p1, ...; a text goes as it stands, so it may
  // hold a NUL anywhere.
  RequestBytes& Parameters(std::initializer_list<std::variant<int32_t, std::string>> values) {
    VByteBuffer buffer;
    buffer.WriteString("");
    buffer.WriteLong(static_cast<int32_t>(values.size()));
    int32_t index = 0;
    for (const auto& value : values) {
      const bool number = std::holds_alternative<int32_t>(value);
      buffer.WriteLong(number ? 1 : 3);  // the kind: a long or a text
      buffer.WriteString("p" + std::to_string(index++));
      if (number)
        buffer.WriteLong(std::get<int32_t>(value));
      else
        buffer.WriteString(std::get<std::string>(value));
    }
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
