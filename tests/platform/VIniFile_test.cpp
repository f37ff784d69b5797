#include "platform/VIniFile.h"

#include <gtest/gtest.h>

#include <fstream>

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
