#pragma once
// VHelperMessage: one message between the server and its extraction helper
// (the program dkextract beside the server): a frame of an 8-byte header
// (the magic "DKX1" and the body's length, little-endian) and a body of
// fields, each its length (4 bytes, little-endian) and its bytes. A number
// is a field of 8 bytes. What the fields of each message mean is the
// business of its sender and receiver (VTextJob, the recognition request);
// this only frames and checks them.
//
// Nothing that arrives is trusted: the reader of a frame checks the header's
// length against a bound of its own before it reads the body, and each field
// against what is left of the body. A value; no thread rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VHelperMessage {
 public:
  static constexpr size_t kHeaderSize = 8;
  static constexpr uint32_t kMagic = 0x3158'4B44;  // "DKX1"

  // The helper program beside the server, and what it says when it is
  // ready: "ready" and this version, which must be the server's own.
  static constexpr const char* kProgramName = "dkextract";
  static constexpr uint64_t kProtocolVersion = 2;
  // Its exit code when it could not get memory.
  static constexpr int kExitOutOfMemory = 86;
  // The largest request and result (without a text) either side reads.
  static constexpr uint32_t kMaxMessage = 1u << 20;

  // Building.
  VHelperMessage& Add(std::string_view bytes);
  VHelperMessage& AddNumber(uint64_t value);
  // The whole frame: header and body.
  std::string Frame() const;
  // The header of a frame whose body is `bodyLength` raw bytes (a text).
  static std::string RawHeader(uint32_t bodyLength);

  // The body's length from a frame's header; false when it is not one of
  // ours or is longer than `maxBody`.
  static bool ReadHeader(const char (&header)[kHeaderSize], uint32_t maxBody, uint32_t& bodyLength);
  // Splits a body into fields; false when a field runs past its end.
  static bool Parse(std::string_view body, VHelperMessage& message);

  // Reading, in order; false (and nothing taken) when the next field is missing, longer than
  // `maxBytes` or, for a number, not 8 bytes long or above `max` (a flag:
  // 0 or 1). The reader of a reply gives every bound it knows.
  bool Next(std::string& bytes, size_t maxBytes = SIZE_MAX);
  bool NextNumber(uint64_t& value, uint64_t max = UINT64_MAX);
  bool NextFlag(bool& value);
  size_t FieldCount() const { return m_fields.size(); }
  bool AtEnd() const { return m_next >= m_fields.size(); }

 private:
  std::vector<std::string> m_fields;
  size_t m_next = 0;
};
