#include "text/VExcelReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/CodePage.h"
#include "text/TextFileUtils.h"
#include "text/VCompoundFile.h"

namespace {

enum : uint16_t {
  kFormula = 0x0006,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kString = 0x0207,
  kRk = 0x027E,
  kBof = 0x0809,
};


struct Record {
  uint16_t type = 0;
  size_t offset = 0;  // of the data, in the stream
  size_t length = 0;
};

// The record at `pos`; false at the stream's end or when its length leaves
// the stream (which ends the workbook).
bool RecordAt(const std::string& stream, size_t pos, Record& r) {
  if (pos > stream.size() || stream.size() - pos < 4) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data()) + pos;
  r.type = LittleEndian16(bytes);
  r.length = LittleEndian16(bytes + 2);
  r.offset = pos + 4;
  return r.length <= stream.size() - r.offset;
}

// Reads a record's data (from `at` on) and, with `continued`, the CONTINUE
// records after it as one sequence of segments, each found when the one
// before is used up. A string's characters that reach a segment's end go on
// in the next segment after one byte of flags (its high-byte flag may
// change there).
class SegmentReader {
 public:
  SegmentReader(const std::string& stream, const Record& first, size_t at, bool continued)
      : m_stream(stream),
        m_bytes(reinterpret_cast<const unsigned char*>(stream.data())),
        m_segment{first.type, first.offset + at, first.length - at},
        m_next(first.offset + first.length),
        m_continued(continued) {}

  bool AtSegmentEnd() const { return m_pos == m_segment.length; }
  bool NextSegment() {
    Record next;
    if (!m_continued || !RecordAt(m_stream, m_next, next) || next.type != kContinue) return false;
    m_segment = next;
    m_next = next.offset + next.length;
    m_pos = 0;
    return true;
  }
  size_t LeftInSegment() const { return m_segment.length - m_pos; }

  // Bytes read straight on, across segment ends.
  bool Read(size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i) {
      while (LeftInSegment() == 0)
        if (!NextSegment()) return false;
      const unsigned char b = m_bytes[m_segment.offset + m_pos++];
      if (out != nullptr) out[i] = b;
    }
    return true;
  }
  bool Skip(uint64_t count) {
    while (count > 0) {
      while (LeftInSegment() == 0)
        if (!NextSegment()) return false;
      const size_t step = static_cast<size_t>(std::min<uint64_t>(count, LeftInSegment()));
      m_pos += step;
      count -= step;
    }
    return true;
  }

  // `count` characters, 8-bit or 16-bit as `highByte` says, each segment
  // after the first starting with its own flags byte.
  bool Characters(size_t count, bool highByte, std::string& out) {
    while (count > 0) {
      if (LeftInSegment() == 0) {
        unsigned char flags = 0;
        if (!NextSegment() || !Read(1, &flags)) return false;
        highByte = (flags & 1) != 0;
      }
      const size_t width = highByte ? 2 : 1;
      const size_t here = std::min(count, LeftInSegment() / width);
      if (here == 0) return false;  // half a character left in the segment
      const unsigned char* p = m_bytes + m_segment.offset + m_pos;
      for (size_t i = 0; i < here; ++i)
        out += Utf16UnitToWin1251(highByte ? static_cast<char16_t>(LittleEndian16(p + 2 * i)) : static_cast<char16_t>(p[i]));
      m_pos += here * width;
      count -= here;
    }
    return true;
  }

 private:
  const std::string& m_stream;
  const unsigned char* m_bytes;
  Record m_segment;     // the segment being read
  size_t m_next;        // where the record after it starts
  bool m_continued;
  size_t m_pos = 0;     // in m_segment
};

// One BIFF8 unicode string (XLUnicodeRichExtendedString): a 16-bit count
// (8-bit with `shortCount`), flags, optional run and phonetic sizes, the
// characters, then the runs and phonetic data that are skipped.
bool ReadBiff8String(SegmentReader& reader, bool shortCount, std::string& out) {
  unsigned char head[2] = {0, 0};
  if (!reader.Read(shortCount ? 1 : 2, head)) return false;
  const size_t count = shortCount ? head[0] : LittleEndian16(head);
  unsigned char flags = 0;
  if (!reader.Read(1, &flags)) return false;
  uint16_t runs = 0;
  uint32_t phonetic = 0;
  unsigned char field[4];
  if ((flags & 0x08) != 0) {
    if (!reader.Read(2, field)) return false;
    runs = LittleEndian16(field);
  }
  if ((flags & 0x04) != 0) {
    if (!reader.Read(4, field)) return false;
    phonetic = LittleEndian32(field);
  }
  if (!reader.Characters(count, (flags & 0x01) != 0, out)) return false;
  return reader.Skip(4ull * runs) && reader.Skip(phonetic);
}

class Workbook {
 public:
  Workbook(const std::string& stream, size_t limit) : m_stream(stream), m_limit(limit) {}

  // False when the workbook is encrypted.
  bool Read(std::string& text) {
    Record r;
    for (size_t pos = 0; m_text.size() < m_limit && RecordAt(m_stream, pos, r); pos = r.offset + r.length) {
      const auto* d = reinterpret_cast<const unsigned char*>(m_stream.data()) + r.offset;
      switch (r.type) {
        case kBof:
          if (r.length >= 2 && !m_versionKnown) {
            m_biff8 = LittleEndian16(d) >= 0x0600;
            m_versionKnown = true;
          }
          EndRow();
          m_row = -1;
          break;
        case kFilePass:
          return false;
        case kCodePage:
          if (r.length >= 2) m_codePage = LittleEndian16(d) == 0x8000 ? 10000 : LittleEndian16(d);
          break;
        case kBoundSheet:
          if (r.length >= 7) {
            std::string name;
            if (m_biff8) {
              SegmentReader reader(m_stream, r, 6, false);
              ReadBiff8String(reader, true, name);
            } else {
              name = EightBit(d + 7, std::min<size_t>(d[6], r.length - 7));
            }
            Line(name);
          }
          break;
        case kSst:
          if (m_biff8 && r.length >= 8) ReadSst(r);
          break;
        case kLabelSst:
          if (r.length >= 10) {
            const uint32_t index = LittleEndian32(d + 6);
            if (index < m_shared.size()) Cell(LittleEndian16(d), m_shared[index]);
          }
          break;
        case kLabel:
        case kRString:
          if (r.length >= 8) Cell(LittleEndian16(d), CellString(r, 6));
          break;
        case kString:
          if (m_formulaString && r.length >= 2) Cell(m_formulaRow, CellString(r, 0));
          m_formulaString = false;
          break;
        case kNumber:
          if (r.length >= 14) {
            double value;
            std::memcpy(&value, d + 6, sizeof value);  // little-endian IEEE like the host
            Cell(LittleEndian16(d), Number(value));
          }
          break;
        case kRk:
          if (r.length >= 10) Cell(LittleEndian16(d), Number(RkValue(LittleEndian32(d + 6))));
          break;
        case kMulRk:
          // row, first column, (xf, rk) pairs, last column
          for (size_t at = 4; at + 6 <= r.length - 2 && r.length >= 6; at += 6)
            Cell(LittleEndian16(d), Number(RkValue(LittleEndian32(d + at + 2))));
          break;
        case kFormula:
          m_formulaString = false;
          if (r.length >= 14) {
            if (LittleEndian16(d + 12) == 0xFFFF) {
              m_formulaString = d[6] == 0;  // the text comes in the STRING record next
              m_formulaRow = LittleEndian16(d);
            } else {
              double value;
              std::memcpy(&value, d + 6, sizeof value);
              Cell(LittleEndian16(d), Number(value));
            }
          }
          break;
        default:
          break;
      }
    }
    EndRow();
    if (m_text.size() > m_limit) m_text.resize(m_limit);
    text = std::move(m_text);
    return true;
  }

 private:
  std::string EightBit(const unsigned char* bytes, size_t count) const {
    return ToWin1251(std::string(reinterpret_cast<const char*>(bytes), count), m_codePage);
  }

  // The string of a LABEL, RSTRING or STRING record from `at` on.
  std::string CellString(const Record& r, size_t at) const {
    std::string value;
    if (m_biff8) {
      SegmentReader reader(m_stream, r, at, false);
      ReadBiff8String(reader, false, value);
    } else if (r.length >= at + 2) {
      const auto* d = reinterpret_cast<const unsigned char*>(m_stream.data()) + r.offset + at;
      value = EightBit(d + 2, std::min<size_t>(LittleEndian16(d), r.length - at - 2));
    }
    return value;
  }

  // The shared strings: the SST record and the CONTINUE records after it.
  void ReadSst(const Record& sst) {
    const auto* d = reinterpret_cast<const unsigned char*>(m_stream.data()) + sst.offset;
    const uint32_t unique = LittleEndian32(d + 4);
    SegmentReader reader(m_stream, sst, 8, true);
    m_shared.clear();
    // No more strings are believed than the bytes could hold (three each).
    m_shared.reserve(std::min<size_t>(unique, m_stream.size() / 3));
    for (uint32_t k = 0; k < unique; ++k) {
      if (reader.AtSegmentEnd() && !reader.NextSegment()) break;
      std::string value;
      if (!ReadBiff8String(reader, false, value)) break;
      m_sharedBytes += value.size();
      m_shared.push_back(std::move(value));
      if (m_sharedBytes > m_limit) break;
    }
  }

  static double RkValue(uint32_t rk) {
    double value;
    if ((rk & 2) != 0) {
      value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
      const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
      std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 1) != 0 ? value / 100 : value;
  }

  static std::string Number(double value) {
    if (value != value) return std::string();  // NaN
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
  }

  void Cell(int row, const std::string& value) {
    if (value.empty()) return;
    if (row != m_row) {
      EndRow();
      m_row = row;
    } else {
      m_text += '\t';
    }
    m_text += value;
    m_rowOpen = true;
  }
  void EndRow() {
    if (m_rowOpen) m_text += '\n';
    m_rowOpen = false;
  }
  void Line(const std::string& value) {
    if (value.empty()) return;
    EndRow();
    m_text += value;
    m_text += '\n';
    m_row = -1;
  }

  const std::string& m_stream;
  const size_t m_limit;
  bool m_biff8 = true;
  bool m_versionKnown = false;
  int m_codePage = 1252;
  std::vector<std::string> m_shared;
  size_t m_sharedBytes = 0;
  std::string m_text;
  int m_row = -1;
  bool m_rowOpen = false;
  bool m_formulaString = false;
  int m_formulaRow = 0;
};

}  // namespace

int VExcelReader::ExtractFromStream(const std::string& stream, size_t limit, std::string& text) {
  std::string extracted;
  Workbook workbook(stream, limit);
  if (!workbook.Read(extracted) || extracted.empty()) return 0;
  text = std::move(extracted);
  return 1;
}

int VExcelReader::Extract(const std::string& path, size_t limit, std::string& text) {
  VCompoundFile file;
  if (!file.Open(path)) return 0;
  for (const char* name : {"Workbook", "Book"}) {
    uint64_t size = 0;
    std::string stream;
    if (file.StreamSize(name, size) && file.ReadStream(name, 0, size, stream))
      return ExtractFromStream(stream, limit, text);
  }
  return 0;
}
