/*
 * Tests the single-byte Cyrillic code page routines: finding a page's index by name, re-coding
 * between pages through fixed tables, detecting a text's page, scoring how Russian a text reads,
 * and the edges to UTF-8 and UTF-16. ConvertCodePage takes the target first and the source second,
 * and returns the source it used; a source of -1 asks it to detect the page, and it returns -1
 * when it cannot.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// A Russian sentence, Windows-1251 at run time.
const std::string kText =
    "Съешь же ещё этих мягких французских булок, да выпей чаю. Документы хранятся в папках архива.";

// The 128 bytes 0x80 through 0xFF, each once, so a one-to-one conversion of this string can only
// reorder it.
std::string AllHighBytes() {
  std::string s;
  for (int b = 0x80; b < 0x100; ++b) s += static_cast<char>(b);
  return s;
}
}  // namespace

// Lookup accepts differing case and short or long forms, so "koi" finds page 2; an unknown name or
// a null pointer gives -1.
TEST(CodePage, FindByAnyName) {
  EXPECT_EQ(FindCodePage("windows-1251"), 0);
  EXPECT_EQ(FindCodePage("DOS (CP866)"), 1);
  EXPECT_EQ(FindCodePage("koi"), 2);
  EXPECT_EQ(FindCodePage("X-MAC-CYRILLIC"), 3);
  EXPECT_EQ(FindCodePage("ISO"), 4);
  EXPECT_EQ(FindCodePage("utf-8"), -1);
  EXPECT_EQ(FindCodePage(nullptr), -1);
}

// For every pair of pages, sorting the result shows that no byte was lost or doubled, and
// converting back must restore the original exactly, so each table is invertible.
TEST(CodePage, ConversionsAreLosslessPermutations) {
  const std::string all = AllHighBytes();
  for (int from = 0; from < kCodePageCount; ++from) {
    for (int to = 0; to < kCodePageCount; ++to) {
      std::string s = all;
      EXPECT_EQ(ConvertCodePage(s, to, from), from);
      std::string sorted = s;
      std::sort(sorted.begin(), sorted.end());
      std::string sortedAll = all;
      std::sort(sortedAll.begin(), sortedAll.end());
      EXPECT_EQ(sorted, sortedAll) << from << "->" << to << " is not a permutation";
      EXPECT_EQ(ConvertCodePage(s, from, to), to);
      EXPECT_EQ(s, all) << from << "->" << to << "->" << from;
    }
  }
}

TEST(CodePage, LettersMapAsThePublishedCodePages) {
  std::string s = "Ёё Привет";
  // Page 0 to page 1: source is the last argument.
  ConvertCodePage(s, 1, 0);
  EXPECT_EQ(s, "\xF0\xF1 \x8F\xE0\xA8\xA2\xA5\xE2");
  s = "Аа";
  ConvertCodePage(s, 2, 0);
  EXPECT_EQ(s, "\xE1\xC1");
  s = "Аа";
  ConvertCodePage(s, 4, 0);
  EXPECT_EQ(s, "\xB0\xD0");
}

// The re-coding follows the archive's fixed tables, not a charset library:
// these bytes are ones iconv would place elsewhere (punctuation, the no-break
// space, box drawing), so stored companions and keywords come out the same.
TEST(CodePage, FixedTablesDecideCharactersThePivotLacks) {
  // Each row converts a single byte on its own, so a wrong table entry shows up with its pages and
  // input byte in the failure message.
  struct Case {
    int source, target;
    unsigned char in, out;
  } cases[] = {
      {0, 4, 0xA0, 0x88},                      // Windows-1251 no-break space
      {0, 4, 0x82, 0x83},                      // low single quote
      {4, 0, 0x88, 0xA0}, {1, 0, 0xB0, 0x85},  // DOS light shade
      {0, 1, 0x85, 0xB0}, {2, 0, 0x80, 0x86},  // KOI8-R box drawing
      {3, 0, 0xB2, 0x8B},                      // Mac less-than-or-equal
      {1, 2, 0xF2, 0x99},
  };
  for (const Case& c : cases) {
    std::string s(1, static_cast<char>(c.in));
    ConvertCodePage(s, c.target, c.source);
    EXPECT_EQ(static_cast<unsigned char>(s[0]), c.out) << c.source << "->" << c.target << " of " << int(c.in);
  }
}

// The sample text, put into page k, must be detected as k; a conversion with source -1 must find
// k, return it, and bring the text back to Windows-1251 unchanged.
TEST(CodePage, DetectsEachCodePage) {
  for (int k = 0; k < kCodePageCount; ++k) {
    std::string s = kText;
    ConvertCodePage(s, k, 0);
    EXPECT_EQ(DetectCodePage(s), k) << "code page " << k;
    std::string back = s;
    EXPECT_EQ(ConvertCodePage(back, 0, -1), k);
    EXPECT_EQ(back, kText);
  }
}

TEST(CodePage, ReadsAsRussianBestInItsOwnCodePageAndNeverForLatinText) {
  for (int k = 0; k < kCodePageCount; ++k) {
    std::string s = kText;
    ConvertCodePage(s, k, 0);
    // The weight ReadsAsRussian writes through its third argument; it must be highest for the page
    // the text is actually in.
    long own = 0;
    EXPECT_TRUE(ReadsAsRussian(s, k, &own)) << "code page " << k;
    // Windows-1251 and Mac Cyrillic share their small letters: the weight
    // tells them apart.
    for (int other = 0; other < kCodePageCount; ++other) {
      long score = 0;
      if (other != k && ReadsAsRussian(s, other, &score)) {
        EXPECT_LT(score, own) << k << " read as " << other;
      }
    }
  }
  // Latin-1 accented letters are high bytes too, yet no page may accept this text as Russian.
  const std::string latin1 = "Les \xE9" "crivains fran\xE7" "ais \xE0 Paris, une r\xE9" "gion tr\xE8s diff\xE9rente";
  for (int k = 0; k < kCodePageCount; ++k) EXPECT_FALSE(ReadsAsRussian(latin1, k)) << k;
  EXPECT_FALSE(ReadsAsRussian("plain ASCII", 0));
}

TEST(CodePage, ShortTextIsNotDetected) {
  // Two high bytes are too little to decide: detection gives -1, and the conversion returns -1 and
  // leaves the bytes as they were.
  std::string s = "\xC0\xC1";
  EXPECT_EQ(DetectCodePage(s), -1);
  EXPECT_EQ(ConvertCodePage(s, 1, -1), -1);
  EXPECT_EQ(s, "\xC0\xC1");
}

TEST(CodePage, Utf8Boundary) {
  std::string u = Win1251ToUtf8("Ёжик №5");
  EXPECT_EQ(u, "\xD0\x81\xD0\xB6\xD0\xB8\xD0\xBA \xE2\x84\x96\x35");
  EXPECT_EQ(Utf8ToWin1251(u), "Ёжик №5");
  // A character Windows-1251 lacks and a broken sequence both become '?'.
  EXPECT_EQ(Utf8ToWin1251("a\xE4\xB8\xAD"
                          "b\xD0"),
            "a?b?");
  EXPECT_TRUE(IsValidUtf8(u));
  // Literals here are Windows-1251 at run time, so this one is not valid UTF-8, while its
  // converted form is.
  EXPECT_FALSE(IsValidUtf8("Ёжик"));
}

TEST(CodePage, Utf8BoundaryMatchesIconvForEveryByte) {
  std::string all;
  // Every byte except 0, checked in both directions against ConvertCharset.
  for (int b = 1; b < 0x100; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Win1251ToUtf8(all), ConvertCharset(all, "CP1251", "UTF-8"));
  EXPECT_EQ(Utf8ToWin1251(Win1251ToUtf8(all)),
            ConvertCharset(ConvertCharset(all, "CP1251", "UTF-8"), "UTF-8", "CP1251"));
  // A four-byte sequence becomes a single '?', not one per byte.
  EXPECT_EQ(Utf8ToWin1251("\xF0\x9F\x98\x80!"), "?!");  // outside the code page
}

TEST(CodePage, Utf16UnitsToWin1251) {
  const char16_t units[] = {u'A', 0x0430, 0x0401, 0x2116, 0x4E2D, 0xD83D, 0x0000, 0x00A0};
  // The length is passed explicitly and the expected string is built with length 8, so the zero
  // unit becomes a zero byte instead of ending the input.
  EXPECT_EQ(Utf16ToWin1251(units, 8), std::string("A\xE0\xA8\xB9??\0\xA0", 8));
  EXPECT_EQ(Utf16UnitToWin1251(0x044F), '\xFF');
  // Unicode text for the edges (the settings file's hex texts).
  EXPECT_EQ(ConvertCharset("\xC0"
                           "b",
                           "CP1251", "UTF-16LE"),
            std::string("\x10\x04\x62\x00", 4));
  // An unknown charset name returns the input unchanged rather than failing.
  EXPECT_EQ(ConvertCharset("x", "NO-SUCH-CHARSET", "UTF-8"), "x");
}
