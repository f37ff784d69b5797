#include "text/VWordReader.h"

#include <algorithm>
#include <cstddef>
#include <limits>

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
  static constexpr uint16_t kWord97Fib = 0xC1;
  static constexpr size_t kClxPair = 33;  // fcClx/lcbClx among the offset-length pairs
  static constexpr size_t kMaxFieldDepth = 64;

  // The text of Word 6.0 and Word 95 files: a single stream, 8-bit text in
  // `codePage`; a fast-saved file's current text through the piece table
  // that the block's fcClx/lcbClx name in that stream, any other file's
  // between fcMin and fcMac. False when the piece table is unusable.
  bool ReadWord6(int codePage, std::string& text) {
    m_word6 = true;
    m_table = nullptr;  // the bytes as they stand; re-coded once read whole
    if (m_stream.size() < VWordReader::kFcMacOffset + 4) return false;
    std::string raw;
    if ((Le16(m_stream, VWordReader::kFlagsOffset) & kComplexFlag) == 0) {
      const uint32_t fcMin = Le32(m_stream, VWordReader::kFcMinOffset);
      const uint32_t fcMac = Le32(m_stream, VWordReader::kFcMacOffset);
      if (fcMac < fcMin || fcMac > m_stream.size()) return false;
      PutBytes(fcMin, fcMac - fcMin);
      raw = std::move(m_out);
    } else {
      if (m_stream.size() < kWord6ClxOffset + 8) return false;
      const uint32_t fcClx = Le32(m_stream, kWord6ClxOffset);
      const uint32_t lcbClx = Le32(m_stream, kWord6ClxOffset + 4);
      if (lcbClx == 0 || fcClx > m_stream.size() || lcbClx > m_stream.size() - fcClx) return false;
      if (!ReadClx(m_stream.substr(fcClx, lcbClx), raw)) return false;
    }
    // A Russian Windows saves Cyrillic text under an English (or any
    // Western) language id as often as under a Russian one: text that reads
    // as Russian in Windows-1251 stays so.
    if (codePage != 1251 && !(codePage == 1252 && ReadsAsRussian(raw, 0))) raw = ToWin1251(std::move(raw), codePage);
    text = std::move(raw);
    return true;
  }

  static constexpr size_t kWord6ClxOffset = 0x160;
  static constexpr uint16_t kComplexFlag = 0x0004;  // fast-saved: the text lies in pieces

 private:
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
    if (!m_word6) m_table = Win1251TableOf(1252);  // Word 97's 8-bit pieces
    for (size_t k = 0; k < pieces && m_out.size() < m_limit; ++k) {
      const uint32_t cpStart = Le32(clx, at + 4 * k), cpEnd = Le32(clx, at + 4 * (k + 1));
      if (cpEnd < cpStart) return false;
      const size_t count = cpEnd - cpStart;
      const uint32_t fc = Le32(clx, descriptors + 8 * k + 2);
      // Word 6 pieces are 8-bit and lie at their byte offset.
      const bool compressed = m_word6 || (fc & 0x40000000u) != 0;
      const uint64_t offset = m_word6 ? fc : compressed ? (fc & 0x3FFFFFFFu) / 2 : fc;
      const uint64_t bytes = compressed ? count : 2 * static_cast<uint64_t>(count);
      if (offset > m_stream.size() || bytes > m_stream.size() - offset) return false;
      if (compressed) {
        PutBytes(offset, count);
        continue;
      }
      for (size_t c = 0; c < count && m_out.size() < m_limit; ++c) {
        const uint16_t unit = Le16(m_stream, offset + 2 * c);
        Put(unit, unit < 0x80 ? static_cast<char>(unit) : Utf16UnitToWin1251(unit));
      }
    }
    text = std::move(m_out);
    return true;
  }

  // 8-bit text from `offset` of the stream, in the code page of m_table.
  void PutBytes(uint64_t offset, size_t count) {
    for (size_t c = 0; c < count && m_out.size() < m_limit; ++c) {
      const unsigned char b = static_cast<unsigned char>(m_stream[offset + c]);
      Put(b, b < 0x80 || m_table == nullptr ? static_cast<char>(b) : m_table[b - 0x80]);
    }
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
  bool m_word6 = false;
  const char* m_table = nullptr;  // 8-bit text to Windows-1251; null: as it stands
};

// The Windows code page of the text of a Word 6.0, Word 95 or Word 2.0 file,
// from its language id: those versions store text in the code page of the
// Windows the author wrote in, which the language tells.
int CodePageOfLanguage(uint16_t lid) {
  switch (lid & 0x3FF) {
    case 0x19: case 0x22: case 0x23: case 0x02: case 0x2F: case 0x3F: case 0x40: case 0x43: case 0x44:
    case 0x50:
      return 1251;  // Russian, Ukrainian, Belarusian, Bulgarian, Macedonian, Kazakh, Kyrgyz, Uzbek, Tatar, Mongolian
    case 0x1A:
      return lid == 0x0C1A || lid == 0x1C1A ? 1251 : 1250;  // Serbian in Cyrillic; Croatian
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1B: case 0x24: case 0x1C:
      return 1250;  // Czech, Hungarian, Polish, Romanian, Slovak, Slovenian, Albanian
    case 0x08:
      return 1253;
    case 0x1F:
      return 1254;
    case 0x0D:
      return 1255;
    case 0x01: case 0x29: case 0x20:
      return 1256;
    case 0x25: case 0x26: case 0x27:
      return 1257;
    case 0x2A:
      return 1258;
    case 0x1E:
      return 874;
    default:
      return 1252;  // the Western languages, and any other
  }
}

constexpr uint16_t kWord6FirstFib = 101;  // Word 6.0; Word 95 is 104
constexpr uint16_t kWord6LastFib = 105;
constexpr size_t kLidOffset = 0x06;

// Word 2.0 (and 1.x) files are no compound files: the file is the stream.
constexpr uint16_t kWord2Ident = 0xA5DB;
constexpr uint16_t kWord1Ident = 0xA59B;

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
  if (!file.Open(path)) return ExtractWord2(path, maxLength, text);
  uint64_t streamSize = 0;
  std::string head;
  if (!file.StreamSize("WordDocument", streamSize) || streamSize < kFcMacOffset + 4 ||
      !file.ReadStream("WordDocument", 0, std::min<uint64_t>(streamSize, PieceTableText::kFibLookedAt), head))
    return 0;
  if (Le16(head, kFlagsOffset) & kEncryptedFlag) return 0;
  const uint16_t fib = Le16(head, 0x02);
  if (fib >= kWord6FirstFib && fib <= kWord6LastFib) {
    std::string stream;
    if (!file.ReadStream("WordDocument", 0, streamSize, stream)) return 0;
    PieceTableText pieces(stream, TextLimit(maxLength));
    std::string word6Text;
    if (!pieces.ReadWord6(CodePageOfLanguage(Le16(stream, kLidOffset)), word6Text)) return 0;
    text = std::move(word6Text);
    return 1;
  }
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

int VWordReader::ExtractWord2(const std::string& path, int32_t maxLength, std::string& text) {
  // Only a file that starts as one is read whole.
  std::string file;
  if (!ReadFileBytes(path, kFcMacOffset + 4, file) || file.size() < kFcMacOffset + 4) return 0;
  const uint16_t ident = Le16(file, 0);
  if (ident != kWord2Ident && ident != kWord1Ident) return 0;
  if (!ReadFileBytes(path, std::numeric_limits<size_t>::max(), file) || file.size() < kFcMacOffset + 4) return 0;
  const uint16_t flags = Le16(file, kFlagsOffset);
  // A fast-saved Word 2.0 file keeps its current text in pieces this reader
  // does not follow: no text rather than stale text.
  if ((flags & (kEncryptedFlag | PieceTableText::kComplexFlag)) != 0) return 0;
  const uint32_t fcMin = Le32(file, kFcMinOffset);
  const uint32_t fcMac = Le32(file, kFcMacOffset);
  if (fcMac < fcMin || fcMac > file.size()) return 0;
  // The same 8-bit reading as a Word 6 file that is not fast-saved.
  PieceTableText pieces(file, TextLimit(maxLength));
  std::string word2Text;
  if (!pieces.ReadWord6(CodePageOfLanguage(Le16(file, kLidOffset)), word2Text)) return 0;
  text = std::move(word2Text);
  return 1;
}
