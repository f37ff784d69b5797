#include "text/VWordReader.h"

#include <algorithm>
#include <cstddef>

#include "platform/CodePage.h"
#include "text/TextFileUtils.h"
#include "text/VCompoundFile.h"
#include "text/VRtfTextReader.h"

namespace {

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

uint32_t Le32(const std::string& b, size_t at) {
  return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

std::string Utf16BlockToText(const std::string& block) {
  const size_t count = block.size() / 2;  // an odd last byte is no unit
  std::u16string units(count, u'\0');
  for (size_t k = 0; k < count; ++k) units[k] = static_cast<char16_t>(Le16(block, 2 * k));
  size_t first = 0;
  while (first + 1 < count && units[first] == 0) ++first;  // keep at least the last unit
  for (size_t k = first; k < count; ++k)
    if (units[k] == 0) units[k] = u' ';
  return Utf16ToWin1251(units.data() + first, count - first);
}

// The text of a Word 97-2003 document through its piece table: each piece of
// the text is 8-bit (Windows-1252, as the format stores "compressed" text) or
// UTF-16 and lies anywhere in the stream, so the current text of fast-saved
// files and of files that mix both kinds is read whole and in order. False
// when the file has no usable piece table (older formats, damage): the caller
// then reads the simple way.
class PieceTableText {
 public:
  static constexpr size_t kFibMinimum = 0x22;
  PieceTableText(const std::string& stream, size_t limit) : m_stream(stream), m_limit(limit) {}

  // Finds the piece table through the file information block at the start
  // of `m_stream`; false without one.
  bool Read(const VCompoundFile& file, std::string& text) {
    if (m_stream.size() < kFibMinimum) return false;
    if (Le16(m_stream, 0x02) < kWord97Fib) return false;
    std::string clx;
    if (!ReadClxBytes(file, m_stream, clx)) return false;
    return ReadClx(clx, text);
  }

  // The piece table's bytes, from the table stream; false when the block's
  // fields name none or leave the streams. `fib` is at least the block.
  static bool ReadClxBytes(const VCompoundFile& file, const std::string& fib, std::string& clx) {
    // The variable parts of the file information block, each checked.
    size_t at = 0x20;
    const size_t shorts = Le16(fib, at);
    at += 2 + 2 * shorts;
    if (at + 2 > fib.size()) return false;
    const size_t longs = Le16(fib, at);
    at += 2 + 4 * longs;
    if (at + 2 > fib.size()) return false;
    const size_t pairs = Le16(fib, at);
    at += 2;
    if (pairs <= kClxPair || at + 8 * (kClxPair + 1) > fib.size()) return false;
    const uint32_t fcClx = Le32(fib, at + 8 * kClxPair);
    const uint32_t lcbClx = Le32(fib, at + 8 * kClxPair + 4);
    const char* table = (Le16(fib, VWordReader::kFlagsOffset) & VWordReader::kTableOneFlag) ? "1Table" : "0Table";
    return lcbClx != 0 && file.ReadStream(table, fcClx, lcbClx, clx);
  }

  // Whether the block at the stream's start (its first bytes, up to
  // kFibLookedAt) names a piece table: only then is the whole stream read.
  static bool HasPieceTable(const VCompoundFile& file, const std::string& head) {
    std::string clx;
    return head.size() >= kFibMinimum && Le16(head, 0x02) >= kWord97Fib && ReadClxBytes(file, head, clx);
  }

  static constexpr size_t kFibLookedAt = 0x1000;

 private:
  static constexpr uint16_t kWord97Fib = 0xC1;
  static constexpr size_t kClxPair = 33;  // fcClx/lcbClx among the offset-length pairs
  static constexpr size_t kMaxFieldDepth = 64;

  bool ReadClx(const std::string& clx, std::string& text) {
    size_t at = 0;
    // Property modifiers first (0x01, a 16-bit size, the bytes), then the pieces.
    while (at < clx.size() && clx[at] == 0x01) {
      if (at + 3 > clx.size()) return false;
      at += 3 + Le16(clx, at + 1);
    }
    if (at + 5 > clx.size() || clx[at] != 0x02) return false;
    const uint32_t length = Le32(clx, at + 1);
    at += 5;
    if (length < 4 || length > clx.size() - at || (length - 4) % 12 != 0) return false;
    const size_t pieces = (length - 4) / 12;
    const size_t descriptors = at + 4 * (pieces + 1);
    const char* table = Win1251TableOf(1252);
    for (size_t k = 0; k < pieces && m_out.size() < m_limit; ++k) {
      const uint32_t cpStart = Le32(clx, at + 4 * k), cpEnd = Le32(clx, at + 4 * (k + 1));
      if (cpEnd < cpStart) return false;
      const size_t count = cpEnd - cpStart;
      const uint32_t fc = Le32(clx, descriptors + 8 * k + 2);
      const bool compressed = (fc & 0x40000000u) != 0;
      const uint64_t offset = compressed ? (fc & 0x3FFFFFFFu) / 2 : fc;
      const uint64_t bytes = compressed ? count : 2 * static_cast<uint64_t>(count);
      if (offset > m_stream.size() || bytes > m_stream.size() - offset) return false;
      for (size_t c = 0; c < count && m_out.size() < m_limit; ++c) {
        if (compressed) {
          const unsigned char b = static_cast<unsigned char>(m_stream[offset + c]);
          Put(b, b < 0x80 || table == nullptr ? static_cast<char>(b) : table[b - 0x80]);
        } else {
          const uint16_t unit = Le16(m_stream, offset + 2 * c);
          Put(unit, unit < 0x80 ? static_cast<char>(unit) : Utf16UnitToWin1251(unit));
        }
      }
    }
    text = std::move(m_out);
    return true;
  }

  // One character of the text: field instructions, optional hyphens and
  // control characters are dropped; marks of cells, lines and pages become
  // blanks and line breaks.
  void Put(uint32_t unit, char c) {
    switch (unit) {
      case 0x13:  // field begin: its instruction follows
        ++m_fieldDepth;
        if (m_fieldDepth <= kMaxFieldDepth) m_inResult[m_fieldDepth - 1] = false;
        return;
      case 0x14:  // field separator: its result follows
        if (m_fieldDepth > 0 && m_fieldDepth <= kMaxFieldDepth) m_inResult[m_fieldDepth - 1] = true;
        return;
      case 0x15:  // field end
        if (m_fieldDepth > 0) --m_fieldDepth;
        return;
      default:
        break;
    }
    bool inInstruction = false;
    for (size_t level = 0; level < m_fieldDepth && level < kMaxFieldDepth; ++level)
      inInstruction = inInstruction || !m_inResult[level];
    if (inInstruction) {
      // An instruction never holds a paragraph mark: a field begin without
      // its end (damage) hides no more than the rest of its paragraph.
      if (unit != 0x0D) return;
      m_fieldDepth = 0;
    }
    switch (unit) {
      case 0x0D:
        m_out += '\r';
        return;
      case 0x07:
      case 0x09:
        m_out += '\t';
        return;
      case 0x0B:
      case 0x0C:
      case 0x0E:
        m_out += '\n';
        return;
      case 0x1E:  // non-breaking hyphen
        m_out += '-';
        return;
      case 0x1F:  // optional hyphen
      case 0xAD:
        return;
      case 0xA0:
        m_out += ' ';
        return;
      default:
        if (unit < 0x20) return;  // pictures, note marks and other anchors
        m_out += c;
    }
  }

  const std::string& m_stream;
  const size_t m_limit;
  std::string m_out;
  size_t m_fieldDepth = 0;
  bool m_inResult[kMaxFieldDepth] = {};
};

std::string AnsiBlockToText(std::string block) {
  size_t first = 0;
  while (first + 1 < block.size() && block[first] == '\0') block[first++] = ' ';
  size_t end = block.find('\0', first);
  if (end != std::string::npos) block.resize(end);
  return block;
}

}  // namespace

bool VWordReader::IsUtf16Text(const char* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return false;
  size_t start = 0;
  while (start < count && bytes[start] == '\0') ++start;
  start = (start + 1) & ~static_cast<size_t>(1);
  if (start >= count) return false;
  size_t units = 0, otherHigh = 0;
  for (size_t at = start; at + 1 < count; at += 2) {
    ++units;
    unsigned char high = static_cast<unsigned char>(bytes[at + 1]);
    if (high != 0x00 && high != 0x04) ++otherHigh;
  }
  return units > 0 && 5 * otherHigh / units <= 1;
}

int VWordReader::Extract(const std::string& path, int32_t maxLength, std::string& text) {
  bool opened = false;
  if (BeginsWithRtf(path, opened)) return VRtfTextReader::ExtractRtf(path, maxLength, text);
  if (!opened) return 0;

  VCompoundFile file;
  if (!file.Open(path)) return 0;
  uint64_t streamSize = 0;
  std::string head;
  if (!file.StreamSize("WordDocument", streamSize) || streamSize < kFcMacOffset + 4 ||
      !file.ReadStream("WordDocument", 0, std::min<uint64_t>(streamSize, PieceTableText::kFibLookedAt), head))
    return 0;
  if (Le16(head, kFlagsOffset) & kEncryptedFlag) return 0;
  if (PieceTableText::HasPieceTable(file, head)) {
    // The pieces may lie anywhere: the stream is read once, whole (it is
    // never larger than the file).
    std::string stream;
    if (file.ReadStream("WordDocument", 0, streamSize, stream)) {
      PieceTableText pieces(stream, TextLimit(maxLength));
      std::string pieceText;
      if (pieces.Read(file, pieceText)) {
        text = std::move(pieceText);
        return 1;
      }
    }
  }
  const uint32_t fcMin = Le32(head, kFcMinOffset);
  const uint32_t fcMac = Le32(head, kFcMacOffset);
  if (fcMac < fcMin) return 0;
  const uint64_t length = std::min<uint64_t>(fcMac - fcMin, TextLimit(maxLength));
  std::string block;
  if (!file.ReadStream("WordDocument", fcMin, length, block)) return 0;

  text = IsUtf16Text(block.data(), block.size()) ? Utf16BlockToText(block) : AnsiBlockToText(std::move(block));
  return 1;
}
