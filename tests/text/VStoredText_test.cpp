#include "text/VStoredText.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "support/TempDir.h"
#include "text/VTextExtractor.h"

TEST(VStoredText, CompanionGivesBackTheTextItWasWrittenWith) {
  TempDir dir;
  const std::string path = dir.File("a.txt.ft.txt");
  const std::string text = "first line\nsecond\r\nthird\r\n\nend";
  ASSERT_TRUE(VStoredText::WriteCompanion(path, text));
  EXPECT_EQ(TempDir::ReadFile(path), "first line\r\nsecond\r\r\nthird\r\r\n\r\nend") << "text mode on disk";
  std::string back;
  ASSERT_TRUE(VStoredText::ReadCompanion(path, back));
  EXPECT_EQ(back, text);
  EXPECT_FALSE(VStoredText::ReadCompanion(dir.File("none.ft.txt"), back));
}

TEST(VStoredText, CompanionReadsCrLfAcrossBlocksAndEndsAtNul) {
  TempDir dir;
  const std::string path = dir.File("b.txt.ft.txt");
  // Line ends on both sides of the reader's 16 KiB blocks, lone CRs kept.
  const struct {
    std::string raw, text;
  } cases[] = {
      {std::string(16383, 'a') + "\r\nb", std::string(16383, 'a') + "\nb"},
      {std::string(16383, 'a') + "\r", std::string(16383, 'a') + "\r"},
      {std::string(16383, 'a') + "\rx\r\r\n", std::string(16383, 'a') + "\rx\r\n"},
      {std::string(16384, 'a') + std::string("\0z", 2), std::string(16384, 'a')},
      {std::string(16383, 'a') + std::string("\r\0\r\n", 4), std::string(16383, 'a') + "\r"},
      {std::string(40000, 'c') + "\r\n", std::string(40000, 'c') + "\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    TempDir::WriteFile(path, c.raw);
    std::string back = "old";
    ASSERT_TRUE(VStoredText::ReadCompanion(path, back));
    EXPECT_EQ(back, c.text) << c.raw.size();
  }
}

TEST(VStoredText, OnlyTextOfUnknownEncodingIsRecoded) {
  TempDir dir;
  VTextExtractor extractor(dir.Path());
  extractor.LoadPlugins();
  const std::string russian = "Договор поставки оборудования заключен";
  std::string koi8 = russian;
  ConvertCodePage(koi8, 2, 0);
  TempDir::WriteFile(dir.File("k.txt"), koi8);
  TempDir::WriteFile(dir.File("k.rtf"), "{\\rtf1\\ansi " + koi8 + "}");
  // Decoded text is not guessed again: this phrase reads as Mac Cyrillic to
  // the guess.
  const std::string phrase = "Баджо повесился";
  TempDir::WriteFile(dir.File("u.txt"), "\xEF\xBB\xBF" + Win1251ToUtf8(phrase));
  TempDir::WriteFile(dir.File("u.html"), "<meta charset=utf-8><p>" + Win1251ToUtf8(phrase) + "</p>");
  const struct {
    const char* file;
    VStoredText::CodePage codePage;
    std::string text;
  } cases[] = {
      {"k.txt", {"KOI8-R", false}, russian},
      {"k.txt", {"", false}, russian},  // detected
      {"k.rtf", {"KOI8-R", false}, koi8},
      {"u.txt", {"", false}, phrase},
      {"u.html", {"KOI8-R", false}, " " + phrase + " "},
  };
  for (const auto& c : cases) {
    std::string text, why;
    const std::string path = dir.File(c.file);
    ASSERT_TRUE(VStoredText::Extract(extractor, path, path.substr(path.rfind('.')), c.codePage, text, why)) << why;
    EXPECT_EQ(text, c.text) << c.file;
    std::string companion;
    ASSERT_TRUE(VStoredText::ReadCompanion(VStoredText::CompanionPath(path), companion));
    EXPECT_EQ(companion, text) << c.file;
  }
  std::string text = "unchanged", why;
  EXPECT_FALSE(VStoredText::Extract(extractor, dir.File("missing.txt"), ".txt", {}, text, why));
  EXPECT_EQ(text, "unchanged");
  EXPECT_FALSE(why.empty());
}
