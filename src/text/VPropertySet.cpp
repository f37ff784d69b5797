/*
 * Parses a property set stream by hand through Bytes, whose reads fail instead of running past the
 * end. The header's byte-order mark and section count lead to the section whose FMTID matches
 * kDocSummaryFmtid. That section's size, property count and property list are checked, and each
 * property is then read at its offset from the section start. The format bytes are converted only
 * after the loop, so the code page applies whichever property comes first. summary is written only
 * when the whole parse succeeds.
 */
#include "text/VPropertySet.h"

#include <cstring>
#include <string_view>

#include "platform/CodePage.h"

namespace {

// {D5CDD502-2E9C-101B-9397-08002B2CF9AE} as it is stored.
constexpr unsigned char kDocSummaryFmtid[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
constexpr uint16_t kTypeI2 = 2, kTypeI4 = 3, kTypeUI4 = 19, kTypeLpstr = 30, kTypeLpwstr = 31;
constexpr uint32_t kMaxProperties = 4096;

// Bounded little-endian reads over the stream.
class Bytes {
 public:
  explicit Bytes(const std::string& bytes) : m_bytes(bytes) {}
  // Written as a subtraction so that at + count cannot overflow. With 10 bytes, Has(8, 2) holds
  // and Has(8, 3) does not.
  bool Has(uint64_t at, uint64_t count) const { return at <= m_bytes.size() && count <= m_bytes.size() - at; }
  bool U16(uint64_t at, uint16_t& v) const {
    if (!Has(at, 2)) return false;
    v = static_cast<uint16_t>(Byte(at) | Byte(at + 1) << 8);
    return true;
  }
  bool U32(uint64_t at, uint32_t& v) const {
    uint16_t low, high;
    if (!U16(at, low) || !U16(at + 2, high)) return false;
    v = low | static_cast<uint32_t>(high) << 16;
    return true;
  }
  std::string_view View(uint64_t at, uint64_t count) const { return std::string_view(m_bytes).substr(at, count); }

 private:
  unsigned Byte(uint64_t at) const { return static_cast<unsigned char>(m_bytes[at]); }
  const std::string& m_bytes;
};

std::string StripNuls(std::string text) {
  size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

std::string ToWindows1251(const std::string& bytes, uint16_t codePage) {
  // Code page 0 (no code page property read) and 1251 keep the bytes up to the first NUL.
  if (codePage == 1251 || codePage == 0) return StripNuls(bytes);
  if (codePage == 65001) return Utf8ToWin1251(StripNuls(bytes));
  if (codePage == 1200) {
    // UTF-16LE: the bytes are paired, an odd last byte is dropped and the text is cut at the first
    // zero unit.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t k = 0; k < units.size(); ++k)
      units[k] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                       static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
    size_t end = units.find(u'\0');
    return Utf16ToWin1251(units.data(), end == std::u16string::npos ? units.size() : end);
  }
  // Other pages go through ConvertCharset by name, e.g. 1252 as CP1252, with NULs cut before and
  // after.
  return StripNuls(ConvertCharset(StripNuls(bytes), ("CP" + std::to_string(codePage)).c_str(), "CP1251"));
}

}  // namespace

bool VPropertySet::ParseDocumentSummary(const std::string& stream, VDocumentSummary& summary) {
  const Bytes b(stream);
  uint16_t byteOrder = 0;
  uint32_t sections = 0;
  if (!b.U16(0, byteOrder) || byteOrder != 0xFFFE || !b.U32(24, sections)) return false;
  // The section list: FMTID and offset, 20 bytes each.
  uint64_t section = 0;
  bool found = false;
  for (uint32_t i = 0; i < sections && !found; ++i) {
    // Entries follow the 28-byte header, each with 16 bytes of FMTID and then a 4-byte offset.
    // Entry 2 starts at 68 and its offset sits at 84. The first matching entry wins.
    const uint64_t entry = 28 + 20ull * i;
    uint32_t offset = 0;
    if (!b.Has(entry, 20) || !b.U32(entry + 16, offset)) return false;
    if (std::memcmp(b.View(entry, 16).data(), kDocSummaryFmtid, 16) == 0) {
      section = offset;
      found = true;
    }
  }
  uint32_t sectionSize = 0, count = 0;
  if (!found || !b.U32(section, sectionSize) || !b.U32(section + 4, count)) return false;
  // The whole list of 8-byte (id, offset) pairs must lie in the stream, so the two unchecked reads
  // of id and offset below cannot fail.
  if (!b.Has(section, sectionSize) || count > kMaxProperties || !b.Has(section + 8, 8ull * count)) return false;

  VDocumentSummary result;
  uint16_t codePage = 0;
  std::string formatBytes;
  uint16_t formatType = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0, offset = 0;
    b.U32(section + 8 + 8ull * i, id);
    b.U32(section + 12 + 8ull * i, offset);
    const uint64_t value = section + offset;
    uint16_t type = 0;
    // Offsets are relative to the section and must fall inside it. A value starts with its 2-byte
    // type, and its data begins 4 bytes later.
    if (offset >= sectionSize || !b.U16(value, type)) return false;
    if (id == kCodePage) {
      if (type != kTypeI2 || !b.U16(value + 4, codePage)) return false;
      continue;
    }
    if (id == kPresentationFormat) {
      uint32_t length = 0;
      if ((type != kTypeLpstr && type != kTypeLpwstr) || !b.U32(value + 4, length)) return false;
      // An LPWSTR length counts characters of two bytes each, so length 5 means 10 bytes. An LPSTR
      // length is in bytes.
      const uint64_t byteCount = type == kTypeLpwstr ? 2ull * length : length;
      if (!b.Has(value + 8, byteCount)) return false;
      formatBytes = std::string(b.View(value + 8, byteCount));
      formatType = type;
      continue;
    }
    std::optional<int32_t>* field = id == kBytes             ? &result.bytes
                                    : id == kParagraphs      ? &result.paragraphs
                                    : id == kSlides          ? &result.slides
                                    : id == kNotes           ? &result.notes
                                    : id == kHiddenSlides    ? &result.hiddenSlides
                                    : id == kMultimediaClips ? &result.multimediaClips
                                                             : nullptr;
    // Unknown ids and counters of other types are skipped, and a repeated id overwrites the
    // earlier value.
    if (field == nullptr || (type != kTypeI4 && type != kTypeUI4)) continue;
    uint32_t number = 0;
    if (!b.U32(value + 4, number)) return false;
    *field = static_cast<int32_t>(number);
  }
  if (formatType != 0)
    result.presentationFormat = ToWindows1251(formatBytes, formatType == kTypeLpwstr ? 1200 : codePage);
  summary = std::move(result);
  return true;
}
