#include "base/VRegKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/VRegistryStore.h"
#include "support/TempDir.h"

namespace {

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

class VRegKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { Use(dir.File("registry.reg")); }
  void TearDown() override { VRegistryStore::Instance().SetPath(""); }
  void Use(const std::string& path) {
    file = path;
    VRegistryStore::Instance().SetPath(path);
  }
  // Forgets the in-memory tree, so the next read comes from the file.
  void Reload() { VRegistryStore::Instance().SetPath(file); }
  std::string FileText() { return TempDir::ReadFile(file); }

  TempDir dir;
  std::string file;
  const std::string area = std::string(kServerRegistryRoot) + "General";
};

TEST_F(VRegKeyTest, MissingValuesTakeTheDefaultAndAreWrittenBack) {
  VRegKey key(area);
  ASSERT_TRUE(key.IsOpen());
  uint32_t n = 7;
  key.GetDWORD("Max online users count", n, 1000);
  EXPECT_EQ(n, 1000u);
  bool b = true;
  key.GetBool("Use ODBC DSN", b, false);
  EXPECT_FALSE(b);
  std::string name;
  key.GetCString("Server name", name, "Dokara. Сервер.", 260);
  EXPECT_EQ(name, "Dokara. Сервер.");

  std::string text = FileText();
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\General]"), std::string::npos);
  EXPECT_NE(text.find("\"Max online users count\"=dword:000003e8"), std::string::npos);
  EXPECT_NE(text.find("\"Use ODBC DSN\"=dword:00000000"), std::string::npos);
  // Texts are UTF-8 on disk.
  EXPECT_NE(text.find(U8(u8"\"Server name\"=\"Dokara. Сервер.\"")), std::string::npos) << text;

  // Stored values are read back, not replaced, after a reload from the file.
  Reload();
  VRegKey again(area);
  uint32_t m = 0;
  again.GetDWORD("max ONLINE users count", m, 5);  // names ignore letter case
  EXPECT_EQ(m, 1000u);
  std::string name2;
  again.GetCString("Server name", name2, "other", 260);
  EXPECT_EQ(name2, "Dokara. Сервер.");
}

TEST_F(VRegKeyTest, ANewStoreFileIsForItsOwnerOnly) {
  VRegKey(area).SetString("DB user password", "secret");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A mode the administrator chose is kept.
  chmod(file.c_str(), 0640);
  VRegKey(area).SetString("DB user password", "other");
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(VRegKeyTest, OpeningCreatesTheKeyAndItsParents) {
  VRegKey key(std::string(kServerRegistryRoot) + "SMP");
  EXPECT_TRUE(key.IsOpen());
  EXPECT_TRUE(VRegistryStore::Instance().KeyExists("software\\velkor\\VELKORDKSERVER\\3.0\\smp\\"));
  EXPECT_TRUE(VRegistryStore::Instance().KeyExists("SOFTWARE\\Velkor"));
  Reload();
  EXPECT_TRUE(VRegistryStore::Instance().KeyExists("SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\SMP"));
}

// The stored type is never examined: what counts is whether the stored bytes
// fit the caller's storage.
TEST_F(VRegKeyTest, TypeRulesFollowTheStoredBytes) {
  TempDir::WriteFile(file,
                     "Windows Registry Editor Version 5.00\n\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\General]\n"
                     "\"OneChar\"=\"5\"\n"
                     "\"LongText\"=\"12345\"\n"
                     "\"Three\"=\"abc\"\n"
                     "\"Number\"=dword:00000041\n"
                     "\"Flag\"=dword:00000002\n"
                     "\"Bytes\"=hex:01,02\n"
                     "\"Nine\"=\"123456789\"\n"
                     "\"Eight\"=\"12345678\"\n");
  Reload();
  VRegKey key(area);
  struct Case {
    const char* name;
    uint32_t expected;
    bool rewritten;
  } cases[] = {
      {"OneChar", 0x35, false},      // '5', NUL
      {"Three", 0x00636261, false},  // 'a','b','c', NUL
      {"LongText", 1000, true},      // six bytes do not fit: default, written back
      {"Number", 0x41, false},
      {"Bytes", 0x0201, false},
  };
  for (const Case& c : cases) {
    uint32_t n = 0;
    key.GetDWORD(c.name, n, 1000);
    EXPECT_EQ(n, c.expected) << c.name;
  }
  bool flag = false;
  key.GetBool("Flag", flag, false);
  EXPECT_TRUE(flag);

  // A number read as a text is its bytes up to the first NUL.
  char buf[16];
  key.GetString("Number", buf, "x", sizeof buf);
  EXPECT_STREQ(buf, "A");
  // Eight characters and the NUL fit a nine-byte buffer; nine do not.
  key.GetString("Eight", buf, "def", 9);
  EXPECT_STREQ(buf, "12345678");
  key.GetString("Nine", buf, "a long default", 9);
  EXPECT_STREQ(buf, "a long d");  // the default, cut to size-1 characters

  std::string text = FileText();
  EXPECT_NE(text.find("\"LongText\"=dword:000003e8"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Nine\"=\"a long default\""), std::string::npos) << text;  // written whole
  EXPECT_NE(text.find("\"OneChar\"=\"5\""), std::string::npos);
  EXPECT_NE(text.find("\"Eight\"=\"12345678\""), std::string::npos);
}

TEST_F(VRegKeyTest, AMalformedFileIsNeverOverwritten) {
  const std::string bad =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\General]\n"
      "\"Port number\"=dword:xyz\n";
  TempDir::WriteFile(file, bad);
  Reload();
  VRegKey key(area);
  EXPECT_FALSE(key.IsOpen());
  uint32_t n = 0;
  key.GetDWORD("Port number", n, 60);
  EXPECT_EQ(n, 60u);
  EXPECT_NE(VRegistryStore::Instance().LoadError().find("line 4"), std::string::npos)
      << VRegistryStore::Instance().LoadError();
  EXPECT_EQ(FileText(), bad);
}

TEST_F(VRegKeyTest, ConcurrentReadersAndWritersLoseNothing) {
  constexpr int kThreads = 8, kValues = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      VRegKey key(area + "\\T" + std::to_string(t));
      for (int i = 0; i < kValues; ++i) {
        uint32_t n = 0;
        key.GetDWORD(("V" + std::to_string(i)).c_str(), n, static_cast<uint32_t>(t * 1000 + i));
      }
    });
  }
  for (auto& th : threads) th.join();
  Reload();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      std::string data;
      uint32_t type = 0;
      ASSERT_TRUE(VRegistryStore::Instance().QueryValue(area + "\\T" + std::to_string(t),
                                                        "V" + std::to_string(i), data, type));
      EXPECT_EQ(type, static_cast<uint32_t>(REGTYPE_DWORD));
    }
  }
}

TEST_F(VRegKeyTest, DeleteTreeRemovesTheKeyAndItsSubKeys) {
  VRegKey(area).SetDWORD("X", 1);
  VRegKey(std::string(kServerRegistryRoot) + "SQL").SetString("DB type", "ACCESS");
  VRegKey(std::string("SOFTWARE\\Other")).SetDWORD("Y", 2);
  EXPECT_TRUE(VRegKey::DeleteTree(kServerRegistryRoot));
  Reload();
  EXPECT_FALSE(VRegistryStore::Instance().KeyExists(area));
  EXPECT_FALSE(VRegistryStore::Instance().KeyExists(kServerRegistryRoot));
  EXPECT_TRUE(VRegistryStore::Instance().KeyExists("SOFTWARE\\Velkor"));
  EXPECT_TRUE(VRegistryStore::Instance().KeyExists("SOFTWARE\\Other"));
}

}  // namespace
