#include "text/VRtfTextReader.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

struct Parsed {
  int result;
  std::string text;
};

Parsed Parse(const std::string& rtf, int32_t maxLength = 0) {
  VRtfTextReader reader;
  Parsed p{0, "unchanged"};
  p.result = reader.ParseBytes(rtf, p.text, maxLength);
  return p;
}

}  // namespace

TEST(VRtfTextReader, BodyTextWithoutControlWordsAndSkippedDestinations) {
  struct Case {
    const char* rtf;
    std::string expected;
  } cases[] = {
      {"{\\rtf1 Hello\\par World}", "Hello\nWorld"},
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}Text}", "Text"},
      {"{\\rtf1{\\*\\unknownword hidden}shown}", "shown"},
      {"{\\rtf1{\\unknownword visible}shown}", "visibleshown"},
      {"{\\rtf1 \\'e0\\'E0}", "\xE0\xE0"},
      {"{\\rtf1 \\u1072?}", "\xE0"},
      {"{\\rtf1 \\u-64464?}", "\xE0"},  // a negative N is the unit 65536 - N
      {"{\\rtf1 a\\\nb}", "a\nb"},
      {"{\\rtf1 \\bin3 {}\\x}", "{}\\x"},
      {"{\\rtf1 \\b bold\\b0  \\i it\\i0\\tab end}", "bold it\tend"},
      {"{\\rtf1 \\ldblquote q\\rdblquote  \\{\\}\\\\}", "\"q\" {}\\"},
      {"{\\rtf1{\\info{\\title T}{\\author A}}Body}", "Body"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.rtf);
    EXPECT_EQ(p.result, VRtfTextReader::kOk) << c.rtf;
    EXPECT_EQ(p.text, c.expected) << c.rtf;
  }
}

TEST(VRtfTextReader, DamagedInputFailsWithItsCode) {
  struct Case {
    const char* rtf;
    int result;
  } cases[] = {
      {"{\\rtf1 abc", VRtfTextReader::kUnmatchedBrace},
      {"{\\rtf1 abc\\", VRtfTextReader::kEndOfFileInKeyword},
      {"{\\rtf1 \\li-", VRtfTextReader::kEndOfFileInKeyword},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.rtf);
    EXPECT_EQ(p.result, c.result) << c.rtf;
    EXPECT_EQ(p.text, "unchanged") << c.rtf;
  }
  // Nesting beyond the limit is refused instead of growing the stack.
  std::string deep(VRtfTextReader::kMaxGroupDepth + 1, '{');
  EXPECT_EQ(Parse(deep + "x" + std::string(deep.size(), '}')).result, VRtfTextReader::kStackOverflow);
  std::string allowed(VRtfTextReader::kMaxGroupDepth, '{');
  EXPECT_EQ(Parse(allowed + "x" + std::string(allowed.size(), '}')).text, "x");
}

TEST(VRtfTextReader, TextOfCurrentWordProcessors) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string expected;
  } cases[] = {
      {"\\u and its stand-in", "{\\rtf1\\ansi\\ansicpg1251\\uc1\\u1055\\'3f\\u1088\\'3f\\u1080?}", "При"},
      {"two stand-ins", "{\\rtf1\\uc2\\u1055\\'3f\\'3fx}", "Пx"},
      {"a control word is a stand-in", "{\\rtf1\\u1055\\emdash x}", "Пx"},
      {"a group ends the stand-ins and restores \\uc", "{\\rtf1{\\uc3\\u1055}ab\\u1088?c}", "Пabрc"},
      {"separators", "{\\rtf1 a\\cell b\\row c\\line d\\~e\\page f\\sect g}", "a\tb\nc\nd e\nf\ng"},
      {"typographic characters", "{\\rtf1 a\\emdash b\\endash c\\_d\\-e\\lquote f\\rquote}",
       "a\x97"
       "b\x96"
       "c-de\x91"
       "f\x92"},
      {"\\ansicpg decides the escapes", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'e0}", "caf? ?"},
      {"the font's charset decides over \\ansicpg",
       "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset204 B;}}\\f1\\'cf\\'f0"
       "{\\f0\\'e9}\\'e8}",
       "Пр?и"},
      {"the default font's charset", "{\\rtf1\\ansi\\ansicpg1252\\deff1{\\fonttbl{\\f1\\fcharset204 B;}}\\'cf}", "П"},
      {"no \\ansicpg: Windows-1251", "{\\rtf1\\ansi \\'cf}", "П"},
      {"field instructions and tables of lists are no text",
       "{\\rtf1{\\listtable{\\list x}}{\\field{\\*\\fldinst HYPERLINK y}{\\fldrslt link}} t}", "link t"},
      {"\\* elsewhere than at a group's start hides nothing", "{\\rtf1{\\i0\\*\\cs7 shown}}", "shown"},
      {"a brace too many at the end", "{\\rtf1 abc}}", "abc"},
      {"a brace too many inside", "{\\rtf1 a}b}", "ab"},
      {"an end mark after the document", "{\\rtf1 abc}\x1A\r\n", "abc"},
      {"a broken escape is dropped", "{\\rtf1 \\'zz}", "zz"},
      {"control bytes are no text", std::string("{\\rtf1 a\x01\0b}", 12), "ab"},
      // In a double-byte code page a lead byte and the byte after it (escaped
      // or written as itself) are one character: '?' where Windows-1251
      // lacks it, never two Cyrillic letters glued to the next word.
      {"a trail byte written as itself", "{\\rtf1\\ansi\\ansicpg932 \\'81AIntruShield\\'81A sensor}",
       "?IntruShield? sensor"},
      {"both bytes escaped", "{\\rtf1\\ansi\\ansicpg932 \\'83\\'65\\'83\\'58\\'83\\'67 test}", "??? test"},
      {"a Cyrillic letter of Shift-JIS", "{\\rtf1\\ansi\\ansicpg932 \\'84\\'40\\'84\\'71}", "Аб"},
      {"a Japanese font's charset", "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f1\\fcharset128 M;}}\\f1 a\\'82\\'a0b}",
       "a?b"},
      {"a Chinese font's charset", "{\\rtf1\\ansi{\\fonttbl{\\f2\\fcharset134 S;}}\\f2 \\'d6\\'d0word}", "?word"},
      {"a single-byte half-width katakana", "{\\rtf1\\ansi\\ansicpg932 x\\'b1y}", "x?y"},
      {"a lead byte cut by a group's end", "{\\rtf1\\ansi\\ansicpg932 {a\\'82}b}", "a?b"},
      {"an ASCII escape in a double-byte page", "{\\rtf1\\ansi\\ansicpg932 \\'41}", "A"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.rtf);
    EXPECT_EQ(p.result, VRtfTextReader::kOk) << c.name;
    EXPECT_EQ(p.text, c.expected) << c.name;
  }
}

TEST(VRtfTextReader, LongWordsAndParametersAreCutNotOverflowed) {
  EXPECT_EQ(Parse("{\\rtf1 \\" + std::string(100, 'q') + " ok}").text, "ok");
  EXPECT_EQ(Parse("{\\rtf1 \\li" + std::string(60, '9') + " ok}").text, "ok");
  // \bin with a huge count takes the rest of the input as data.
  EXPECT_EQ(Parse("{\\rtf1 \\bin99999999999 ab}").result, VRtfTextReader::kUnmatchedBrace);
}

TEST(VRtfTextReader, MaximumLengthCutsAndSucceeds) {
  Parsed p = Parse("{\\rtf1 abcdef}", 4);
  EXPECT_EQ(p.result, VRtfTextReader::kMaxLengthReached);
  EXPECT_EQ(p.text, "abc");
}

TEST(VRtfTextReader, ReadsFiles) {
  TempDir dir;
  TempDir::WriteFile(dir.File("a.rtf"), "{\\rtf1 one\\\r\ntwo\r\nthree}\x1A");
  std::string text;
  EXPECT_EQ(VRtfTextReader::ExtractRtf(dir.File("a.rtf"), 0, text), 1);
  EXPECT_EQ(text, "one\ntwothree");
  text = "unchanged";
  TempDir::WriteFile(dir.File("b.rtf"), "{\\rtf1 open");
  EXPECT_EQ(VRtfTextReader::ExtractRtf(dir.File("b.rtf"), 0, text), 0);
  EXPECT_EQ(VRtfTextReader::ExtractRtf(dir.File("none.rtf"), 0, text), 0);
  EXPECT_EQ(text, "unchanged");
}
