#include "platform/VIniFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/FileUtils.h"
#include "platform/VLibrary.h"
#include "support/TempDir.h"

TEST(VIniFile, ReadsSectionsKeysAndDefaults) {
  TempDir dir;
  // Saved as UTF-8, as an editor here writes it; read as Windows-1251.
  std::ofstream(dir.File("t.ini"), std::ios::binary)
      << "; comment\r\n[One]\r\nkey = value \r\n802=\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0\r\n"
         "[Two]\nkey=\"quoted\"\n";
  VIniFile ini(dir.File("t.ini").c_str());
  char buf[6];
  EXPECT_EQ(ini.GetString("one", "KEY", "d", buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "value");
  EXPECT_EQ(ini.GetString("One", "802", "d"), "Ошибка");
  EXPECT_EQ(ini.GetString("Two", "key", "d"), "quoted");
  EXPECT_EQ(ini.GetString("Two", "none", "dflt"), "dflt");
  EXPECT_EQ(ini.GetString("Three", "key", "dflt"), "dflt");
  VIniFile missing(dir.File("none.ini").c_str());
  EXPECT_EQ(missing.GetString("One", "key", "dflt"), "dflt");
  EXPECT_EQ(VIniFile().GetString("One", "key", "dflt"), "dflt");
}

TEST(VIniFile, LegacyWindows1251FileIsTakenAsItStands) {
  TempDir dir;
  std::ofstream(dir.File("t.ini"), std::ios::binary) << "[S]\nk=Ошибка\n";
  EXPECT_EQ(VIniFile(dir.File("t.ini").c_str()).GetString("S", "k", ""), "Ошибка");
}

TEST(VLibrary, LoadGetProcFree) {
  VLibrary lib;
  EXPECT_FALSE(lib.Load("libdoes-not-exist.so"));
  EXPECT_EQ(lib.GetProc("x"), nullptr);
  ASSERT_TRUE(lib.Load("libm.so.6"));
  EXPECT_NE(lib.GetProc("cos"), nullptr);
  EXPECT_EQ(lib.GetProc("no_such_symbol_here"), nullptr);
  lib.Free();
  lib.Free();  // a second free does nothing
  EXPECT_FALSE(lib.IsLoaded());
}

TEST(VIniFile, WriteKeepsTheFileAndItsCodePage) {
  TempDir dir;
  const std::string path = dir.File("w.ini");
  VIniFile ini(path.c_str());
  // A missing file reads as every key missing and is made by the first write.
  EXPECT_EQ(ini.GetString("Departments", "5", "?"), "?");
  ASSERT_TRUE(ini.WriteString("Departments", "5", "?"));
  EXPECT_EQ(ini.GetString("departments", "5", ""), "?");
  // A key of another letter case is the same key; a new key joins its
  // section; a new section goes to the end.
  ASSERT_TRUE(ini.WriteString("DEPARTMENTS", "7", "Отдел кадров"));
  ASSERT_TRUE(ini.WriteString("Chiefs", "HUG7", ""));
  ASSERT_TRUE(ini.WriteString("departments", "5", "Бухгалтерия"));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(path.c_str(), content));
  EXPECT_EQ(content, "[Departments]\r\n5=\xC1\xF3\xF5\xE3\xE0\xEB\xF2\xE5\xF0\xE8\xFF\r\n7=\xCE\xF2\xE4\xE5\xEB \xEA\xE0\xE4\xF0\xEE\xE2\r\n"
                     "\r\n[Chiefs]\r\nHUG7=\r\n");
  EXPECT_EQ(ini.GetString("Departments", "7", ""), "Отдел кадров");

  // A file an editor saved as UTF-8 stays UTF-8; its comments and other keys
  // stay as they were; a value is cut to 1023 characters.
  std::ofstream(dir.File("u.ini"), std::ios::binary) << "; list\n[A]\nx=\xD0\xAF\n\n[B]\ny=1\n";
  VIniFile utf8(dir.File("u.ini").c_str());
  ASSERT_TRUE(utf8.WriteString("a", "z", "Я"));
  ASSERT_TRUE(utf8.WriteString("B", "long", std::string(2000, 'v').c_str()));
  ASSERT_TRUE(ReadWholeFile(dir.File("u.ini").c_str(), content));
  EXPECT_EQ(content, "; list\n[A]\nx=\xD0\xAF\nz=\xD0\xAF\n\n[B]\ny=1\nlong=" + std::string(1023, 'v') + "\n");
  EXPECT_EQ(utf8.GetString("A", "z", ""), "Я");

  // Names that would break the file are refused and change nothing.
  EXPECT_FALSE(ini.WriteString("A]", "k", "v"));
  EXPECT_FALSE(ini.WriteString("A", "k=1", "v"));
  EXPECT_FALSE(ini.WriteString("A", "", "v"));
  EXPECT_FALSE(ini.WriteString("A\n[B", "k", "v"));
  EXPECT_FALSE(VIniFile().WriteString("A", "k", "v"));
  // A line break in a value cannot start a key of its own.
  ASSERT_TRUE(ini.WriteString("Chiefs", "HUG9", "a\r\nHUG10=b"));
  EXPECT_EQ(ini.GetString("Chiefs", "HUG10", "none"), "none");
}

// Eight sessions add placeholder keys to one file at once (each its own keys
// and one key all of them write): every key is there once at the end, and a
// reader meanwhile never sees half a file or a key vanish.
TEST(VIniFileConcurrent, EightWritersLoseNoKeyAndLeaveNoHalfFile) {
  TempDir dir;
  const std::string path = dir.File("departments.ini");
  constexpr int kThreads = 8, kKeys = 10;
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    VIniFile ini(path.c_str());
    while (!stop) {
      std::string content;
      if (!ReadWholeFile(path.c_str(), content)) continue;  // not made yet
      // Whole lines only, every one of them the section or a key.
      if (!content.empty() && content.back() != '\n') ++badReads;
      std::istringstream lines(content);
      std::string line;
      while (std::getline(lines, line))
        if (line != "[Departments]\r" && line.find('=') == std::string::npos) ++badReads;
      if (ini.GetString("Departments", "0-0", "").empty() && content.find("0-0=") != std::string::npos) ++badReads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      VIniFile ini(path.c_str());
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = std::to_string(t) + "-" + std::to_string(k);
        if (ini.GetString("Departments", key.c_str(), "").empty()) {
          EXPECT_TRUE(ini.WriteString("Departments", key.c_str(), "?"));
        }
        EXPECT_TRUE(ini.WriteString("Departments", "shared", "?"));
      }
    });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(badReads.load(), 0);
  std::string content;
  ASSERT_TRUE(ReadWholeFile(path.c_str(), content));
  VIniFile ini(path.c_str());
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = std::to_string(t) + "-" + std::to_string(k);
      EXPECT_EQ(ini.GetString("Departments", key.c_str(), ""), "?") << key;
      EXPECT_EQ(content.find("\n" + key + "="), content.rfind("\n" + key + "=")) << key;
    }
  EXPECT_EQ(content.find("shared="), content.rfind("shared="));
  // Nothing of the temporary files stays behind.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 1);
}
