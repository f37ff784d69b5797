#include "base/VRegKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/VConsole.h"
#include "platform/VRegistryStore.h"
#include "support/TempDir.h"

namespace {

std::string U8(const char8_t* s) {
  return reinterpret_cast<const char*>(s);
}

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

// A number is read from a number or from raw bytes that fit four bytes, a
// text from a text that fits the buffer. A value of the wrong type is named
// on the console and replaced by the default, and the file keeps it.
TEST_F(VRegKeyTest, TypeRulesAndValuesOfTheWrongType) {
  const std::string stored =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\General]\n"
      "\"Port number\"=\"abc\"\n"
      "\"OneChar\"=\"5\"\n"
      "\"LongText\"=\"12345\"\n"
      "\"Number\"=dword:00000041\n"
      "\"Flag\"=dword:00000002\n"
      "\"Bytes\"=hex:01,02\n"
      "\"LongBytes\"=hex:01,02,03,04,05\n"
      "\"Eight\"=\"12345678\"\n"
      "\"Nine\"=\"123456789\"\n";
  TempDir::WriteFile(file, stored);
  Reload();
  std::vector<std::string> shown;
  VConsole::SetHook([&](const std::string& line) { shown.push_back(line); });
  VRegKey key(area);
  struct Case {
    const char* name;
    uint32_t expected;
    bool wrongType;
  } cases[] = {
      {"Port number", 60, true},  // a text is no number (its bytes would make port 25185)
      {"OneChar", 60, true},     {"LongText", 60, true}, {"Number", 0x41, false}, {"Bytes", 0x0201, false},
  };
  for (const Case& c : cases) {
    shown.clear();
    uint32_t n = 0;
    key.GetDWORD(c.name, n, 60);
    EXPECT_EQ(n, c.expected) << c.name;
    ASSERT_EQ(shown.size(), c.wrongType ? 1u : 0u) << c.name;
    if (c.wrongType) {
      EXPECT_EQ(shown[0], std::string("Настройка \"") + c.name +
                              "\" в разделе [HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0\\General] "
                              "имеет неверный тип; вместо нее используется значение по умолчанию 60 "
                              "(файл настроек не изменен).");
    }
  }
  bool flag = false;
  key.GetBool("Flag", flag, false);
  EXPECT_TRUE(flag);

  shown.clear();
  char buf[16];
  key.GetString("Number", buf, "x", sizeof buf);  // a number is no text
  EXPECT_STREQ(buf, "x");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("\"Number\""), std::string::npos);
  EXPECT_NE(shown[0].find("значение по умолчанию \"x\""), std::string::npos) << shown[0];
  VConsole::SetHook(nullptr);
  EXPECT_EQ(FileText(), stored) << "values of the wrong type stay for the operator to correct";

  // Values that do not fit are taken as missing: the default is written back.
  uint32_t n = 0;
  key.GetDWORD("LongBytes", n, 1000);
  EXPECT_EQ(n, 1000u);
  // Eight characters and the NUL fit a nine-byte buffer; nine do not.
  key.GetString("Eight", buf, "def", 9);
  EXPECT_STREQ(buf, "12345678");
  key.GetString("Nine", buf, "a long default", 9);
  EXPECT_STREQ(buf, "a long d");  // the default, cut to size-1 characters
  std::string text = FileText();
  EXPECT_NE(text.find("\"LongBytes\"=dword:000003e8"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Nine\"=\"a long default\""), std::string::npos) << text;  // written whole
  EXPECT_NE(text.find("\"Port number\"=\"abc\""), std::string::npos) << text;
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
      ASSERT_TRUE(
          VRegistryStore::Instance().QueryValue(area + "\\T" + std::to_string(t), "V" + std::to_string(i), data, type));
      EXPECT_EQ(type, static_cast<uint32_t>(REGTYPE_DWORD));
    }
  }
}

TEST_F(VRegKeyTest, ReadersSeeEveryValueWhileTheStoreChangesAndReloads) {
  // Readers share the store's lock; a change and a reload of the file take
  // it alone, so a reader never meets a half-changed or half-loaded tree.
  {
    VRegKey key(area);
    key.SetDWORD("Stable", 7);
  }
  constexpr int kReaders = 6, kReads = 400, kChanges = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        std::string data;
        uint32_t type = 0;
        if (!VRegistryStore::Instance().QueryValue(area, "Stable", data, type) || type != REGTYPE_DWORD ||
            data != std::string("\x07\0\0\0", 4))
          ++wrong;
        if (!VRegistryStore::Instance().CreateKey(area) || !VRegistryStore::Instance().KeyExists(area)) ++wrong;
      }
    });
  }
  threads.emplace_back([&] {
    VRegKey key(area + "\\Changing");
    for (int i = 1; i <= kChanges; ++i) key.SetDWORD("Count", static_cast<uint32_t>(i));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kChanges; ++i) Reload();
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  Reload();
  uint32_t count = 0;
  VRegKey(area + "\\Changing").GetDWORD("Count", count, 0);
  EXPECT_EQ(count, static_cast<uint32_t>(kChanges));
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

// The file is read and written as the plain file it is. A link in its
// place (another account's, for root's runs) or a pipe is refused without
// a hold-up, and it and what it names stay as they were; a link put under
// the temporary name is never written through.
TEST_F(VRegKeyTest, ALinkIsNeitherReadNorWrittenThrough) {
  const std::string other = dir.File("other.reg");
  const std::string otherText =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\VELKORDKSERVER\\3.0]\n"
      "\"Service user\"=\"root\"\n";
  struct Case {
    const char* name;
    bool (*plant)(const std::string& other, const std::string& at);
  } cases[] = {
      {"a link", [](const std::string& o, const std::string& at) { return ::symlink(o.c_str(), at.c_str()) == 0; }},
      {"a pipe", [](const std::string&, const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir::WriteFile(other, otherText);
    ::unlink(file.c_str());
    ASSERT_TRUE(c.plant(other, file));
    Reload();
    VRegKey key{std::string(kServerRegistryRoot)};
    EXPECT_FALSE(key.IsOpen());
    std::string user;
    key.GetCString("Service user", user, "dokara", 260);
    EXPECT_EQ(user, "dokara");
    EXPECT_NE(VRegistryStore::Instance().LoadError().find(file + ": "), std::string::npos);
    EXPECT_FALSE(VRegistryStore::Instance().DeleteTree(kServerRegistryRoot));
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    EXPECT_EQ(TempDir::ReadFile(other), otherText);
  }

  ::unlink(file.c_str());
  const std::string planted = file + ".tmp." + std::to_string(::getpid());
  ASSERT_EQ(::symlink(other.c_str(), planted.c_str()), 0);
  Reload();
  VRegKey(area).SetDWORD("X", 7);
  EXPECT_EQ(TempDir::ReadFile(other), otherText);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(FileText().find("\"X\"=dword:00000007"), std::string::npos);
}

}  // namespace
