#include "text/VRtfTextReader.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "platform/CodePage.h"
#include "text/TextFileUtils.h"

namespace {

// Property table: what each property index changes.
enum Action { kActionSpecial = 0, kActionByte = 1, kActionWord = 2 };
enum Group { kGroupChar = 0, kGroupPara = 1, kGroupSect = 2, kGroupDoc = 3 };

enum Property {
  kPropBold,
  kPropItalic,
  kPropUnderline,
  kPropLeftIndent,
  kPropRightIndent,
  kPropFirstIndent,
  kPropColumns,
  kPropPageNumberX,
  kPropPageNumberY,
  kPropPageWidth,
  kPropPageHeight,
  kPropMarginLeft,
  kPropMarginRight,
  kPropMarginTop,
  kPropMarginBottom,
  kPropFirstPage,
  kPropBreakKind,
  kPropPageNumberFormat,
  kPropFacingPages,
  kPropLandscape,
  kPropJustification,
  kPropPard,
  kPropPlain,
  kPropSectd,
  kPropCount
};

struct PropertyEntry {
  Action action;
  Group group;
};

constexpr PropertyEntry kProperties[kPropCount] = {
    {kActionByte, kGroupChar}, {kActionByte, kGroupChar},    {kActionByte, kGroupChar},    {kActionWord, kGroupPara},
    {kActionWord, kGroupPara}, {kActionWord, kGroupPara},    {kActionWord, kGroupSect},    {kActionWord, kGroupSect},
    {kActionWord, kGroupSect}, {kActionWord, kGroupDoc},     {kActionWord, kGroupDoc},     {kActionWord, kGroupDoc},
    {kActionWord, kGroupDoc},  {kActionWord, kGroupDoc},     {kActionWord, kGroupDoc},     {kActionWord, kGroupDoc},
    {kActionByte, kGroupSect}, {kActionByte, kGroupSect},    {kActionByte, kGroupDoc},     {kActionByte, kGroupDoc},
    {kActionByte, kGroupPara}, {kActionSpecial, kGroupPara}, {kActionSpecial, kGroupChar}, {kActionSpecial, kGroupSect},
};

// Keyword table.
enum Kind { kKindChar = 0, kKindDest = 1, kKindProp = 2, kKindSpec = 3 };
enum Special { kSpecBin = 0, kSpecHex = 1, kSpecSkipDest = 2, kSpecUnicode = 3 };
enum { kDestSkipIndex = 1 };
enum { kBreakNone, kBreakColumn, kBreakEven, kBreakOdd, kBreakPage };
enum { kPageDecimal, kPageUpperRoman, kPageLowerRoman, kPageUpperLetter, kPageLowerLetter };
enum { kJustLeft, kJustRight, kJustCenter, kJustFull };

struct Keyword {
  const char* word;
  int32_t defaultValue;
  bool passDefault;
  Kind kind;
  int index;
};

constexpr Keyword kKeywords[] = {
    {"b", 1, false, kKindProp, kPropBold},
    {"ul", 1, false, kKindProp, kPropUnderline},
    {"i", 1, false, kKindProp, kPropItalic},
    {"li", 0, false, kKindProp, kPropLeftIndent},
    {"ri", 0, false, kKindProp, kPropRightIndent},
    {"fi", 0, false, kKindProp, kPropFirstIndent},
    {"cols", 1, false, kKindProp, kPropColumns},
    {"sbknone", kBreakNone, true, kKindProp, kPropBreakKind},
    {"sbkcol", kBreakColumn, true, kKindProp, kPropBreakKind},
    {"sbkeven", kBreakEven, true, kKindProp, kPropBreakKind},
    {"sbkodd", kBreakOdd, true, kKindProp, kPropBreakKind},
    {"sbkpage", kBreakPage, true, kKindProp, kPropBreakKind},
    {"pgnx", 0, false, kKindProp, kPropPageNumberX},
    {"pgny", 0, false, kKindProp, kPropPageNumberY},
    {"pgndec", kPageDecimal, true, kKindProp, kPropPageNumberFormat},
    {"pgnucrm", kPageUpperRoman, true, kKindProp, kPropPageNumberFormat},
    {"pgnlcrm", kPageLowerRoman, true, kKindProp, kPropPageNumberFormat},
    {"pgnucltr", kPageUpperLetter, true, kKindProp, kPropPageNumberFormat},
    {"pgnlcltr", kPageLowerLetter, true, kKindProp, kPropPageNumberFormat},
    {"qc", kJustCenter, true, kKindProp, kPropJustification},
    {"ql", kJustLeft, true, kKindProp, kPropJustification},
    {"qr", kJustRight, true, kKindProp, kPropJustification},
    {"qj", kJustFull, true, kKindProp, kPropJustification},
    {"paperw", 12240, false, kKindProp, kPropPageWidth},
    {"paperh", 15480, false, kKindProp, kPropPageHeight},
    {"margl", 1800, false, kKindProp, kPropMarginLeft},
    {"margr", 1800, false, kKindProp, kPropMarginRight},
    {"margt", 1440, false, kKindProp, kPropMarginTop},
    {"margb", 1440, false, kKindProp, kPropMarginBottom},
    {"pgnstart", 1, true, kKindProp, kPropFirstPage},
    {"facingp", 1, true, kKindProp, kPropFacingPages},
    {"landscape", 1, true, kKindProp, kPropLandscape},
    {"par", 0, false, kKindChar, 0x0A},
    {"\n", 0, false, kKindChar, 0x0A},  // a backslash before a line break is a paragraph
    {"\r", 0, false, kKindChar, 0x0A},
    {"tab", 0, false, kKindChar, 0x09},
    {"ldblquote", 0, false, kKindChar, '"'},
    {"rdblquote", 0, false, kKindChar, '"'},
    {"bin", 0, false, kKindSpec, kSpecBin},
    {"*", 0, false, kKindSpec, kSpecSkipDest},
    {"'", 0, false, kKindSpec, kSpecHex},
    {"author", 0, false, kKindDest, kDestSkipIndex},
    {"buptim", 0, false, kKindDest, kDestSkipIndex},
    {"colortbl", 0, false, kKindDest, kDestSkipIndex},
    {"comment", 0, false, kKindDest, kDestSkipIndex},
    {"creatim", 0, false, kKindDest, kDestSkipIndex},
    {"doccomm", 0, false, kKindDest, kDestSkipIndex},
    {"fonttbl", 0, false, kKindDest, kDestSkipIndex},
    {"footer", 0, false, kKindDest, kDestSkipIndex},
    {"footerf", 0, false, kKindDest, kDestSkipIndex},
    {"footerl", 0, false, kKindDest, kDestSkipIndex},
    {"footerr", 0, false, kKindDest, kDestSkipIndex},
    {"footnote", 0, false, kKindDest, kDestSkipIndex},
    {"ftncn", 0, false, kKindDest, kDestSkipIndex},
    {"ftnsep", 0, false, kKindDest, kDestSkipIndex},
    {"ftnsepc", 0, false, kKindDest, kDestSkipIndex},
    {"header", 0, false, kKindDest, kDestSkipIndex},
    {"headerf", 0, false, kKindDest, kDestSkipIndex},
    {"headerl", 0, false, kKindDest, kDestSkipIndex},
    {"headerr", 0, false, kKindDest, kDestSkipIndex},
    {"info", 0, false, kKindDest, kDestSkipIndex},
    {"keywords", 0, false, kKindDest, kDestSkipIndex},
    {"operator", 0, false, kKindDest, kDestSkipIndex},
    {"pict", 0, false, kKindDest, kDestSkipIndex},
    {"printim", 0, false, kKindDest, kDestSkipIndex},
    {"private1", 0, false, kKindDest, kDestSkipIndex},
    {"revtim", 0, false, kKindDest, kDestSkipIndex},
    {"rxe", 0, false, kKindDest, kDestSkipIndex},
    {"stylesheet", 0, false, kKindDest, kDestSkipIndex},
    {"subject", 0, false, kKindDest, kDestSkipIndex},
    {"tc", 0, false, kKindDest, kDestSkipIndex},
    {"title", 0, false, kKindDest, kDestSkipIndex},
    {"txe", 0, false, kKindDest, kDestSkipIndex},
    {"xe", 0, false, kKindDest, kDestSkipIndex},
    {"{", 0, false, kKindChar, '{'},
    {"}", 0, false, kKindChar, '}'},
    {"\\", 0, false, kKindChar, '\\'},
    {"u", 0, false, kKindSpec, kSpecUnicode},
};
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 78);

// The table's entry for a keyword, or null: the first entry that names it,
// through an index built once.
const Keyword* FindKeyword(std::string_view word) {
  static const std::unordered_map<std::string_view, const Keyword*> index = [] {
    std::unordered_map<std::string_view, const Keyword*> map;
    for (const Keyword& k : kKeywords) map.emplace(k.word, &k);
    return map;
  }();
  auto it = index.find(word);
  return it == index.end() ? nullptr : it->second;
}

constexpr size_t kMaxKeywordLetters = 29;
constexpr size_t kMaxParameterDigits = 19;

bool IsLetter(int ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}
bool IsDigit(int ch) {
  return ch >= '0' && ch <= '9';
}

int HexValue(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The file as a text-mode read delivers it: CR LF as LF, nothing from 0x1A on.
std::string AsTextMode(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\x1A') break;
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out += c;
  }
  return out;
}

}  // namespace

VRtfTextReader::VRtfTextReader() = default;

int VRtfTextReader::ExtractRtf(const std::string& path, int32_t maxLength, std::string& text) {
  VRtfTextReader reader;
  return reader.ParseFile(path, text, maxLength) ? 1 : 0;
}

bool VRtfTextReader::ParseFile(const std::string& path, std::string& text, int32_t maxLength) {
  std::string raw;
  if (!ReadFileBytes(path, std::numeric_limits<size_t>::max(), raw)) return false;
  m_fileSize = raw.size();
  m_input = AsTextMode(raw);
  raw.clear();
  raw.shrink_to_fit();
  m_maxLength = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
  m_pos = 0;
  m_output.clear();
  m_output.reserve(m_fileSize / 3);
  int result = Parse();
  if (result != kOk && result != kMaxLengthReached) return false;
  text = std::move(m_output);
  return true;
}

int VRtfTextReader::ParseBytes(const std::string& rtf, std::string& text, int32_t maxLength) {
  m_input = rtf;
  m_fileSize = rtf.size();
  m_maxLength = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
  m_pos = 0;
  m_output.clear();
  int result = Parse();
  if (result == kOk || result == kMaxLengthReached) text = std::move(m_output);
  return result;
}

int VRtfTextReader::Parse() {
  int ch;
  while ((ch = GetChar()) >= 0) {
    if (m_depth < 0) return kStackUnderflow;
    int result = kOk;
    if (m_state == kStateBinary) {
      result = ParseChar(ch);
    } else {
      switch (ch) {
        case '{':
          result = PushState();
          break;
        case '}':
          result = PopState();
          break;
        case '\\':
          result = ParseKeyword();
          break;
        case '\r':
        case '\n':
          break;
        default:
          if (m_state == kStateNormal) {
            result = ParseChar(ch);
          } else if (m_state == kStateHex) {
            int value = HexValue(ch);
            if (value < 0) return kInvalidHex;
            m_hexByte = m_hexByte << 4 | value;
            if (--m_hexDigitsLeft == 0) {
              result = ParseChar(m_hexByte & 0xFF);
              m_hexDigitsLeft = 2;
              m_hexByte = 0;
              m_state = kStateNormal;
            }
          } else if (m_state == kStateUnicode) {
            // The fallback character after \uN stands for the character N.
            m_state = kStateNormal;
            char c = Utf16UnitToWin1251(m_unicodeUnit);
            if (c != '\0') result = ParseChar(static_cast<unsigned char>(c));
          } else {
            return kAssertion;
          }
      }
    }
    if (result != kOk) return result;
  }
  if (m_depth < 0) return kStackUnderflow;
  if (m_depth > 0) return kUnmatchedBrace;
  return kOk;
}

int VRtfTextReader::PushState() {
  if (m_depth >= kMaxGroupDepth) return kStackOverflow;
  m_stack.push_back(SavedState{m_chp, m_pap, m_sep, m_dop, m_destination, m_state});
  m_state = kStateNormal;
  ++m_depth;
  return kOk;
}

int VRtfTextReader::PopState() {
  if (m_stack.empty()) return kStackUnderflow;
  const SavedState saved = m_stack.back();
  m_stack.pop_back();
  if (m_destination != saved.destination) EndGroupAction(m_destination);
  m_chp = saved.chp;
  m_pap = saved.pap;
  m_sep = saved.sep;
  m_dop = saved.dop;
  m_destination = saved.destination;
  m_state = saved.state;
  --m_depth;
  return kOk;
}

int VRtfTextReader::ParseKeyword() {
  int ch = GetChar();
  if (ch < 0) return kEndOfFileInKeyword;
  char letters[kMaxKeywordLetters];
  size_t length = 0;
  if (!IsLetter(ch)) {
    letters[0] = static_cast<char>(ch);
    return TranslateKeyword(std::string_view(letters, 1), 0, false);
  }
  for (; IsLetter(ch); ch = GetChar())
    if (length < kMaxKeywordLetters) letters[length++] = static_cast<char>(ch);
  const std::string_view keyword(letters, length);
  bool negative = false;
  if (ch == '-') {
    negative = true;
    ch = GetChar();
    if (ch < 0) return kEndOfFileInKeyword;
  }
  bool hasParameter = false;
  int32_t parameter = 0;
  if (IsDigit(ch)) {
    hasParameter = true;
    int64_t value = 0;
    size_t digits = 0;
    for (; IsDigit(ch); ch = GetChar()) {
      if (digits++ >= kMaxParameterDigits) continue;
      value = value * 10 + (ch - '0');
      if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    }
    parameter = static_cast<int32_t>(negative ? -value : value);
    m_lastParameter = parameter;
  }
  if (ch != ' ') UngetChar(ch);
  return TranslateKeyword(keyword, parameter, hasParameter);
}

int VRtfTextReader::TranslateKeyword(std::string_view keyword, int32_t parameter, bool hasParameter) {
  const Keyword* found = FindKeyword(keyword);
  if (found == nullptr) {
    if (m_skipDestinationIfUnknown) m_destination = kDestSkip;
    m_skipDestinationIfUnknown = false;
    return kOk;
  }
  m_skipDestinationIfUnknown = false;
  switch (found->kind) {
    case kKindChar:
      return ParseChar(found->index);
    case kKindDest:
      return ChangeDestination(found->index);
    case kKindProp:
      return ApplyPropChange(found->index, found->passDefault || !hasParameter ? found->defaultValue : parameter);
    case kKindSpec:
      return ParseSpecialKeyword(found->index);
  }
  return kBadTable;
}

int VRtfTextReader::ParseChar(int ch) {
  if (m_state == kStateBinary && --m_binaryCount <= 0) m_state = kStateNormal;
  if (m_destination == kDestSkip) return kOk;
  return PutChar(ch);
}

int VRtfTextReader::PutChar(int ch) {
  if (m_maxLength != 0 && m_output.size() + 1 >= m_maxLength) return kMaxLengthReached;
  // Every character out takes at least one in, so the file's size bounds the text.
  if (m_output.size() >= m_fileSize) return kNoMemory;
  m_output += static_cast<char>(ch);
  return kOk;
}

int VRtfTextReader::ApplyPropChange(int property, int32_t value) {
  if (m_destination == kDestSkip) return kOk;
  if (property < 0 || property >= kPropCount) return kBadTable;
  const PropertyEntry& entry = kProperties[property];
  if (entry.action == kActionSpecial) return ParseSpecialProperty(property);
  const uint8_t byte = static_cast<uint8_t>(value);
  switch (property) {
    case kPropBold:
      m_chp.bold = byte;
      break;
    case kPropItalic:
      m_chp.italic = byte;
      break;
    case kPropUnderline:
      m_chp.underline = byte;
      break;
    case kPropLeftIndent:
      m_pap.leftIndent = value;
      break;
    case kPropRightIndent:
      m_pap.rightIndent = value;
      break;
    case kPropFirstIndent:
      m_pap.firstIndent = value;
      break;
    case kPropJustification:
      m_pap.justification = byte;
      break;
    case kPropColumns:
      m_sep.columns = value;
      break;
    case kPropPageNumberX:
      m_sep.pageNumberX = value;
      break;
    case kPropPageNumberY:
      m_sep.pageNumberY = value;
      break;
    case kPropBreakKind:
      m_sep.breakKind = byte;
      break;
    case kPropPageNumberFormat:
      m_sep.pageNumberFormat = byte;
      break;
    case kPropPageWidth:
      m_dop.pageWidth = value;
      break;
    case kPropPageHeight:
      m_dop.pageHeight = value;
      break;
    case kPropMarginLeft:
      m_dop.marginLeft = value;
      break;
    case kPropMarginRight:
      m_dop.marginRight = value;
      break;
    case kPropMarginTop:
      m_dop.marginTop = value;
      break;
    case kPropMarginBottom:
      m_dop.marginBottom = value;
      break;
    case kPropFirstPage:
      m_dop.firstPage = value;
      break;
    case kPropFacingPages:
      m_dop.facingPages = byte;
      break;
    case kPropLandscape:
      m_dop.landscape = byte;
      break;
    default:
      return kBadTable;
  }
  return kOk;
}

int VRtfTextReader::ParseSpecialProperty(int property) {
  switch (property) {
    case kPropPard:
      m_pap = ParaProps{};
      return kOk;
    case kPropPlain:
      m_chp = CharProps{};
      return kOk;
    case kPropSectd:
      m_sep = SectProps{};
      return kOk;
    default:
      return kBadTable;
  }
}

int VRtfTextReader::ChangeDestination(int) {
  // Every destination the table names is one whose text is not the body's.
  m_destination = kDestSkip;
  return kOk;
}

int VRtfTextReader::EndGroupAction(Destination) {
  return kOk;
}

int VRtfTextReader::ParseSpecialKeyword(int special) {
  if (m_destination == kDestSkip && special != kSpecBin) return kOk;
  switch (special) {
    case kSpecBin:
      m_state = kStateBinary;
      m_binaryCount = m_lastParameter;
      return kOk;
    case kSpecHex:
      m_state = kStateHex;
      return kOk;
    case kSpecSkipDest:
      m_skipDestinationIfUnknown = true;
      return kOk;
    case kSpecUnicode:
      m_state = kStateUnicode;
      m_unicodeUnit = static_cast<char16_t>(m_lastParameter & 0xFFFF);
      return kOk;
    default:
      return kBadTable;
  }
}
