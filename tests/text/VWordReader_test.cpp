#include "text/VWordReader.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "support/TempDir.h"
#include "text/TextFixtures.h"

using text_fixtures::WordDocument;
using text_fixtures::WriteWordDocument;

namespace {

std::string Extract(const TempDir& dir, const WordDocument& doc, int32_t maxLength = 0) {
  const std::string path = dir.File("x.doc");
  WriteWordDocument(path, doc);
  std::string text = "unchanged";
  return VWordReader::Extract(path, maxLength, text) ? text : "failed:" + text;
}

}  // namespace

TEST(VWordReader, ReadsTheTextBlockAsEightBitOrUtf16) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string block;
    int32_t maxLength;
    std::string expected;
  } cases[] = {
      {"8-bit Windows-1251", "Договор поставки\rПункт 1", 0, "Договор поставки\rПункт 1"},
      {"8-bit ends at its first zero byte", std::string("ab\0cd", 5), 0, "ab"},
      {"8-bit leading zeros become blanks", std::string("\0\0xy", 4), 0, "  xy"},
      {"UTF-16 Cyrillic", text_fixtures::Utf16Le(Win1251ToUtf8("Привет, мир")), 0, "Привет, мир"},
      {"UTF-16 zero units", std::string("\0\0A\0\0\0B\0", 8), 0, "A B"},
      {"maximum length in bytes", "abcdefgh", 3, "abc"},
      {"empty block", "", 0, ""},
  };
  for (const Case& c : cases) {
    WordDocument doc;
    doc.text = c.block;
    EXPECT_EQ(Extract(dir, doc, c.maxLength), c.expected) << c.name;
  }
}

TEST(VWordReader, Utf16Sniffing) {
  EXPECT_FALSE(VWordReader::IsUtf16Text("", 0));
  EXPECT_FALSE(VWordReader::IsUtf16Text("Договор поставки", 16));
  EXPECT_FALSE(VWordReader::IsUtf16Text("\0\0\0", 3));
  std::string cyrillic = text_fixtures::Utf16Le(Win1251ToUtf8("ёлка"));
  EXPECT_TRUE(VWordReader::IsUtf16Text(cyrillic.data(), cyrillic.size()));
  // Two of five units with another high byte is too many.
  EXPECT_FALSE(
      VWordReader::IsUtf16Text("a\x01"
                               "b\x02"
                               "c\0d\0e\0",
                               10));
  EXPECT_TRUE(
      VWordReader::IsUtf16Text("a\x01"
                               "b\0c\0d\0e\0",
                               10));
}

TEST(VWordReader, FailsCleanlyOnEncryptedDamagedAndForeignFiles) {
  TempDir dir;
  WordDocument encrypted;
  encrypted.text = "plain text";
  encrypted.flags |= 0x0100;
  EXPECT_EQ(Extract(dir, encrypted), "failed:unchanged");

  WordDocument backwards;
  backwards.text = "abc";
  backwards.fcMacOverride = 0x100;  // before fcMin
  EXPECT_EQ(Extract(dir, backwards), "failed:unchanged");

  WordDocument beyond;
  beyond.text = "abc";
  beyond.fcMacOverride = 0x7FFFFFF0;  // far past the stream
  EXPECT_EQ(Extract(dir, beyond), "failed:unchanged");

  std::string text = "unchanged";
  TempDir::WriteFile(dir.File("plain.doc"), "not a compound file at all");
  EXPECT_EQ(VWordReader::Extract(dir.File("plain.doc"), 0, text), 0);
  EXPECT_EQ(VWordReader::Extract(dir.File("missing.doc"), 0, text), 0);
  text_fixtures::WriteCompoundFile(dir.File("other.doc"), {{"Workbook", "cells"}});
  EXPECT_EQ(VWordReader::Extract(dir.File("other.doc"), 0, text), 0);
  EXPECT_EQ(text, "unchanged");
}

TEST(VWordReader, RtfSavedAsDocGoesToTheRtfReader) {
  TempDir dir;
  for (const char* rtf : {"{\\rtf1 Hello\\par World}", "{\\RTF1 Hello\\par World}"}) {
    TempDir::WriteFile(dir.File("r.doc"), rtf);
    std::string text;
    ASSERT_EQ(VWordReader::Extract(dir.File("r.doc"), 0, text), 1) << rtf;
    EXPECT_EQ(text, "Hello\nWorld");
  }
}

// An 8-bit piece, then a UTF-16 piece stored before it in the stream (as
// fast saving leaves them), with a field, an optional hyphen and a cell mark;
// the stream's name in its usual and in another letter case.
TEST(VWordReader, ReadsThePieceTable) {
  TempDir dir;
  for (const char* name : {"WordDocument", "WORDDOCUMENT"}) {
    const std::string path = dir.File(std::string(name) + ".doc");
    const auto [word, clx] = text_fixtures::PieceTableStreams(text_fixtures::kPieceTableSample);
    text_fixtures::WriteCompoundFile(path, {{name, word}, {"1Table", clx}});
    std::string text;
    ASSERT_EQ(VWordReader::Extract(path, 0, text), 1) << name;
    EXPECT_EQ(text, "Caf? Мир ссылка оптимальный\tконец") << name;
  }
  // A field begin without its end hides the rest of its paragraph only.
  const auto [word, clx] = text_fixtures::PieceTableStreams({{"a\x13 PAGE b\rc", true}});
  text_fixtures::WriteCompoundFile(dir.File("f.doc"), {{"WordDocument", word}, {"1Table", clx}});
  std::string text;
  ASSERT_EQ(VWordReader::Extract(dir.File("f.doc"), 0, text), 1);
  EXPECT_EQ(text, "a\rc");
}
