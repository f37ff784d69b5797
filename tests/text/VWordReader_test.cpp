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


// Word 6.0 and Word 95: a fast-saved file gives its current text, not the
// stale one between fcMin and fcMac; the text is read in the code page of
// the document's language; field instructions and control bytes are no text.
// Word 2.0 files, which are no compound files, read the same way.
TEST(VWordReader, Word6And95AndWord2Files) {
  TempDir dir;
  const struct {
    const char* name;
    std::string stream;
    bool word2;
    std::string expected;
  } cases[] = {
      {"fast-saved", text_fixtures::Word6Stream(0x0409, "Old stale draft", {"Current ", "final text\r"}), false, "Current final text\r"},
      {"French in Windows-1252", text_fixtures::Word6Stream(0x040C, "Les \xE9" "crivains fran\xE7" "ais\r", {}), false,
       "Les ?crivains fran?ais\r"},
      {"Russian in Windows-1251", text_fixtures::Word6Stream(0x0419, "\xCF\xF0\xE8\xE2\xE5\xF2\r", {}), false, "Привет\r"},
      {"Russian under an English language id",
       text_fixtures::Word6Stream(0x0409, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0\r", {}), false, "Привет, мир\r"},
      {"a field's instruction and control bytes",
       text_fixtures::Word6Stream(0x0409, "", {"Date \x13 DATE \\@ jj/MM/aa \x14", "12/05/96\x15 cell\x07next\r"}), false,
       "Date 12/05/96 cell\tnext\r"},
      {"Word 2.0", text_fixtures::Word6Stream(0x0409, "Member of 3GPP\t\x13 PAGE \x14" "1\x15\r", {}, true), true,
       "Member of 3GPP\t1\r"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".doc");
    if (c.word2) {
      TempDir::WriteFile(path, c.stream);
    } else {
      text_fixtures::WriteCompoundFile(path, {{"WordDocument", c.stream}});
    }
    std::string text = "unchanged";
    ASSERT_EQ(VWordReader::Extract(path, 0, text), 1) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }
  // A fast-saved Word 2.0 file keeps its current text where it is not read:
  // no text rather than the stale one.
  std::string fastWord2 = text_fixtures::Word6Stream(0x0409, "stale", {}, true);
  text_fixtures::PutLe16(fastWord2, 0x0A, 0x0004);
  TempDir::WriteFile(dir.File("fast2.doc"), fastWord2);
  std::string text = "unchanged";
  EXPECT_EQ(VWordReader::Extract(dir.File("fast2.doc"), 0, text), 0);
  // A piece that leaves the stream fails the file.
  std::string broken = text_fixtures::Word6Stream(0x0409, "x", {"piece"});
  text_fixtures::PutLe32(broken, 0x164, 0x7FFFFFFF);
  text_fixtures::WriteCompoundFile(dir.File("broken.doc"), {{"WordDocument", broken}});
  EXPECT_EQ(VWordReader::Extract(dir.File("broken.doc"), 0, text), 0);
  EXPECT_EQ(text, "unchanged");
}
