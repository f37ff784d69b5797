/*
 * Tests how VServerInfo loads server settings from a sandboxed registry. With nothing stored, Load
 * returns every default and the defaults appear in the sandbox's registry.reg. A stored storage
 * folder is resolved against the server directory. A folder that cannot be made is logged as error
 * 110 while the other settings still load. Each test sets the module path before Load, and the
 * folder is only created by a separate MakeStorageFolder call.
 */
#include "base/VServerInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "db/VSqlDialect.h"
#include "platform/VPaths.h"
#include "base/VRegKey.h"
#include "support/LogReader.h"
#include "support/ProcessSandbox.h"

namespace {

class VServerInfoTest : public ::testing::Test {
 protected:
  // The expected server directory is the folder of this module path, so a file inside the sandbox
  // makes every relative setting resolve below dir.
  void SetUp() override { info.SetModulePath(dir.File("dksrv")); }
  void SetString(const char* area, const char* name, const std::string& value) {
    VRegKey(std::string(kServerRegistryRoot) + area).SetString(name, value);
  }

  ProcessSandbox sandbox;
  // A reference into sandbox, valid only because sandbox is declared, and so built, before it.
  const TempDir& dir = sandbox.Dir();
  VServerInfo info;
};

TEST_F(VServerInfoTest, AFreshStoreGetsEveryDefault) {
  ASSERT_TRUE(info.Load());
  EXPECT_EQ(std::string(info.GetServerDirectory()), dir.Path() + "/");
  EXPECT_EQ(info.GetServerName(), "Dokara. Сервер.");
  EXPECT_EQ(info.GetStorageFolder(), dir.Path() + "/DOCBASE/");
  // Made only when asked: the start-up first asks the database whether files
  // are stored there.
  EXPECT_FALSE(VPaths::IsDirectory(dir.File("DOCBASE")));
  ASSERT_TRUE(info.MakeStorageFolder());
  EXPECT_TRUE(VPaths::IsDirectory(dir.File("DOCBASE")));
  EXPECT_EQ(info.GetDatabaseType(), "ACCESS");
  EXPECT_FALSE(info.IsDataSourceMode());
  EXPECT_EQ(info.GetMaxOnlineUsers(), 1000u);
  EXPECT_EQ(info.GetMaxOnlineUsersPerHost(), 10u);
  EXPECT_EQ(info.GetDiskFreeSpaceLimit(), 20480u);
  EXPECT_EQ(info.GetTimeInterval(), 300000u);
  EXPECT_EQ(info.GetFileSendBlockSize(), 131072u);
  EXPECT_EQ(info.GetBackgroundSleep(), 100u);
  EXPECT_EQ(info.GetKeywordCount(), 200);
  EXPECT_EQ(info.GetAnnotationLength(), 500);

  // Each expected line is searched for as a substring, so the order and any extra entries don't
  // matter. Docbase is kept in its relative form "DOCBASE\", although GetStorageFolder returns it
  // absolute.
  std::string text = TempDir::ReadFile(dir.File("registry.reg"));
  for (const char* value :
       {"\"Max online users count\"=dword:000003e8", "\"Max online users for connection\"=dword:0000000a",
        "\"Docbase\"=\"DOCBASE\\\\\"", "\"Disk free space limit\"=dword:00005000", "\"Time interval\"=dword:000493e0",
        "\"File send block size\"=dword:00020000", "\"Background sleep\"=dword:00000064", "\"DB type\"=\"ACCESS\"",
        "\"Use ODBC DSN\"=dword:00000000",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\Full Text Indexing]"}) {
    EXPECT_NE(text.find(value), std::string::npos) << value << "\n" << text;
  }
}

TEST_F(VServerInfoTest, StorageFolderIsMadeAbsolute) {
  struct Case {
    std::string setting;
    std::string expected;
  } cases[] = {
      {"Store\\", dir.Path() + "/Store/"},          // relative: below the server directory
      {dir.Path() + "/Abs", dir.Path() + "/Abs/"},  // absolute: unchanged
      {"Two\\", dir.Path() + "/Two/"},
  };
  // A fresh VServerInfo per case reads the setting just stored. "Store\" comes back as dir/Store/:
  // backslashes become slashes and the server directory is prefixed. dir/Abs only gains the
  // trailing slash.
  for (const Case& c : cases) {
    SetString("General", "Docbase", c.setting);
    VServerInfo fresh;
    fresh.SetModulePath(dir.File("dksrv"));
    ASSERT_TRUE(fresh.Load()) << c.setting;
    ASSERT_TRUE(fresh.MakeStorageFolder()) << c.setting;
    EXPECT_EQ(fresh.GetStorageFolder(), c.expected);
    EXPECT_TRUE(VPaths::IsDirectory(c.expected)) << c.expected;
  }
}

TEST_F(VServerInfoTest, AStorageFolderThatCannotBeCreatedIsError110) {
  SetString("General", "Docbase", "Missing\\Deeper\\");
  SetString("SQL", "DB type", "PostgreSQL");
  EXPECT_TRUE(info.Load());
  // Two missing levels fail, so MakeStorageFolder is expected not to create intermediate folders.
  EXPECT_FALSE(info.MakeStorageFolder());
  // The rest is read all the same: a server whose dialect did not match its
  // database would corrupt its SQL.
  EXPECT_EQ(info.GetDatabaseType(), "PostgreSQL");
  EXPECT_EQ(info.GetFileSendBlockSize(), 131072u);
  EXPECT_EQ(info.GetBackgroundSleep(), 100u);
  // Load set the dialect to PostgreSQL for the whole process, so it is put back for later tests.
  VSqlDialect::SetDbType("ACCESS");  // the dialect is process-wide
  auto records = ReadLogRecords(dir.File("main.slg"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, 4);
  EXPECT_EQ(records[0].number, 110u);
  EXPECT_EQ(records[0].text, "Не могу создать каталог для хранения архива файлов.");
  EXPECT_EQ(records[0].detail, dir.Path() + "/Missing/Deeper/");
  EXPECT_EQ(records[0].sourceFile, "base/VServerInfo.cpp");
  EXPECT_GT(records[0].line, 0);
  // Exactly one message is shown; rfind with position 0 tests that it begins with the given
  // prefix.
  ASSERT_EQ(sandbox.Shown().size(), 1u);
  EXPECT_EQ(sandbox.Shown()[0].rfind("PEL #110 in file ", 0), 0u) << sandbox.Shown()[0];
}

}  // namespace
