#include "text/VPlainTextReader.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "support/TempDir.h"
#include "text/TextFixtures.h"

TEST(VPlainTextReader, EncodingsComeOutAsWindows1251) {
  TempDir dir;
  const std::string russian = "Съешь ещё этих булок";
  const std::string utf8 = Win1251ToUtf8(russian);
  const std::string utf16 = text_fixtures::Utf16Le(utf8);
  struct Case {
    const char* name;
    std::string bytes;
    int32_t maxLength;
    std::string expected;
  } cases[] = {
      {"Windows-1251", russian, 0, russian},
      {"Windows-1251 up to a zero byte", std::string("ab\0cd", 5), 0, "ab"},
      {"UTF-8", utf8, 0, russian},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, 0, russian},
      {"UTF-16LE with its mark", "\xFF\xFE" + utf16, 0, russian},
      {"UTF-16BE with its mark", "\xFE\xFF" + ConvertCharset(utf8, "UTF-8", "UTF-16BE"), 0, russian},
      {"UTF-16LE without a mark", utf16, 0, russian},
      {"maximum length", russian, 5, "Съешь"},
      {"maximum length inside UTF-8", utf8, 5, "Съешь"},
      {"ASCII", "plain", 0, "plain"},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) {
    TempDir::WriteFile(dir.File("t.txt"), c.bytes);
    std::string text = "unchanged";
    EXPECT_EQ(VPlainTextReader::Extract(dir.File("t.txt"), c.maxLength, text), 1) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }
  std::string text = "unchanged";
  EXPECT_EQ(VPlainTextReader::Extract(dir.File("missing.txt"), 0, text), 0);
  EXPECT_EQ(text, "unchanged");
}
