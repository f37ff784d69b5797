#include "text/VOpenOfficeReader.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "support/TempDir.h"
#include "text/TextFixtures.h"

using text_fixtures::OpenOfficeContent;
using text_fixtures::WriteZip;

TEST(VOpenOfficeReader, ContentXmlIsReadInMemory) {
  TempDir dir;
  const std::string body =
      "<text:h>" + Win1251ToUtf8("Заголовок") + "</text:h><text:p>" + Win1251ToUtf8("Абзац") + " &lt;1&gt;</text:p>";
  WriteZip(dir.File("a.odt"), {{"mimetype", "application/vnd.oasis.opendocument.text"},
                               {"styles.xml", "<x>styles only</x>"},
                               {"Content.XML", OpenOfficeContent(body)}});
  std::string text = "unchanged";
  ASSERT_EQ(VOpenOfficeReader::Extract(dir.File("a.odt"), 0, text), 1);
  // The line end after the XML prolog stays, as the page reader keeps it.
  EXPECT_EQ(text, "\nЗаголовок Абзац <1> ");

  text = "unchanged";
  WriteZip(dir.File("none.odt"), {{"styles.xml", "<x/>"}});
  EXPECT_EQ(VOpenOfficeReader::Extract(dir.File("none.odt"), 0, text), 0);
  TempDir::WriteFile(dir.File("plain.odt"), "not a zip");
  EXPECT_EQ(VOpenOfficeReader::Extract(dir.File("plain.odt"), 0, text), 0);
  EXPECT_EQ(text, "unchanged");
}

TEST(VOpenOfficeReader, ExtractionsAtOnceDoNotShareAFile) {
  TempDir dir;
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i)
    WriteZip(dir.File("d" + std::to_string(i) + ".odt"),
             {{"content.xml", OpenOfficeContent("<text:p>document " + std::to_string(i) + "</text:p>")}});
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) {
        std::string text;
        if (!VOpenOfficeReader::Extract(dir.File("d" + std::to_string(i) + ".odt"), 0, text) ||
            text != "\ndocument " + std::to_string(i) + " ")
          ++wrong[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(wrong[i], 0) << "thread " << i;
}

TEST(VOpenOfficeReader, FormattingInsideAWordKeepsItWhole) {
  TempDir dir;
  const std::string body = "<text:p>" + Win1251ToUtf8("Сло") + "<text:span text:style-name=\"T1\">" +
                           Win1251ToUtf8("в") + "</text:span>" + Win1251ToUtf8("о") + "<text:s/>" +
                           Win1251ToUtf8("два") + "<text:tab/>x</text:p>";
  WriteZip(dir.File("s.odt"), {{"content.xml", OpenOfficeContent(body)}});
  std::string text;
  ASSERT_EQ(VOpenOfficeReader::Extract(dir.File("s.odt"), 0, text), 1);
  EXPECT_EQ(text, "\nСлово два x ");
}
