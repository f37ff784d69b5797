#include "text/VRtfTextReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "platform/CodePage.h"
#include "text/TextFileUtils.h"

namespace {

// Property table: what each property index changes.
enum Action { kActionSpecial = 0, kActionByte = 1, kActionWord = 2 };
enum Group { kGroupChar = 0, kGroupPara = 1, kGroupSect = 2, kGroupDoc = 3 };

// Indexes into kProperties, so this enum and that table must list the properties in the same
// order, and kPropCount sizes the table.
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

// kActionSpecial entries (\pard, \plain, \sectd) reset a whole property group through
// ParseSpecialProperty. ApplyPropChange reads only the action and ignores the group.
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

// With passDefault set, defaultValue is always applied whatever parameter is written. Otherwise
// defaultValue stands in only when no parameter is written, so \b sets bold to 1 and \b0 sets it
// to 0. index holds a Property for kKindProp, the character for kKindChar, a Special for kKindSpec
// and a destination index for kKindDest.
struct Keyword {
  const char* word;
  int32_t defaultValue;
  bool passDefault;
  Kind kind;
  int index;
};

// Words are looked up exactly. A control symbol (a backslash and one non-letter) is looked up as a
// one-character word, so \{ finds the entry for { and writes a literal brace.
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

// A keyword table's entry for a word, or null: the first entry that names
// it, through an index built once for each table.
template <const auto& table>
const auto* FindIn(std::string_view word) {
  using Entry = std::remove_reference_t<decltype(table[0])>;
  // Built on the first call for each table. The keys view the tables' string literals, which live
  // for the whole program.
  static const std::unordered_map<std::string_view, Entry*> index = [] {
    std::unordered_map<std::string_view, Entry*> map;
    for (Entry& k : table) map.emplace(k.word, &k);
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

// The Windows code page of an RTF font charset (\fcharsetN); 0 for the ones
// that use the document's code page (ANSI, default, symbol) and unknown ones.
int CodePageOfFontCharset(int32_t charset) {
  static constexpr std::pair<int32_t, int> kCharsets[] = {
      {77, 10000}, {128, 932}, {129, 949}, {130, 1361}, {134, 936}, {136, 950}, {161, 1253}, {162, 1254},
      {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874}, {238, 1250}, {254, 437},
      {255, 437},
  };
  for (const auto& [known, codePage] : kCharsets)
    if (known == charset) return codePage;
  return 0;
}

// Control words beyond the classic table.
enum ExtraKind {
  kExtraChar,        // a character (a separator or a typographic one)
  kExtraNothing,     // no text
  kExtraDestination, // a destination whose text is not the body's
  kExtraFallbackCount,
  kExtraAnsiCodePage,
  kExtraFont,
  // \fcharset and \cpg give the code page of the font being defined in the font table.
  kExtraFontCharset,
  kExtraFontCodePage,
  kExtraDefaultFont,
};

// value is the byte written for kExtraChar and is not read for the other kinds.
struct ExtraKeyword {
  const char* word;
  ExtraKind kind;
  int value;
};

// Consulted only for words the classic table lacks. Every kExtraDestination word is skipped just
// like the destinations of the classic table.
constexpr ExtraKeyword kExtraKeywords[] = {
    {"cell", kExtraChar, '\t'},
    {"nestcell", kExtraChar, '\t'},
    {"row", kExtraChar, '\n'},
    {"nestrow", kExtraChar, '\n'},
    {"line", kExtraChar, '\n'},
    {"page", kExtraChar, '\n'},
    {"column", kExtraChar, '\n'},
    {"sect", kExtraChar, '\n'},
    {"~", kExtraChar, ' '},
    {"emspace", kExtraChar, ' '},
    {"enspace", kExtraChar, ' '},
    {"qmspace", kExtraChar, ' '},
    {"emdash", kExtraChar, 0x97},
    {"endash", kExtraChar, 0x96},
    {"bullet", kExtraChar, 0x95},
    {"lquote", kExtraChar, 0x91},
    {"rquote", kExtraChar, 0x92},
    {"_", kExtraChar, '-'},
    {"-", kExtraNothing, 0},
    {"zwj", kExtraNothing, 0},
    {"zwnj", kExtraNothing, 0},
    {"listtable", kExtraDestination, 0},
    {"listoverridetable", kExtraDestination, 0},
    {"revtbl", kExtraDestination, 0},
    {"rsidtbl", kExtraDestination, 0},
    {"filetbl", kExtraDestination, 0},
    {"pgdsctbl", kExtraDestination, 0},
    {"latentstyles", kExtraDestination, 0},
    {"datastore", kExtraDestination, 0},
    {"themedata", kExtraDestination, 0},
    {"colorschememapping", kExtraDestination, 0},
    {"xmlnstbl", kExtraDestination, 0},
    {"generator", kExtraDestination, 0},
    {"fldinst", kExtraDestination, 0},
    {"sp", kExtraDestination, 0},
    {"nonshppict", kExtraDestination, 0},
    {"objdata", kExtraDestination, 0},
    {"uc", kExtraFallbackCount, 0},
    {"ansicpg", kExtraAnsiCodePage, 0},
    {"f", kExtraFont, 0},
    {"fcharset", kExtraFontCharset, 0},
    {"cpg", kExtraFontCodePage, 0},
    {"deff", kExtraDefaultFont, 0},
};

constexpr int32_t kMaxFallbackCount = 16;

}  // namespace

VRtfTextReader::VRtfTextReader() = default;

// Each file gets a fresh reader, so the group stack, fonts and states start from their initial
// values.
int VRtfTextReader::ExtractRtf(const std::string& path, int32_t maxLength, std::string& text) {
  VRtfTextReader reader;
  return reader.ParseFile(path, text, maxLength) ? 1 : 0;
}

// Reads the whole file with no size cap. text is replaced on kOk and on kMaxLengthReached, and it
// stays unchanged for any other code.
bool VRtfTextReader::ParseFile(const std::string& path, std::string& text, int32_t maxLength) {
  std::string raw;
  if (!ReadFileBytes(path, std::numeric_limits<size_t>::max(), raw)) return false;
  m_fileSize = raw.size();
  m_input = std::move(raw);
  m_maxLength = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
  m_pos = 0;
  m_output.clear();
  m_output.reserve(m_fileSize / 3);
  int result = Parse();
  if (result != kOk && result != kMaxLengthReached) return false;
  text = std::move(m_output);
  return true;
}

// Unlike ParseFile, this returns Parse's own code, so a caller can tell kMaxLengthReached from the
// other codes.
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

// Runs until the input ends, the outermost group closes or a step returns something other than
// kOk. kMaxLengthReached stops the reading the same way, and the callers sort the codes out
// afterwards.
int VRtfTextReader::Parse() {
  int ch;
  while ((ch = GetChar()) >= 0) {
    if (m_depth < 0) return kStackUnderflow;
    int result = kOk;
    // After \binN every byte, braces and backslashes included, is data counted down by ParseChar,
    // so binary data can never open or close a group.
    if (m_state == kStateBinary) {
      result = ParseChar(ch);
    } else {
      switch (ch) {
        case '{':
          result = PushState();
          break;
        case '}':
          // The document's last brace ends the reading when only an end mark,
          // blanks or more braces follow it. One that closes the document
          // early, or closes no group at all, is one too many: it is ignored.
          if (m_stack.size() == 1 && !OnlyTrailerFollows()) {
            ++m_extraBraces;
            break;
          }
          if (m_stack.empty()) break;
          result = PopState();
          // Closing the outermost group ends the parse, and whatever follows is never read.
          if (result == kOk && m_stack.empty()) return kOk;
          break;
        case '\\':
          result = ParseKeyword();
          break;
        case '\r':
        case '\n':
        case '\x1A':  // an end-of-file mark of old editors
          break;
        default:
          m_atGroupStart = false;
          if (m_state == kStateNormal) {
            if (m_fallbackLeft > 0) {
              --m_fallbackLeft;  // the stand-in for the last \uN
            } else if (m_leadByte >= 0) {
              result = PutTrailByte(ch);  // "\'83A": the trail byte written as itself
            } else if (ch >= 0x20 || ch == '\t') {
              result = ParseChar(ch);  // control bytes are no text
            }
          } else if (m_state == kStateHex) {
            int value = HexValue(ch);
            // For \'4g the digit 4 is taken, then g is no hex digit: the escape is dropped and g
            // is read again as text.
            if (value < 0) {
              // A broken escape is dropped; the character is read anew.
              m_state = kStateNormal;
              m_hexDigitsLeft = 2;
              m_hexByte = 0;
              UngetChar(ch);
              break;
            }
            // Two digits make one byte, e.g. \'e9 gives 0xE9, which PutEscapedByte then maps
            // through its code page.
            m_hexByte = m_hexByte << 4 | value;
            if (--m_hexDigitsLeft == 0) {
              m_state = kStateNormal;
              result = PutEscapedByte(m_hexByte & 0xFF);
              m_hexDigitsLeft = 2;
              m_hexByte = 0;
            }
          } else {
            return kAssertion;
          }
      }
    }
    if (result != kOk) return result;
  }
  if (m_depth < 0) return kStackUnderflow;
  // A document that lacks as many closing braces as it had extra ones is whole.
  if (m_depth > m_extraBraces) return kUnmatchedBrace;
  return kOk;
}

// True when nothing but closing braces, blanks, NUL or 0x1A lies between the reading position and
// the end of the input.
bool VRtfTextReader::OnlyTrailerFollows() {
  // Each byte is looked at once: the text found last time is still ahead.
  if (m_textAheadAt != std::string::npos && m_textAheadAt >= m_pos) return false;
  for (size_t at = m_pos; at < m_input.size(); ++at) {
    const char c = m_input[at];
    if (c != '}' && c != ' ' && c != '\r' && c != '\n' && c != '\t' && c != '\0' && c != '\x1A') {
      // Remembered so that every brace read before this position answers false at once, e.g. a
      // text byte found at 500 settles all braces met before 500.
      m_textAheadAt = at;
      return false;
    }
  }
  return true;
}

int VRtfTextReader::PushState() {
  if (m_depth >= kMaxGroupDepth) return kStackOverflow;
  // A lead byte still waiting for its trail becomes '?' first, and a code other than kOk, such as
  // kMaxLengthReached, stops the push.
  if (const int dropped = DropLeadByte(); dropped != kOk) return dropped;
  m_stack.push_back(SavedState{m_chp, m_pap, m_sep, m_dop, m_destination, m_state, m_fallbackCount});
  m_state = kStateNormal;
  m_fallbackLeft = 0;
  m_atGroupStart = true;
  ++m_depth;
  return kOk;
}

int VRtfTextReader::PopState() {
  if (m_stack.empty()) return kStackUnderflow;
  if (const int dropped = DropLeadByte(); dropped != kOk) return dropped;
  const SavedState saved = m_stack.back();
  m_stack.pop_back();
  if (m_destination != saved.destination) EndGroupAction(m_destination);
  m_chp = saved.chp;
  m_pap = saved.pap;
  m_sep = saved.sep;
  m_dop = saved.dop;
  m_destination = saved.destination;
  m_state = saved.state;
  m_fallbackCount = saved.fallbackCount;
  m_fallbackLeft = 0;
  m_atGroupStart = false;
  --m_depth;
  // Leaving the group where \fonttbl appeared ends the font table. With \fonttbl read at depth 2,
  // closing that group gives depth 1 and resets m_fontTableDepth to -1, while closing a font's own
  // group at depth 3 only returns to depth 2.
  if (m_fontTableDepth >= 0 && m_depth < m_fontTableDepth) m_fontTableDepth = -1;
  return kOk;
}

int VRtfTextReader::ParseKeyword() {
  int ch = GetChar();
  if (ch < 0) return kEndOfFileInKeyword;
  char letters[kMaxKeywordLetters];
  size_t length = 0;
  // A control symbol is one non-letter with no parameter, and the byte after it is not consumed,
  // so \'e9 leaves e9 for the hex state.
  if (!IsLetter(ch)) {
    letters[0] = static_cast<char>(ch);
    return TranslateKeyword(std::string_view(letters, 1), 0, false);
  }
  // Every letter is consumed but only the first kMaxKeywordLetters are kept, so an overlong word
  // is looked up by its prefix.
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
      // Digits past the 19th are consumed but ignored. The clamp keeps the value at most
      // INT32_MAX, so the 64-bit sum never overflows and \li99999999999 gives 2147483647.
      if (digits++ >= kMaxParameterDigits) continue;
      value = value * 10 + (ch - '0');
      if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    }
    parameter = static_cast<int32_t>(negative ? -value : value);
    m_lastParameter = parameter;
  }
  // One space after a keyword belongs to it and is dropped, while any other byte is read again.
  if (ch != ' ') UngetChar(ch);
  return TranslateKeyword(keyword, parameter, hasParameter);
}

int VRtfTextReader::TranslateKeyword(std::string_view keyword, int32_t parameter, bool hasParameter) {
  // \* marks a destination only as the first thing in its group.
  m_keywordAtGroupStart = m_atGroupStart;
  m_atGroupStart = false;
  if (m_fallbackLeft > 0) {
    // A control word among the stand-ins of the last \uN counts as one; an
    // escape's byte is counted when it is complete.
    if (keyword == "'") {
      m_state = kStateHex;
    } else {
      --m_fallbackLeft;
    }
    return kOk;
  }
  const Keyword* found = FindIn<kKeywords>(keyword);
  if (found == nullptr) {
    int result = kOk;
    if (TranslateExtraKeyword(keyword, parameter, hasParameter, result)) {
      // A word that the extra table knows is not an unknown destination, so a \* before it skips
      // nothing by itself.
      m_skipDestinationIfUnknown = false;
      return result;
    }
    // With an unknown word, {\*\anyword ...} skips the whole group: its destination becomes
    // kDestSkip and nested groups inherit it.
    if (m_skipDestinationIfUnknown) m_destination = kDestSkip;
    m_skipDestinationIfUnknown = false;
    return kOk;
  }
  m_skipDestinationIfUnknown = false;
  // The depth is recorded before the group is skipped, so \f, \fcharset and \cpg inside the font
  // table still register fonts.
  if (found->kind == kKindDest && keyword == "fonttbl") m_fontTableDepth = m_depth;
  switch (found->kind) {
    case kKindChar:
      return ParseChar(found->index);
    case kKindDest:
      return ChangeDestination(found->index);
    case kKindProp:
      // \qc gives kJustCenter whatever its parameter. \li720 gives 720, and \li alone gives 0.
      return ApplyPropChange(found->index, found->passDefault || !hasParameter ? found->defaultValue : parameter);
    case kKindSpec:
      return ParseSpecialKeyword(found->index);
  }
  return kBadTable;
}

int VRtfTextReader::ParseChar(int ch) {
  // Each byte after \binN counts down, even in a skipped destination, so \bin2 takes exactly two
  // bytes. Those bytes are written like text unless the destination is skipped.
  if (m_state == kStateBinary && --m_binaryCount <= 0) m_state = kStateNormal;
  if (m_destination == kDestSkip) return kOk;
  return PutChar(ch);
}

int VRtfTextReader::PutChar(int ch) {
  // With maxLength 5, the fifth character returns kMaxLengthReached without being written, so at
  // most 4 are kept.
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
  // Byte properties keep only the low eight bits, so \b256 sets bold to 0.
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
  // In a skipped destination only \bin still acts, so its data bytes are counted off instead of
  // being parsed as RTF.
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
      if (m_keywordAtGroupStart) m_skipDestinationIfUnknown = true;
      return kOk;
    case kSpecUnicode: {
      // The character itself; the stand-ins that follow are skipped.
      m_unicodeUnit = static_cast<char16_t>(m_lastParameter & 0xFFFF);
      const char c = Utf16UnitToWin1251(m_unicodeUnit);
      const int result = c != '\0' ? ParseChar(static_cast<unsigned char>(c)) : kOk;
      m_fallbackLeft = m_fallbackCount;
      return result;
    }
    default:
      return kBadTable;
  }
}

bool VRtfTextReader::TranslateExtraKeyword(std::string_view keyword, int32_t parameter, bool hasParameter,
                                           int& result) {
  const ExtraKeyword* extra = FindIn<kExtraKeywords>(keyword);
  if (extra == nullptr) return false;
  result = kOk;
  const bool inFontTable = m_fontTableDepth >= 0;
  switch (extra->kind) {
    case kExtraChar:
      result = ParseChar(extra->value);
      break;
    case kExtraNothing:
      break;
    case kExtraDestination:
      result = ChangeDestination(kDestSkipIndex);
      break;
    case kExtraFallbackCount:
      if (hasParameter) m_fallbackCount = parameter < 0 ? 0 : std::min(parameter, kMaxFallbackCount);
      break;
    case kExtraAnsiCodePage:
      if (hasParameter && parameter > 0) m_ansiCodePage = parameter;
      break;
    case kExtraFont:
      if (!hasParameter) break;
      // Inside the font table, \fN names the font that the following \fcharset and \cpg describe.
      // In the body it selects the current font unless the destination is skipped.
      if (inFontTable) {
        m_fontBeingDefined = parameter;
      } else if (m_destination != kDestSkip) {
        m_chp.font = parameter;
      }
      break;
    case kExtraFontCharset:
    case kExtraFontCodePage:
      if (!inFontTable || !hasParameter || m_fontBeingDefined < 0) break;
      // At most kMaxFonts fonts are recorded, but a recorded one can still be changed. \fcharset
      // stores the mapped page (0 for unlisted charsets), \cpg stores its number as it is, and the
      // later of the two wins.
      if (m_fontCodePages.size() < kMaxFonts || m_fontCodePages.count(m_fontBeingDefined) != 0)
        m_fontCodePages[m_fontBeingDefined] =
            extra->kind == kExtraFontCharset ? CodePageOfFontCharset(parameter) : parameter;
      break;
    case kExtraDefaultFont:
      if (hasParameter) m_defaultFont = parameter;
      break;
  }
  return true;
}

int VRtfTextReader::PutEscapedByte(int byte) {
  if (m_fallbackLeft > 0) {
    --m_fallbackLeft;  // the stand-in for the last \uN
    return kOk;
  }
  if (m_leadByte >= 0) return PutTrailByte(byte);
  if (byte < 0x80 || m_destination == kDestSkip) return ParseChar(byte);
  int codePage = m_ansiCodePage;
  // The code page of the current font, or of the default font while the current font number is
  // negative, overrides \ansicpg only when it is non-zero.
  if (!m_fontCodePages.empty()) {
    auto it = m_fontCodePages.find(m_chp.font >= 0 ? m_chp.font : m_defaultFont);
    if (it != m_fontCodePages.end() && it->second != 0) codePage = it->second;
  }
  if (IsDoubleByteCodePage(codePage)) {
    // The first byte of a character of two: the next byte, escaped or
    // written as itself, completes it.
    if (IsDoubleByteLead(codePage, static_cast<unsigned char>(byte))) {
      m_leadByte = byte;
      m_leadCodePage = codePage;
      return kOk;
    }
    return ParseChar('?');  // a lone byte of the upper half names no character there
  }
  // The conversion table is fetched only when the code page changes, e.g. once for a run of
  // escapes under one font.
  if (codePage != m_tableCodePage) {
    m_table = Win1251TableOf(codePage);
    m_tableCodePage = codePage;
  }
  // Bytes from 0x80 up index the table from 0, so \'e9 reads entry 0x69. With no table for the
  // code page, the byte is written as it is.
  return ParseChar(m_table != nullptr ? static_cast<unsigned char>(m_table[byte - 0x80]) : byte);
}

int VRtfTextReader::PutTrailByte(int byte) {
  const auto lead = static_cast<unsigned char>(m_leadByte);
  // Cleared before writing, so a limit or error returned by ParseChar leaves no lead byte pending.
  m_leadByte = -1;
  return ParseChar(static_cast<unsigned char>(DoubleByteToWin1251(m_leadCodePage, lead, static_cast<unsigned char>(byte))));
}

int VRtfTextReader::DropLeadByte() {
  if (m_leadByte < 0) return kOk;
  m_leadByte = -1;  // a group ended or began inside a character of two bytes
  // The result goes back to PushState or PopState, which stop on anything but kOk.
  return ParseChar('?');
}
