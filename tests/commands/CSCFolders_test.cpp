// The folder commands through the command dispatch on both databases: the
// Administrator builds, renames, moves, links, retypes, lists and deletes a
// tree; a plain user is refused every change with 600 and changes nothing;
// names are cleaned; the replies carry the codes of the store's refusals.
#include "commands/CSCFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cache/VCacheFolderInfo.h"
#include "db/VDBStatement.h"
#include "store/VFolderCaller.h"
#include "store/VFolderRecords.h"
#include "support/CommandHarness.h"
#include "wire/FolderStruct.h"

namespace {

constexpr int32_t kPlainUser = 100;

// A request: 32-bit numbers and texts (32-bit length, characters).
class Request {
 public:
  Request& Int(int32_t value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof value);
    return *this;
  }
  Request& Text(const std::string& text) {
    Int(static_cast<int32_t>(text.size()));
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return *this;
  }
  operator const std::vector<unsigned char>&() const { return m_bytes; }  // NOLINT

 private:
  std::vector<unsigned char> m_bytes;
};

class FolderCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
         std::to_string(kPlainUser) + ",'Иванов','',0,0,0)");
    LoginAs(5);
  }
  void LoginAs(int32_t user) { h->login.SetLogin(user, 1, 300, 0, "", "", "WS"); }
  void Exec(const std::string& sql) {
    VDBStatement statement(h->host.objects.GetDatabase().GetConnection());
    statement.ExecDirect(sql.c_str());
  }
  long Scalar(const std::string& sql) { return h->Scalar(sql); }

  // Runs a command; the error code of its reply (0 on status 1).
  int32_t Run(int32_t code, const std::vector<unsigned char>& request) {
    h->Run(code, request);
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  FolderStruct Element(CommandHarness::ReplyReader& reply) {
    FolderStruct element;
    if (reply.Bytes().size() < sizeof element) {
      ADD_FAILURE() << "no FolderStruct in the reply";
      return element;
    }
    const size_t at = reply.Bytes().size() - sizeof element;
    std::memcpy(&element, reply.Bytes().data() + at, sizeof element);
    return element;
  }
  int32_t Add(int32_t parent, const std::string& name) {
    EXPECT_EQ(Run(104, Request().Int(parent).Text(name)), 0) << name;
    auto reply = h->Reply();
    return Element(reply).hFolder.GetValue();
  }
  // The names of the subfolders command 106 lists.
  std::vector<std::string> List(int32_t folder, int32_t* error = nullptr) {
    const int32_t code = Run(106, Request().Int(folder));
    if (error != nullptr) *error = code;
    std::vector<std::string> names;
    if (code != 0) return names;
    auto reply = h->Reply();
    reply.Int();
    const int32_t count = reply.Int();
    const auto& bytes = reply.Bytes();
    EXPECT_EQ(bytes.size(), 8 + static_cast<size_t>(count) * sizeof(FolderStruct));
    for (int32_t i = 0; i < count; ++i) {
      FolderStruct element;
      std::memcpy(&element, bytes.data() + 8 + i * sizeof element, sizeof element);
      names.emplace_back(element.Name);
    }
    return names;
  }
  int32_t ParentOf(int32_t folder) {
    return static_cast<int32_t>(Scalar("SELECT hParentFolder FROM FolderInfo WHERE hFolder=" + std::to_string(folder)));
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(FolderCommands, AdministratorBuildsChangesAndDeletesATree) {
  EXPECT_EQ(List(0), (std::vector<std::string>{"Документы", "Корзина", "Пользователи", "Шаблоны"}));
  const int32_t a = Add(2, "Проекты");
  const int32_t b = Add(a, "2024");
  const int32_t c = Add(b, "Отчеты");
  const int32_t d = Add(2, "Архив отдела");
  EXPECT_EQ(ParentOf(c), b);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=104"), 4);

  ASSERT_EQ(Run(103, Request().Int(b).Text("2025").Text("текущий год")), 0);
  ASSERT_EQ(Run(107, Request().Int(b)), 0);
  {
    auto reply = h->Reply();
    const FolderStruct element = Element(reply);
    EXPECT_STREQ(element.Name, "2025");
    EXPECT_STREQ(element.ShortComment, "текущий год");
    EXPECT_EQ(static_cast<int32_t>(element.SubFolderCount), 1);
  }

  ASSERT_EQ(Run(105, Request().Int(c).Int(-1).Int(a)), 0);
  EXPECT_EQ(ParentOf(c), a);
  EXPECT_EQ(List(a), (std::vector<std::string>{"2025", "Отчеты"}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=105"), 2);

  ASSERT_EQ(Run(109, Request().Int(c).Int(d)), 0);
  EXPECT_EQ(List(d), (std::vector<std::string>{"Отчеты"}));
  EXPECT_EQ(Run(105, Request().Int(a).Int(-1).Int(c)), 313) << "into its own subfolder";
  EXPECT_EQ(Run(109, Request().Int(a).Int(c)), 313) << "a link into its own subtree";
  EXPECT_EQ(ParentOf(a), 2);

  ASSERT_EQ(Run(114, Request().Int(b).Int(0x400)), 0);
  ASSERT_EQ(Run(107, Request().Int(b)), 0);
  {
    auto reply = h->Reply();
    EXPECT_EQ(static_cast<int32_t>(Element(reply).Type), 0x400);
  }

  ASSERT_EQ(Run(226, Request().Int(a).Text("2025")), 0);
  {
    auto reply = h->Reply();
    reply.Int();
    EXPECT_EQ(reply.Int(), b);
  }
  EXPECT_EQ(Run(226, Request().Int(a).Text("нет такой")), 305);
  EXPECT_EQ(Run(227, Request().Int(a).Text("нет.doc")), 404);

  // The link goes alone; then the folder itself goes to the trash.
  ASSERT_EQ(Run(102, Request().Int(c).Int(d)), 0);
  EXPECT_EQ(ParentOf(c), a);
  int32_t error = 0;
  List(d, &error);
  EXPECT_EQ(error, 309) << "d is empty again";
  ASSERT_EQ(Run(102, Request().Int(c).Int(-1)), 0);
  EXPECT_EQ(ParentOf(c), 4);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=102"), 1);

  h->Run(201, Request().Int(a));
  auto documents = h->Reply();
  EXPECT_EQ(documents.Int(), 0) << "no status, no document";
  EXPECT_TRUE(documents.AtEnd());
}

TEST_P(FolderCommands, APlainUserWithoutRightsIsRefusedAndNothingChanges) {
  const int32_t a = Add(2, "Проекты");
  const int32_t b = Add(a, "Отчеты");
  const long folders = Scalar("SELECT COUNT(*) FROM FolderInfo");
  LoginAs(kPlainUser);
  struct Case {
    int32_t code;
    std::vector<unsigned char> request;
  } cases[] = {
      {104, Request().Int(a).Text("новая")},  {103, Request().Int(b).Text("другое").Text("")},
      {105, Request().Int(b).Int(-1).Int(2)}, {109, Request().Int(b).Int(2)},
      {114, Request().Int(b).Int(0x1000)},    {102, Request().Int(b).Int(-1)},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code, c.request), 600) << c.code;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo"), folders);
  EXPECT_EQ(ParentOf(b), a);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderStruct WHERE AsLink=1"), 0);
  EXPECT_EQ(Scalar("SELECT Type FROM FolderInfo WHERE hFolder=" + std::to_string(b)), 0);
  // All users may view and open: the listing works.
  EXPECT_EQ(List(a), (std::vector<std::string>{"Отчеты"}));
  // A folder the user may not view is left out of the list.
  Exec("UPDATE FolderInfo SET hSecurity=77 WHERE hFolder=" + std::to_string(b));
  Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (77,'закрытый')");
  h->host.objects.GetMemoryCache().ClearAll();
  h->host.objects.GetSecurityCache().ClearAll();
  EXPECT_EQ(Run(106, Request().Int(a)), 0);
  auto reply = h->Reply();
  reply.Int();
  EXPECT_EQ(reply.Int(), 0);
  EXPECT_EQ(Run(107, Request().Int(b)), 600);
}

TEST_P(FolderCommands, NamesAreCleanedOrRefused) {
  const int32_t a = Add(2, "  it's  ");
  VFolderCaller caller;
  VCacheFolderInfo record;
  ASSERT_TRUE(h->host.objects.GetFolderRecords().Load(VFolderHandle(a), 5, 0, false, caller, record));
  EXPECT_STREQ(record.Name, "it\"s");
  for (const std::string& bad : {std::string("   "), std::string("a/b"), std::string(".."), std::string(255, 'x')})
    EXPECT_EQ(Run(104, Request().Int(2).Text(bad)), 308) << bad;
  EXPECT_EQ(Run(103, Request().Int(0).Text("корень").Text("")), 307);
  EXPECT_EQ(Run(102, Request().Int(4).Int(-1)), 307) << "the trash is not deleted";
  EXPECT_EQ(Run(104, Request().Int(987654).Text("x")), 305) << "no such parent";
  // Adding the same name twice without a working directory makes two folders.
  Add(a, "дубль");
  Add(a, "дубль");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo WHERE hParentFolder=" + std::to_string(a)), 2);
  // With one, the second is refused.
  Exec("INSERT INTO FolderWorkingDir (hFolder,hUser,Type,path) VALUES (" + std::to_string(a) + ",5,0,'/w')");
  h->host.objects.GetMemoryCache().ClearAll();
  EXPECT_EQ(Run(104, Request().Int(a).Text("дубль")), 317);
}

TEST_P(FolderCommands, RetypingKeepsTheProtection) {
  Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder) VALUES (900,'Личное',22,3)");
  Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (3,900,0)");
  ASSERT_EQ(Run(114, Request().Int(900).Int(0x800 | 0x80)), 0);
  EXPECT_EQ(Scalar("SELECT Type FROM FolderInfo WHERE hFolder=900"), 22) << "0x2, 0x4, 0x10 kept; memory bits dropped";
}

INSTANTIATE_TEST_SUITE_P(Databases, FolderCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
