/*
 * Reads the whole "PowerPoint Document" stream of a compound file and walks its records
 * recursively. Each 8-byte record header gives a version nibble (0x0F marks a container), a type
 * and a length. Containers are entered while the depth allows, and each one passes down whether it
 * lies in a slide or notes and whether it lies in programmable tags. Text atoms and qualifying
 * strings are converted unit by unit and appended as lines. The walk stops once the kept text
 * reaches the limit, and Take cuts the last piece down to it.
 */
#include "text/VPowerPointReader.h"

#include <cstdint>

#include "platform/CodePage.h"
#include "text/TextFileUtils.h"
#include "text/VCompoundFile.h"

namespace {

enum : uint16_t {
  kSlide = 0x03EE,
  kNotes = 0x03F0,
  kTextCharsAtom = 0x0FA0,
  kTextBytesAtom = 0x0FA8,
  kCString = 0x0FBA,
  kProgTags = 0x1388,
};


class Walker {
 public:
  Walker(const std::string& stream, size_t limit)
      : m_bytes(reinterpret_cast<const unsigned char*>(stream.data())), m_limit(limit) {}

  // The records from `begin` to `end`; `inSlide` when they lie in a slide or
  // notes container, `inTags` in programmable tags.
  void Walk(size_t begin, size_t end, int depth, bool inSlide, bool inTags) {
    size_t pos = begin;
    while (end - pos >= 8 && m_text.size() < m_limit) {
      const uint16_t version = LittleEndian16(m_bytes + pos) & 0x0F;
      const uint16_t type = LittleEndian16(m_bytes + pos + 2);
      const uint32_t length = LittleEndian32(m_bytes + pos + 4);
      const size_t data = pos + 8;
      // A length past the container's end abandons the rest of that container, and the enclosing
      // walk carries on after the container.
      if (length > end - data) return;
      if (version == 0x0F) {
        // A container deeper than kMaxDepth is skipped whole, but the walk continues after it.
        if (depth < VPowerPointReader::kMaxDepth)
          Walk(data, data + length, depth + 1, inSlide || type == kSlide || type == kNotes, inTags || type == kProgTags);
      } else if (type == kTextCharsAtom || (type == kCString && inSlide && !inTags)) {
        std::string piece;
        // Two bytes make each UTF-16 unit, and an odd last byte is ignored.
        for (size_t i = 0; i + 1 < length; i += 2) piece += Character(LittleEndian16(m_bytes + data + i));
        Append(piece);
      } else if (type == kTextBytesAtom) {
        std::string piece;
        for (size_t i = 0; i < length; ++i) piece += Character(m_bytes[data + i]);
        Append(piece);
      }
      pos = data + length;
    }
  }

  std::string Take() {
    if (m_text.size() > m_limit) m_text.resize(m_limit);
    return std::move(m_text);
  }

 private:
  static char Character(char16_t unit) {
    // Paragraph ends and vertical tabs (line breaks inside a paragraph).
    if (unit == u'\r' || unit == 0x0B) return '\n';
    if (unit < 0x20 && unit != u'\t') return ' ';
    return Utf16UnitToWin1251(unit);
  }
  void Append(const std::string& piece) {
    // A piece made only of blanks and breaks adds nothing, not even its line break.
    if (piece.find_first_not_of(" \n\t") == std::string::npos) return;
    m_text += piece;
    m_text += '\n';
  }

  const unsigned char* m_bytes;
  const size_t m_limit;
  std::string m_text;
};

}  // namespace

int VPowerPointReader::ExtractFromStream(const std::string& stream, size_t limit, std::string& text) {
  Walker walker(stream, limit);
  walker.Walk(0, stream.size(), 0, false, false);
  std::string extracted = walker.Take();
  if (extracted.empty()) return 0;
  text = std::move(extracted);
  return 1;
}

int VPowerPointReader::Extract(const std::string& path, size_t limit, std::string& text) {
  VCompoundFile file;
  if (!file.Open(path)) return 0;
  const char* name = "PowerPoint Document";
  uint64_t size = 0;
  std::string stream;
  if (!file.StreamSize(name, size) || !file.ReadStream(name, 0, size, stream)) return 0;
  return ExtractFromStream(stream, limit, text);
}
