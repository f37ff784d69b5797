// The registration-number commands through the command dispatch on both
// databases, with the real default numbering library in the server folder:
// numbers of both types from the library and its counters in the settings,
// numbers reserved from a counting folder, the library's failures with
// their codes and the counters they leave, and the test of a known number.
#include "commands/CSCRegNum.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/VRegKey.h"
#include "base/VLogRecord.h"
#include "support/CommandHarness.h"
#include "support/RequestBytes.h"
#include "wire/VURL.h"

namespace {

constexpr int32_t kUser = 100;
constexpr int32_t kCounting = 900;  // keeps a counter, at 41
constexpr int32_t kInside = 901;    // below it
constexpr int32_t kOutside = 902;   // in no counting folder

std::string Area() {
  return std::string(kServerRegistryRoot) + "RegNum";
}

uint32_t Counter(const char* name) {
  VRegKey key(Area());
  uint32_t value = 0;
  key.GetDWORD(name, value, 1u);
  return value;
}

std::vector<unsigned char> Key(const char* text) {
  VURL key(text);
  return std::vector<unsigned char>(key.RawBytes(), key.RawBytes() + VURL::kSize);
}

class RegNumCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    // The default library, installed beside the server as the build does.
    std::filesystem::copy_file(std::string(DKSRV_BINARY_DIR) + "/server/libserialn.so", h->dir.File("libserialn.so"));
    h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
            std::to_string(kUser) + ",'Иванов','',0,0,0)");
    h->Exec("INSERT INTO RONV (hSecurityClass,hUserGroup,UGRight) VALUES (1," + std::to_string(kUser) + ",1)");
    AddFolder(kCounting, 2, "Входящие", 0x1000, 41);
    AddFolder(kInside, kCounting, "Март", 0, 0);
    AddFolder(kOutside, 2, "Прочее", 0, 0);
    h->login.SetLogin(kUser, 1, 300, 0, "Иванов И. И.", "ivanov", "WS");
  }
  void AddFolder(int32_t folder, int32_t parent, const std::string& name, int32_t type, int32_t regNum) {
    h->Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,hSecurity,RegNum) VALUES (" +
            std::to_string(folder) + ",'" + name + "'," + std::to_string(type) + "," + std::to_string(parent) + ",0," +
            std::to_string(regNum) + ")");
    h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (" + std::to_string(parent) + "," +
            std::to_string(folder) + ",0)");
  }
  void AddDocument(int32_t document, int32_t folder, const std::string& regNum, int32_t category) {
    const std::string d = std::to_string(document);
    h->Exec(
        "INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,Type,hParentFolder,RegNum,Category) "
        "VALUES (" +
        d + ",1,'Документ " + d + "',0," + std::to_string(folder) + ",'" + regNum + "'," + std::to_string(category) +
        ")");
  }
  // The error code of the reply (0: status 1, the text in `number`).
  int32_t NewNumber(const char* key, int32_t type, std::string* number = nullptr) {
    h->Run(243, RequestBytes().Bytes(Key(key).data(), VURL::kSize).Int(type));
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    if (status != 1) return reply.Int();
    const std::string text = reply.String();
    if (number != nullptr) *number = text;
    EXPECT_TRUE(reply.AtEnd());
    return 0;
  }
  std::string Number(const char* key, int32_t type) {
    std::string number;
    EXPECT_EQ(NewNumber(key, type, &number), 0) << key << " type " << type;
    return number;
  }
  int32_t Check(const char* key, int32_t category, const std::string& number) {
    h->Run(244, RequestBytes().Bytes(Key(key).data(), VURL::kSize).Int(category).Text(number));
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  void Setting(const char* name, const std::string& value) { VRegKey(Area()).SetString(name, value); }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(RegNumCommands, LibraryNumbersCountPerTypeFromAFreshRegistry) {
  EXPECT_EQ(Number("", 2), "1");
  EXPECT_EQ(Counter("Outgoing"), 2u) << "written back advanced";
  EXPECT_EQ(Number("", 2), "2");
  EXPECT_EQ(Number("", 1), "1") << "each type has its own counter";
  EXPECT_EQ(Number("D5", 1), "2") << "a key without a folder";

  Setting("IncomingRegNumFormatStr", "ВХ-%NUM/%USER 100%%");
  EXPECT_EQ(Number("", 1), "ВХ-3/Иванов И. И. 100%");
  h->login.SetLogin(kUser, 1, 300, 0, "", "ivanov", "WS");
  EXPECT_EQ(Number("", 1), "ВХ-4/ivanov 100%") << "the login name when the full name is empty";
}

TEST_P(RegNumCommands, AFolderKeyReservesTheCountingFoldersNextNumber) {
  EXPECT_EQ(Number("F901", 1), "42");
  EXPECT_EQ(Number("F901", 2), "43") << "reserved: never given twice";
  EXPECT_EQ(Number("P2-F900", 1), "44");
  EXPECT_EQ(h->Scalar("SELECT RegNum FROM FolderInfo WHERE hFolder=900"), 44);
  EXPECT_EQ(Number("F902", 1), "1") << "outside any counting folder: the library";
  EXPECT_EQ(Counter("Incoming"), 2u);
}

TEST_P(RegNumCommands, RefusalsAndLibraryFailures) {
  AddFolder(903, 2, "Закрытая", 0, 0);
  h->Exec("UPDATE FolderInfo SET hSecurity=77 WHERE hFolder=903");
  h->Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (77,'закрытый')");
  struct Case {
    const char* what;
    const char* library;  // the setting; null: the default
    const char* format;
    const char* key;
    int32_t type;
    int32_t code;
    uint32_t incomingAfter;  // the counter afterwards (it was 1)
    int32_t loggedType;      // of the record with the code, 0: none
  };
  std::string userTimes50;
  for (int i = 0; i < 50; ++i) userTimes50 += "%USER";
  const Case cases[] = {
      {"type 3", nullptr, nullptr, "", 3, 426, 1, 3},
      {"type 0", nullptr, nullptr, "", 0, 426, 1, 3},
      {"a missing library", "nosuch.dll", nullptr, "", 1, 1002, 1, 4},
      {"a library without the function", "libdkfold.so", nullptr, "", 1, 1003, 1, 4},
      {"a number longer than the buffer", nullptr, userTimes50.c_str(), "", 1, 422, 2, 3},
      {"a folder the user may not view", nullptr, nullptr, "F903", 1, 600, 1, 0},
  };
  for (const Case& c : cases) {
    VRegKey key(Area());
    ASSERT_TRUE(key.SetDWORD("Incoming", 1));
    Setting("RegNumLibrary", c.library != nullptr ? c.library : "serialn.dll");
    Setting("IncomingRegNumFormatStr", c.format != nullptr ? c.format : "%NUM");
    EXPECT_EQ(NewNumber(c.key, c.type), c.code) << c.what;
    EXPECT_EQ(Counter("Incoming"), c.incomingAfter) << c.what;
    int32_t loggedType = 0;
    for (const auto& record : h->Logged())
      if (record.number == static_cast<uint32_t>(c.code)) loggedType = record.type;
    EXPECT_EQ(loggedType, c.loggedType) << c.what;
  }
  Setting("RegNumLibrary", "serialn.dll");
  Setting("IncomingRegNumFormatStr", "%NUM");
  EXPECT_EQ(Number("", 1), "1") << "the library works again";
}

TEST_P(RegNumCommands, AKnownNumberIsFoundInItsCategoryAndCountingFolder) {
  AddDocument(800, kInside, "0015", 1);
  AddDocument(801, kOutside, "77", 2);
  struct Case {
    const char* key;
    int32_t category;
    const char* number;
    int32_t code;
  };
  const Case cases[] = {
      {"", 1, "  0015  ", 0},  // trimmed, compared as stored
      {"", 1, "15", 427},      // the text, not its value
      {"", 2, "0015", 427},    // another category
      {"F901", 1, "0015", 0},  // below the counting folder of the key's folder
      {"F900", 1, "0015", 0},  // the counting folder itself
      {"F901", 2, "77", 427},  // only below the counting folder
      {"F902", 2, "77", 0},    // no counting folder above: anywhere
      {"F99999", 2, "77", 0},  // a folder that does not load: anywhere
      {"", 1, "abc", 425},    {"", 1, "0", 425}, {"", 1, "   ", 425}, {"", 1, "", 425},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.key, c.category, c.number), c.code) << c.key << " " << c.number;
}

INSTANTIATE_TEST_SUITE_P(Databases, RegNumCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
