/*
 * Builds and reads the helper's frames. Add and AddNumber collect fields, and Frame writes the
 * header, then each field as a 4-byte length and its bytes, all little-endian. On the reading side
 * ReadHeader checks a header before Parse splits the body into fields, which Next, NextNumber and
 * NextFlag hand out in order through m_next. Parse starts from an empty message, so fields of an
 * earlier message never mix in.
 */
#include "text/VHelperMessage.h"

#include <cstring>

namespace {

void FramePutLe32(std::string& out, uint32_t value) {
  // Least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

uint32_t FrameGetLe32(const char* bytes) {
  uint32_t value = 0;
  // Walks from the last byte down, so bytes[0] ends lowest; the unsigned char cast keeps a high
  // byte from sign-extending into the value.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

VHelperMessage& VHelperMessage::Add(std::string_view bytes) {
  m_fields.emplace_back(bytes);
  return *this;
}

VHelperMessage& VHelperMessage::AddNumber(uint64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  m_fields.push_back(std::move(bytes));
  return *this;
}

std::string VHelperMessage::Frame() const {
  size_t body = 0;
  // Each field costs its 4-byte length prefix plus its bytes, so the header's length counts the
  // prefixes too: fields of 3 and 0 bytes make a body of 11.
  for (const std::string& field : m_fields) body += 4 + field.size();
  std::string frame;
  frame.reserve(kHeaderSize + body);
  FramePutLe32(frame, kMagic);
  FramePutLe32(frame, static_cast<uint32_t>(body));
  for (const std::string& field : m_fields) {
    FramePutLe32(frame, static_cast<uint32_t>(field.size()));
    frame += field;
  }
  return frame;
}

std::string VHelperMessage::RawHeader(uint32_t bodyLength) {
  std::string header;
  FramePutLe32(header, kMagic);
  FramePutLe32(header, bodyLength);
  return header;
}

bool VHelperMessage::ReadHeader(const char (&header)[kHeaderSize], uint32_t maxBody, uint32_t& bodyLength) {
  // bodyLength is written whenever the magic matches, even when the result is false for a body
  // longer than maxBody.
  if (FrameGetLe32(header) != kMagic) return false;
  bodyLength = FrameGetLe32(header + 4);
  return bodyLength <= maxBody;
}

bool VHelperMessage::Parse(std::string_view body, VHelperMessage& message) {
  message = VHelperMessage();
  size_t at = 0;
  while (at < body.size()) {
    // Fewer than 4 bytes left cannot hold a length prefix; comparing against size minus at, never
    // at plus length, keeps the bound check from overflowing.
    if (body.size() - at < 4) return false;
    const uint32_t length = FrameGetLe32(body.data() + at);
    at += 4;
    if (length > body.size() - at) return false;
    message.m_fields.emplace_back(body.substr(at, length));
    at += length;
  }
  return true;
}

bool VHelperMessage::Next(std::string& bytes, size_t maxBytes) {
  // A missing or too long field is not taken: m_next moves only on success.
  if (m_next >= m_fields.size() || m_fields[m_next].size() > maxBytes) return false;
  bytes = m_fields[m_next++];
  return true;
}

bool VHelperMessage::NextNumber(uint64_t& value, uint64_t max) {
  if (m_next >= m_fields.size() || m_fields[m_next].size() != 8) return false;
  const std::string& bytes = m_fields[m_next];
  uint64_t number = 0;
  // Read from the last byte down, mirroring AddNumber's low-byte-first order.
  for (int i = 7; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  if (number > max) return false;
  value = number;
  ++m_next;
  return true;
}

bool VHelperMessage::NextFlag(bool& value) {
  uint64_t number = 0;
  // A bound of 1 rejects any other number, so a flag field holds exactly 0 or 1.
  if (!NextNumber(number, 1)) return false;
  value = number == 1;
  return true;
}
