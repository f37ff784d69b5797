#pragma once
// Test helpers for the wire records: byte images written out field by field
// from the layout tables (independently of the structs), and dates with
// distinct field values. Fields of the packed records may be misaligned:
// compare copies (int32_t{rec.Field}), never references to them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sqltypes.h>

using Bytes = std::vector<unsigned char>;

// A fixed-size image: every byte 0 until a field is placed at its offset.
class GoldenImage {
 public:
  explicit GoldenImage(size_t size) : m_bytes(size, 0) {}

  GoldenImage& Long(size_t offset, int32_t value) {
    auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) m_bytes.at(offset + i) = static_cast<unsigned char>(u >> (8 * i));
    return *this;
  }
  GoldenImage& Word(size_t offset, uint16_t value) {
    m_bytes.at(offset) = static_cast<unsigned char>(value);
    m_bytes.at(offset + 1) = static_cast<unsigned char>(value >> 8);
    return *this;
  }
  GoldenImage& Text(size_t offset, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) m_bytes.at(offset + i) = static_cast<unsigned char>(text[i]);
    return *this;
  }
  GoldenImage& Fill(size_t offset, size_t count, unsigned char value) {
    for (size_t i = 0; i < count; ++i) m_bytes.at(offset + i) = value;
    return *this;
  }
  // A date: year, month, day, hour, minute, second (16-bit each), fraction (32-bit).
  GoldenImage& Date(size_t offset, int16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                    uint16_t second, uint32_t fraction) {
    Word(offset, static_cast<uint16_t>(year)).Word(offset + 2, month).Word(offset + 4, day);
    Word(offset + 6, hour).Word(offset + 8, minute).Word(offset + 10, second);
    return Long(offset + 12, static_cast<int32_t>(fraction));
  }
  const Bytes& GetBytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
};

// A sequential image (composite records): fields appended in order.
class ImageWriter {
 public:
  ImageWriter& Long(int32_t value) {
    auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<unsigned char>(u >> (8 * i)));
    return *this;
  }
  ImageWriter& Text(const std::string& text) {
    Long(static_cast<int32_t>(text.size()));
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return *this;
  }
  ImageWriter& Raw(const std::string& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // An object key: its text padded with zeros to 64 bytes.
  ImageWriter& Key(const std::string& text) {
    std::string field = text;
    field.resize(64, '\0');
    return Raw(field);
  }
  ImageWriter& Date(int16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                    uint32_t fraction) {
    for (uint16_t w : {static_cast<uint16_t>(year), month, day, hour, minute, second}) {
      m_bytes.push_back(static_cast<unsigned char>(w));
      m_bytes.push_back(static_cast<unsigned char>(w >> 8));
    }
    return Long(static_cast<int32_t>(fraction));
  }
  const Bytes& GetBytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
};

// A composite record as it travels: the image's 32-bit length, then the image.
inline Bytes Framed(const Bytes& image) {
  Bytes out = ImageWriter().Long(static_cast<int32_t>(image.size())).GetBytes();
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

template <class T>
Bytes BytesOf(const T& value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), static_cast<const void*>(&value), sizeof(T));
  return bytes;
}

template <class T>
T FromBytes(const Bytes& bytes) {
  T value;
  std::memcpy(static_cast<void*>(&value), bytes.data(), sizeof(T));
  return value;
}

inline TIMESTAMP_STRUCT MakeDate(int16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                 uint16_t second, uint32_t fraction) {
  TIMESTAMP_STRUCT date{};
  date.year = year;
  date.month = month;
  date.day = day;
  date.hour = hour;
  date.minute = minute;
  date.second = second;
  date.fraction = fraction;
  return date;
}

inline bool SameDate(const TIMESTAMP_STRUCT& a, const TIMESTAMP_STRUCT& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Damaged copies of a valid image for fuzz-style tests: cut at a random
// length, or with a random 4-byte word (often an extreme value) written at a
// random offset, or both. Deterministic for a given seed.
class ImageMutator {
 public:
  explicit ImageMutator(uint32_t seed) : m_random(seed) {}

  Bytes Mutate(const Bytes& image) {
    Bytes out = image;
    unsigned what = Pick(3);
    if ((what & 1) != 0 && !out.empty()) {
      static const int32_t extremes[] = {0, -1, 1, INT32_MIN, INT32_MAX, 0x4000000, 0x7FFF, 255, 256};
      int32_t value =
          Pick(2) == 0 ? extremes[Pick(sizeof extremes / sizeof extremes[0])] : static_cast<int32_t>(m_random());
      size_t at = Pick(out.size());
      for (int i = 0; i < 4 && at + i < out.size(); ++i)
        out[at + i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
    }
    if ((what & 2) != 0 || what == 0) out.resize(Pick(out.size() + 1));
    return out;
  }

 private:
  size_t Pick(size_t bound) { return bound == 0 ? 0 : static_cast<size_t>(m_random() % bound); }

  std::mt19937 m_random;
};
