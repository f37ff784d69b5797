// VRtfTextReader: the plain text of a Rich Text Format file: the characters
// of the document body without formatting, control words or the destinations
// a reader skips (font and colour tables, pictures, headers, comments, list
// and revision tables, shape properties, field instructions, ...).
//
// The reader is the classic table-driven RTF state machine (a property table
// of 24 entries and a keyword table of 78), with these additions so that the
// files of current word processors read whole:
// - \uN gives the character N, and the \ucN fallback characters after it
//   (one by default; a \'xx or a control word counts as one) are skipped;
// - \'xx is read in the code page of the current font (\fcharsetN or \cpgN
//   in the font table), else in the document's \ansicpgN, else as
//   Windows-1251; in a double-byte code page (Japanese, Chinese, Korean) a
//   lead byte and the byte after it, escaped or written as itself ("\'83A"),
//   make one character, '?' when Windows-1251 lacks it, so the words beside
//   it stay words of their own;
// - \cell, \row, \line, \page, \sect, \~, \emspace... separate words;
//   \emdash, \endash, \bullet and the single quotes give their characters,
//   \_ a hyphen, \- (an optional hyphen) nothing;
// - \* marks a destination to skip only as the first control word of a
//   group (elsewhere it is ignored, so no text is hidden by it);
// - the document ends at its last '}' (what follows is an end mark or
//   blanks); a '}' that would close it earlier is one too many and ignored,
//   as are control bytes and a 0x1A byte, and a "\\'" not followed by two
//   hexadecimal digits is dropped, instead of failing the whole file.
// The file is read as bytes (CR and LF outside \bin data are not text).
//
// Limits on what a file can make it do: groups nest at most kMaxGroupDepth
// deep (deeper is the stack-overflow result), a control word keeps at most 29
// letters and a parameter at most 19 digits (the rest of a longer one is read
// and dropped; a parameter saturates at the 32-bit range), the font table
// keeps at most kMaxFonts fonts, and the output never grows beyond the file's
// own size. The text is Windows-1251.
//
// One reader serves one file on one thread; readers share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class VRtfTextReader {
 public:
  // Result codes of the parse and of its steps.
  enum Result {
    kOk = 0,
    kStackUnderflow = 1,
    kStackOverflow = 2,
    kUnmatchedBrace = 3,
    kInvalidHex = 4,
    kBadTable = 5,
    kAssertion = 6,
    kEndOfFileInKeyword = 7,
    kNoMemory = 8,
    kMaxLengthReached = 9,
  };
  static constexpr int kMaxGroupDepth = 4096;
  static constexpr size_t kMaxFonts = 4096;

  VRtfTextReader();

  // Reads the file and, when the parse ends with kOk or kMaxLengthReached,
  // replaces `text` and returns true. A positive maxLength keeps at most
  // maxLength-1 characters.
  bool ParseFile(const std::string& path, std::string& text, int32_t maxLength);
  // The same over RTF already in memory; returns the result code and fills `text` only on kOk or kMaxLengthReached.
  int ParseBytes(const std::string& rtf, std::string& text, int32_t maxLength);

  // The reader of the text-extraction service: 1 with `text` replaced, 0 with
  // it unchanged.
  static int ExtractRtf(const std::string& path, int32_t maxLength, std::string& text);

 private:
  enum Destination { kDestNormal = 0, kDestSkip = 1 };
  enum InternalState { kStateNormal = 0, kStateBinary = 1, kStateHex = 2, kStateUnicode = 3 };

  struct CharProps {
    uint8_t bold = 0, underline = 0, italic = 0;
    int32_t font = -1;  // -1: the document's default font
  };
  struct ParaProps {
    int32_t leftIndent = 0, rightIndent = 0, firstIndent = 0, justification = 0;
  };
  struct SectProps {
    int32_t columns = 0, breakKind = 0, pageNumberX = 0, pageNumberY = 0, pageNumberFormat = 0;
  };
  struct DocProps {
    int32_t pageWidth = 0, pageHeight = 0, marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0,
            firstPage = 0;
    uint8_t facingPages = 0, landscape = 0;
  };
  struct SavedState {
    CharProps chp;
    ParaProps pap;
    SectProps sep;
    DocProps dop;
    Destination destination;
    InternalState state;
    int32_t fallbackCount;  // \ucN
  };

  int Parse();
  int PushState();
  int PopState();
  int ParseKeyword();
  int TranslateKeyword(std::string_view keyword, int32_t parameter, bool hasParameter);
  int ParseChar(int ch);
  int PutChar(int ch);
  int ApplyPropChange(int property, int32_t value);
  int ParseSpecialProperty(int property);
  int ChangeDestination(int destination);
  int EndGroupAction(Destination destination);
  int ParseSpecialKeyword(int special);
  // The control words beyond the classic table; true when `keyword` is one.
  bool TranslateExtraKeyword(std::string_view keyword, int32_t parameter, bool hasParameter, int& result);
  // True when nothing but braces, blanks, zero bytes or end marks is left.
  bool OnlyTrailerFollows();
  // A byte of a \'xx escape, read in the current font's code page.
  int PutEscapedByte(int byte);
  // The second byte of a character of a double-byte code page (an escape or
  // a byte written as itself) with the lead byte held back before it.
  int PutTrailByte(int byte);
  // A lead byte left without its trail: '?'.
  int DropLeadByte();

  int GetChar() { return m_pos < m_input.size() ? static_cast<unsigned char>(m_input[m_pos++]) : -1; }
  void UngetChar(int ch) {
    if (ch >= 0 && m_pos > 0) --m_pos;
  }

  int m_depth = 0;
  Destination m_destination = kDestNormal;
  InternalState m_state = kStateNormal;
  CharProps m_chp;
  ParaProps m_pap;
  SectProps m_sep;
  DocProps m_dop;
  std::vector<SavedState> m_stack;
  int32_t m_binaryCount = 0;
  int32_t m_lastParameter = 0;
  char16_t m_unicodeUnit = 0;
  bool m_skipDestinationIfUnknown = false;
  int m_hexDigitsLeft = 2;
  int m_hexByte = 0;
  int32_t m_fallbackCount = 1;  // characters that stand for each \uN
  int32_t m_fallbackLeft = 0;   // of the last \uN, still to skip
  int m_ansiCodePage = 1251;
  int32_t m_defaultFont = -1;
  int m_fontTableDepth = -1;  // the depth of the font table's group while inside it
  int32_t m_fontBeingDefined = -1;
  std::unordered_map<int32_t, int> m_fontCodePages;  // 0: the document's code page
  bool m_atGroupStart = false;        // nothing read yet in the current group
  bool m_keywordAtGroupStart = false;  // the control word being translated came first in its group
  int m_extraBraces = 0;  // closing braces ignored as one too many
  size_t m_textAheadAt = std::string::npos;  // where OnlyTrailerFollows last found text
  int m_leadByte = -1;        // the first byte of a double-byte character, awaiting its second
  int m_leadCodePage = 0;     // the code page of that character
  int m_tableCodePage = 1251;  // the code page m_table re-codes
  const char* m_table = nullptr;

  std::string m_input;
  size_t m_pos = 0;
  size_t m_fileSize = 0;
  std::string m_output;
  size_t m_maxLength = 0;  // 0: none
};
