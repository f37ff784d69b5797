// VRtfTextReader: the plain text of a Rich Text Format file: the characters
// of the document body without formatting, control words or the destinations
// a reader skips (font and colour tables, pictures, headers, comments, ...).
//
// The reader is the classic table-driven RTF state machine (a property table
// of 24 entries and a keyword table of 78), with \uN, a bounded output and
// these limits on what a file can make it do: groups nest at most
// kMaxGroupDepth deep (deeper is the stack-overflow result), a control word
// keeps at most 29 letters and a parameter at most 19 digits (the rest of a
// longer one is read and dropped; a parameter saturates at the 32-bit range),
// and the output never grows beyond the file's own size. The character
// properties it tracks do not change the text.
//
// One reader serves one file on one thread; readers share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

  VRtfTextReader();

  // Reads the file (as text: CR LF comes in as LF, a 0x1A byte ends it) and,
  // when the parse ends with kOk or kMaxLengthReached, replaces `text` and
  // returns true. A positive maxLength keeps at most maxLength-1 characters.
  bool ParseFile(const std::string& path, std::string& text, int32_t maxLength);
  // The same over RTF already in memory (no text-mode translation); returns
  // the result code and fills `text` only on kOk or kMaxLengthReached.
  int ParseBytes(const std::string& rtf, std::string& text, int32_t maxLength);

  // The reader of the text-extraction service: 1 with `text` replaced, 0 with
  // it unchanged.
  static int ExtractRtf(const std::string& path, int32_t maxLength, std::string& text);

 private:
  enum Destination { kDestNormal = 0, kDestSkip = 1 };
  enum InternalState { kStateNormal = 0, kStateBinary = 1, kStateHex = 2, kStateUnicode = 3 };

  struct CharProps {
    uint8_t bold = 0, underline = 0, italic = 0;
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

  std::string m_input;
  size_t m_pos = 0;
  size_t m_fileSize = 0;
  std::string m_output;
  size_t m_maxLength = 0;  // 0: none
};
