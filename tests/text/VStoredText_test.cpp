#include "text/VStoredText.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/CodePage.h"
#include "platform/VChildProcess.h"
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

// A writer killed in the middle of its companion leaves only its temporary
// file, which the cleanup for that process removes; the companion a reader
// sees stays whole, and another writer's temporary file stays.
TEST(VStoredText, AWriterKilledInTheMiddleLeavesNoHalfWrittenCompanion) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string file = dir.File("a.txt");
  const std::string companion = VStoredText::CompanionPath(file);
  ASSERT_TRUE(VStoredText::WriteCompanion(companion, "whole text"));
  VChildProcess writer;
  std::string error;
  // Half a text under the temporary name a writer of this process id uses,
  // then the writer waits to be killed.
  ASSERT_TRUE(writer.Start("/bin/sh", {"-c", "printf half > \"$0.tmp$$.1\"; echo written; sleep 60", companion}, {},
                           error))
      << error;
  char said[8] = {};
  size_t got = 0;
  ASSERT_EQ(writer.Read(said, sizeof said, got, VChildProcess::Clock::now() + std::chrono::seconds(30)),
            VChildProcess::Io::Done);
  const pid_t pid = writer.Pid();
  const std::string half = companion + ".tmp" + std::to_string(pid) + ".1";
  const std::string another = companion + ".tmp" + std::to_string(pid) + "0.1";
  TempDir::WriteFile(another, "another writer's");
  ASSERT_TRUE(fs::exists(half));
  const VChildProcess::Exit exit = writer.KillAndReap();
  EXPECT_EQ(exit.signal, SIGKILL);

  VStoredText::RemoveUnfinishedCompanions(file, pid);
  EXPECT_FALSE(fs::exists(half));
  EXPECT_TRUE(fs::exists(another));
  std::string text;
  ASSERT_TRUE(VStoredText::ReadCompanion(companion, text));
  EXPECT_EQ(text, "whole text");
}

TEST(VStoredText, CompanionReadsCrLfAcrossBlocksAndEndsAtNul) {
  TempDir dir;
  const std::string path = dir.File("b.txt.ft.txt");
  // Line ends on both sides of the reader's 64 KiB blocks, lone CRs kept.
  const struct {
    std::string raw, text;
  } cases[] = {
      {std::string(65535, 'a') + "\r\nb", std::string(65535, 'a') + "\nb"},
      {std::string(65535, 'a') + "\r", std::string(65535, 'a') + "\r"},
      {std::string(65535, 'a') + "\rx\r\r\n", std::string(65535, 'a') + "\rx\r\n"},
      {std::string(65536, 'a') + std::string("\0z", 2), std::string(65536, 'a')},
      {std::string(65535, 'a') + std::string("\r\0\r\n", 4), std::string(65535, 'a') + "\r"},
      {std::string(40000, 'c') + "\r\n", std::string(40000, 'c') + "\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    TempDir::WriteFile(path, c.raw);
    std::string back = "old";
    ASSERT_TRUE(VStoredText::ReadCompanion(path, back));
    EXPECT_EQ(back, c.text) << c.raw.size();
    // The window around each position near the block's end is the whole
    // text's there, and a window at the end says so.
    for (int64_t position : {int64_t{0}, int64_t{65530}, int64_t{65534}, int64_t{65535}, int64_t{65536},
                             static_cast<int64_t>(back.size()) - 1}) {
      if (position < 0) continue;
      VTextAnalysis::TextWindow window;
      ASSERT_TRUE(VStoredText::ReadCompanionAround(path, position, 20, window));
      const VTextAnalysis::TextWindow expected = VTextAnalysis::WindowAround(back, position, 20);
      EXPECT_EQ(window.text, expected.text) << c.raw.size() << " at " << position;
      EXPECT_EQ(window.origin, expected.origin);
      EXPECT_EQ(window.position, expected.position);
      EXPECT_EQ(window.reachesEnd, expected.reachesEnd);
    }
  }
}

// A snippet's window is read from the companion without the text after it:
// a huge one-word companion gives a snippet of the asked size from a few
// blocks, and a position past a stale companion's end the window of its
// start.
TEST(VStoredText, AWindowReadsTheCompanionOnlyUpToIt) {
  TempDir dir;
  const std::string path = dir.File("huge.txt.ft.txt");
  TempDir::WriteFile(path, std::string(32u << 20, 'w'));
  const VTextExtractor extractor(dir.Path());
  VTextAnalysis::TextWindow window;
  const uint64_t before = VStoredText::CompanionBytesRead();
  ASSERT_TRUE(VStoredText::ReadCompanionAround(path, 0, 640, window));
  EXPECT_LE(VStoredText::CompanionBytesRead() - before, uint64_t{128} << 10);
  EXPECT_FALSE(window.reachesEnd);
  std::string snippet;
  extractor.GetHitSnippet(window, snippet, 640, 8);
  EXPECT_EQ(snippet, "{10}{u}{b}" + std::string(640, 'w') + "{n}");

  TempDir::WriteFile(path, "alpha beta\r\ngamma");
  for (const int64_t stale : {int64_t{16}, int64_t{1} << 40, int64_t{-5}}) {
    ASSERT_TRUE(VStoredText::ReadCompanionAround(path, stale, 100, window));
    EXPECT_EQ(window.position, -1);
    EXPECT_EQ(window.origin, 0);
    EXPECT_EQ(window.text, "alpha beta\ngamma");
  }
  EXPECT_FALSE(VStoredText::ReadCompanionAround(dir.File("none.ft.txt"), 0, 100, window));
}

// Undeclared 8-bit text is guessed only into a code page it reads as
// Russian in; Latin text keeps its letters where Windows-1251 has them and
// gets '?' where it lacks them, never Cyrillic letters on the same bytes.
TEST(VStoredText, AGuessIsTakenOnlyWhenTheTextReadsAsRussian) {
  TempDir dir;
  VTextExtractor extractor(dir.Path());
  extractor.LoadPlugins();
  const std::string russian = "Договор поставки оборудования заключен между поставщиком и покупателем";
  auto in = [&](const char* charset) { return ConvertCharset(Win1251ToUtf8(russian), "UTF-8", charset); };
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"Latin-1 French", "Les \xE9" "crivains fran\xE7" "ais \xE0 Paris", "Les ?crivains fran?ais ? Paris"},
      {"Latin-1 Portuguese", "Nas paginas que em seguida se leem acha-se t\xE3o bem determinada, com tanta eloquencia",
       "Nas paginas que em seguida se leem acha-se t?o bem determinada, com tanta eloquencia"},
      {"Latin-2 Czech", "U\xBE t\xFD" "dny cloum\xE1 \xE8" "eskou ve\xF8" "ejnost\xED", "U? t?dny cloum? ?eskou ve?ejnost?"},
      {"Windows-1251", russian, russian},
      {"DOS 866", in("CP866"), russian},
      {"KOI8-R", in("KOI8-R"), russian},
      {"DOS 855", in("CP855"), russian},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir.File("g" + std::to_string(++n) + ".txt");
    TempDir::WriteFile(path, c.bytes);
    std::string text, why;
    ASSERT_TRUE(VStoredText::Extract(extractor, path, ".txt", {}, text, why)) << why;
    EXPECT_EQ(Win1251ToUtf8(text), Win1251ToUtf8(c.text)) << c.name;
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
