// The folder commands through the command dispatch on both databases: the
// Administrator builds, renames, moves, links, retypes, lists and deletes a
// tree; a plain user is refused every change with 600 and changes nothing;
// names are cleaned; the replies carry the codes of the store's refusals;
// the document listings show a user only the documents and versions the
// user may see; documents are deleted to the trash (or only unlinked),
// renamed, moved (into the day's sub-folder of a dated folder) and linked,
// with the refusals of rights, signatures and check-outs.
#include "commands/CSCFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "background/VTrashCleaner.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VSimpleArray.h"
#include "db/VDBStatement.h"
#include "store/VFolderDB.h"
#include "store/VFolderCaller.h"
#include "store/VFolderRecords.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "wire/FolderStruct.h"
#include "wire/VDocumentInfo.h"

namespace {

constexpr int32_t kPlainUser = 100;
constexpr int32_t kEditor = 101;  // may view, open, create, delete, modify and move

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

  // A document at home in `folder` with versions 1..`versions`, the last one
  // current; `security` 0 takes the folder's class.
  void AddDocument(int32_t document, int32_t folder, const std::string& name, int32_t versions = 1,
                   int32_t security = 0) {
    const std::string d = std::to_string(document);
    Exec(
        "INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,OriginalFileName,Type,hParentFolder,"
        "hSecurity) VALUES (" +
        d + "," + std::to_string(versions) + ",'" + name + "','" + name + ".txt',0," + std::to_string(folder) + "," +
        std::to_string(security) + ")");
    Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(folder) + "," + d + ",0)");
    for (int32_t v = 1; v <= versions; ++v)
      Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,SubVersionFileSize,RealFileName) VALUES (" +
           d + "," + std::to_string(v) + ",'',0,'" + name + ".txt')");
  }
  // The editor, with every right the placement commands need in the
  // archive's default class.
  void AddEditor() {
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
         std::to_string(kEditor) + ",'Петров','',0,0,0)");
    for (const char* table : {"RONCN", "ROND", "RONRM", "RONV", "RONO", "RONMove"})
      Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (1," +
           std::to_string(kEditor) + ",1)");
    ClearCaches();
  }
  // The folders that show the document: folder -> AsLink.
  std::map<int32_t, long> Places(int32_t document) {
    VDBStatement statement(h->host.objects.GetDatabase().GetConnection());
    statement.Prepare("SELECT hFolder, AsLink FROM DocStruct WHERE hDocument=?");
    statement.BindLong(1, document);
    long folder = 0;
    long link = 0;
    statement.BindCol(1, &folder);
    statement.BindCol(2, &link);
    statement.Execute();
    std::map<int32_t, long> places;
    while (statement.Fetch() == 0) places[static_cast<int32_t>(folder)] += link + 10;  // 10 home, 11 link
    return places;
  }
  std::string Text(const std::string& sql) {
    VDBStatement statement(h->host.objects.GetDatabase().GetConnection());
    statement.Prepare(sql.c_str());
    char value[512] = {};
    statement.BindCol(1, SQL_C_CHAR, value, sizeof value);
    statement.Execute();
    return statement.Fetch() == 0 ? std::string(value) : std::string("(no row)");
  }
  long Protocol(int32_t operation, const std::string& key) {
    return Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=" + std::to_string(operation) +
                  " AND VURL='" + key + "'");
  }
  // A security class that grants nothing to anyone.
  void AddClosedClass() { Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (77,'закрытый')"); }
  void ClearCaches() {
    h->host.objects.GetMemoryCache().ClearAll();
    h->host.objects.GetSecurityCache().ClearAll();
  }
  // The record command 202 answers with (after status 1).
  VDocumentInfo Version(int32_t document, int32_t version) {
    EXPECT_EQ(Run(202, Request().Int(document).Int(version)), 0) << document << " V" << version;
    RecordStream wire(h->Reply().Bytes());
    int32_t status = 0;
    wire.Get(status);
    VDocumentInfo info;
    EXPECT_EQ(info.Get(wire), 0u);
    EXPECT_EQ(wire.Unread(), 0u);
    return info;
  }
  // The records of command 242's array, which comes without a status.
  std::vector<VDocumentInfo> Infos(int32_t folder) {
    h->Run(242, Request().Int(folder));
    RecordStream wire(h->Reply().Bytes());
    VSimpleArray<VDocumentInfo> array;
    EXPECT_EQ(array.Get(wire), 0u);
    EXPECT_EQ(wire.Unread(), 0u);
    std::vector<VDocumentInfo> infos;
    for (int32_t i = 0; i < array.GetSize(); ++i) infos.push_back(*array.GetAt(i));
    return infos;
  }
  static std::vector<std::string> Names(const std::vector<VDocumentInfo>& infos) {
    std::vector<std::string> names;
    for (const VDocumentInfo& info : infos) names.push_back(info.DocumentName);
    return names;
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
  // A name the database matches although it differs in outer blanks: there
  // is such a folder, not by that name: status 1 and handle -1.
  Exec("INSERT INTO FolderInfo (hFolder, Name, Type, hParentFolder, hSecurity) VALUES (9901, ' Пробел ', 0, " +
       std::to_string(a) + ", 0)");
  Exec("INSERT INTO FolderStruct (hFolder, hSubFolder, AsLink) VALUES (" + std::to_string(a) + ", 9901, 0)");
  h->host.objects.GetMemoryCache().ClearAll();
  ASSERT_EQ(Run(226, Request().Int(a).Text(" Пробел ")), 0);
  {
    auto reply = h->Reply();
    reply.Int();
    EXPECT_EQ(reply.Int(), -1);
  }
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
  // Refused before anything is stored; a byte without a character would
  // come back from the database as "?" (or fail the statement).
  const long folders = Scalar("SELECT COUNT(*) FROM FolderInfo");
  const std::string protocolRows = "SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID IN (103,104)";
  const long protocol = Scalar(protocolRows);
  for (const std::string& bad : {std::string("   "), std::string("a/b"), std::string(".."), std::string(255, 'x'),
                                 std::string("a\x98" "b")}) {
    EXPECT_EQ(Run(104, Request().Int(2).Text(bad)), 308) << bad;
    EXPECT_EQ(Run(103, Request().Int(a).Text(bad).Text("")), 308) << bad;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo"), folders);
  EXPECT_EQ(Scalar(protocolRows), protocol);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo WHERE hFolder=" + std::to_string(a) + " AND Name='it\"s'"), 1);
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

TEST_P(FolderCommands, SubVersionInfoShowsVersionsTheUserMaySee) {
  const int32_t a = Add(2, "Проекты");
  AddDocument(9001, a, "Отчёт", 2);
  AddDocument(9002, a, "Тайна", 1, 77);
  AddClosedClass();
  ClearCaches();

  VDocumentInfo info = Version(9001, 0);
  EXPECT_EQ(info.hDocument.GetValue(), 9001);
  EXPECT_EQ(info.hSubVersion, 2) << "0 is the current version";
  EXPECT_EQ(info.DocumentName, "Отчёт");
  EXPECT_EQ(info.hParentFolder.GetValue(), a);
  EXPECT_EQ(Version(9001, 1).hSubVersion, 1);

  const struct {
    int32_t document, version, code;
  } errors[] = {{0, 0, 420}, {0, 1, 420}, {987654, 0, 402}, {9001, 7, 500}};
  for (const auto& e : errors)
    EXPECT_EQ(Run(202, Request().Int(e.document).Int(e.version)), e.code) << e.document << " V" << e.version;

  // A plain user sees the current version, named or not, but no earlier one
  // and no document of a closed class.
  LoginAs(kPlainUser);
  EXPECT_EQ(Version(9001, 0).hSubVersion, 2);
  EXPECT_EQ(Version(9001, 2).hSubVersion, 2);
  EXPECT_EQ(Run(202, Request().Int(9001).Int(1)), 600);
  EXPECT_EQ(Run(202, Request().Int(9002).Int(0)), 600);
}

TEST_P(FolderCommands, FolderDocumentInfosLeaveOutWhatTheUserMayNotSee) {
  const int32_t a = Add(2, "Проекты");
  const int32_t empty = Add(2, "Пустая");
  const int32_t closed = Add(2, "Закрытая");
  AddDocument(9001, a, "Б-отчёт", 2);
  AddDocument(9002, a, "А-план");
  AddDocument(9003, a, "В-тайна", 1, 77);
  AddClosedClass();
  Exec("UPDATE FolderInfo SET hSecurity=77 WHERE hFolder=" + std::to_string(closed));
  ClearCaches();

  EXPECT_EQ(Names(Infos(a)), (std::vector<std::string>{"А-план", "Б-отчёт", "В-тайна"}));
  LoginAs(kPlainUser);
  const std::vector<VDocumentInfo> infos = Infos(a);
  EXPECT_EQ(Names(infos), (std::vector<std::string>{"А-план", "Б-отчёт"}));
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1].hSubVersion, 2) << "the current version";

  // An empty folder: an empty array, no status and no error.
  EXPECT_TRUE(Infos(empty).empty());
  EXPECT_EQ(h->Reply().Bytes(), (std::vector<unsigned char>{4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(h->Logged().empty());

  // A folder that does not load or may not be opened is refused (305,
  // logged); with no status in front, the reply is the empty array.
  for (const int32_t folder : {987654, closed}) {
    h->Run(242, Request().Int(folder));
    EXPECT_EQ(h->Reply().Bytes(), (std::vector<unsigned char>{4, 0, 0, 0, 0, 0, 0, 0})) << folder;
    bool refused = false;
    for (const auto& record : h->Logged()) refused = refused || record.number == 305;
    EXPECT_TRUE(refused) << folder;
  }
}

constexpr int32_t kHome = 10;
constexpr int32_t kLink = 11;

TEST_P(FolderCommands, DeletingADocumentUnlinksItOrMovesItToTheTrash) {
  const int32_t a = Add(2, "Проекты");
  const int32_t b = Add(2, "Ссылки");
  const int32_t c = Add(2, "Ещё");
  AddDocument(9001, a, "Отчёт");
  ASSERT_EQ(Run(208, Request().Int(9001).Int(b)), 0);
  ASSERT_EQ(Run(208, Request().Int(9001).Int(c)), 0);
  EXPECT_EQ(Places(9001), (std::map<int32_t, long>{{a, kHome}, {b, kLink}, {c, kLink}}));
  EXPECT_EQ(Names(Infos(b)), (std::vector<std::string>{"Отчёт"})) << "the link is listed at once";

  // A folder shows a document once; nothing is linked into a system folder.
  EXPECT_EQ(Run(208, Request().Int(9001).Int(b)), 430);
  EXPECT_EQ(Run(208, Request().Int(9001).Int(a)), 430);
  Exec("UPDATE FolderInfo SET Type=2 WHERE hFolder=" + std::to_string(c) + " OR hFolder=55");
  ClearCaches();
  EXPECT_EQ(Run(208, Request().Int(9001).Int(55)), 600);
  EXPECT_EQ(Run(208, Request().Int(0).Int(b)), 404);
  EXPECT_EQ(Run(208, Request().Int(9001).Int(987654)), 305);
  EXPECT_EQ(Places(9001).size(), 3u);

  // Deleting the link takes that link alone.
  ASSERT_EQ(Run(205, Request().Int(b).Int(9001)), 0);
  EXPECT_EQ(Places(9001), (std::map<int32_t, long>{{a, kHome}, {c, kLink}}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=205"), 0);
  EXPECT_TRUE(Infos(b).empty());

  // A folder that does not show the document, or no document: 404, nothing moves.
  for (const auto& [folder, document] : {std::pair{b, 9001}, std::pair{-1, 987654}, std::pair{a, 0}})
    EXPECT_EQ(Run(205, Request().Int(folder).Int(document)), 404) << folder << " " << document;
  EXPECT_EQ(Places(9001), (std::map<int32_t, long>{{a, kHome}, {c, kLink}}));

  // Its home: the document goes to the trash, its other links with it.
  Exec("INSERT INTO DocWorkingDir (hUser,hDocument,path,Type) VALUES (5,9001,'/w/Отчёт.txt',0)");
  ASSERT_EQ(Run(205, Request().Int(-1).Int(9001)), 0);
  EXPECT_EQ(Places(9001), (std::map<int32_t, long>{{4, kHome}}));
  EXPECT_EQ(Scalar("SELECT hParentFolder FROM DocumentInfo WHERE hDocument=9001"), 4);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocWorkingDir WHERE hDocument=9001"), 0);
  EXPECT_EQ(Protocol(205, "P" + std::to_string(a) + "-D9001"), 1);
  EXPECT_EQ(Text("SELECT MsgText FROM UserActivityProtocol WHERE OperationID=205"), "Удаление документа: 'Отчёт'");
  EXPECT_TRUE(Infos(a).empty());
  EXPECT_EQ(Run(205, Request().Int(-1).Int(9001)), 430) << "already in the trash";
}

TEST_P(FolderCommands, SignaturesCheckOutsAndRightsRefuseDeletingAndMoving) {
  AddEditor();
  const int32_t a = Add(2, "Проекты");
  const int32_t b = Add(2, "Архив");
  const struct Case {
    const char* what;
    int32_t user;
    const char* change;  // made to the document's rows first
    int32_t deleteCode, moveCode;
  } cases[] = {
      {"free, the editor", kEditor, "", 0, 0},
      {"checked out, the editor", kEditor, "UPDATE SubVersion SET hKeeper=101", 403, 403},
      {"checked out, the Administrator", 5, "UPDATE SubVersion SET hKeeper=101", 0, 0},
      {"signed type, the editor", kEditor, "UPDATE DocumentInfo SET Type=2", 418, 0},
      {"signed by a user, the editor", kEditor, "UPDATE DocumentInfo SET hSignUser=5", 418, 0},
      {"signed, the Administrator", 5, "UPDATE DocumentInfo SET hSignUser=5", 0, 0},
      {"no rights to delete or move", kPlainUser, "", 600, 600},
  };
  int32_t document = 9100;
  for (const Case& c : cases) {
    for (bool deleting : {true, false}) {
      ++document;
      const std::string d = std::to_string(document);
      AddDocument(document, a, std::string("Док ") + d);
      if (*c.change != 0) Exec(std::string(c.change) + " WHERE hDocument=" + d);
      ClearCaches();
      LoginAs(c.user);
      const int32_t expected = deleting ? c.deleteCode : c.moveCode;
      const int32_t code =
          deleting ? Run(205, Request().Int(-1).Int(document)) : Run(207, Request().Int(document).Int(-1).Int(b));
      EXPECT_EQ(code, expected) << c.what << (deleting ? ": delete" : ": move");
      const int32_t where = expected != 0 ? a : deleting ? 4 : b;
      EXPECT_EQ(Places(document), (std::map<int32_t, long>{{where, kHome}})) << c.what;
      LoginAs(5);
    }
  }
}

TEST_P(FolderCommands, RenamingCleansTheNameAndRefusesFrozenOrCheckedOutDocuments) {
  AddEditor();
  const int32_t a = Add(2, "Проекты");
  AddDocument(9001, a, "Отчёт", 2);
  ClearCaches();
  LoginAs(kEditor);
  ASSERT_EQ(Run(206, Request().Int(9001).Int(0).Text("  it's   final ")), 0);
  EXPECT_EQ(Text("SELECT DocumentName FROM DocumentInfo WHERE hDocument=9001"), "it\"s   final");
  EXPECT_EQ(Version(9001, 0).DocumentName, "it\"s   final") << "the cached record was dropped";
  EXPECT_EQ(Names(Infos(a)), (std::vector<std::string>{"it\"s   final"}));
  EXPECT_EQ(Protocol(206, "D9001"), 1);
  EXPECT_EQ(Text("SELECT MsgText FROM UserActivityProtocol WHERE OperationID=206"),
            "Переименование документа: 'Отчёт' в 'it\"s   final'");
  ASSERT_EQ(Run(206, Request().Int(9001).Int(1).Text("Итог")), 0) << "named by an earlier version";
  EXPECT_EQ(Text("SELECT DocumentName FROM DocumentInfo WHERE hDocument=9001"), "Итог");

  const struct {
    const char* what;
    int32_t user, document, version;
    std::string name;
    const char* change;
    int32_t code;
  } refusals[] = {
      {"blank", kEditor, 9001, 0, "   ", "", 419},
      {"a path", kEditor, 9001, 0, "a/b", "", 419},
      {"a double quote", kEditor, 9001, 0, "say \"x\"", "", 419},
      {"a byte without a character", kEditor, 9001, 0, "a\x98" "b", "", 419},
      {"too long", kEditor, 9001, 0, std::string(255, 'x'), "", 419},
      {"no document", kEditor, 0, 0, "Новое", "", 2},
      {"no such document", kEditor, 987654, 0, "Новое", "", 402},
      {"no such version", kEditor, 9001, 7, "Новое", "", 500},
      {"no right to modify", kPlainUser, 9001, 0, "Новое", "", 600},
      {"checked out", 5, 9001, 1, "Новое", "UPDATE SubVersion SET hKeeper=101 WHERE hSubVersion=2 AND ", 403},
      {"signed", 5, 9001, 0, "Новое", "UPDATE DocumentInfo SET hSignUser=5 WHERE ", 418},
  };
  for (const auto& r : refusals) {
    if (*r.change != 0) {
      Exec("UPDATE SubVersion SET hKeeper=0 WHERE hDocument=9001");
      Exec("UPDATE DocumentInfo SET hSignUser=0 WHERE hDocument=9001");
      Exec(std::string(r.change) + "hDocument=9001");
      ClearCaches();
    }
    LoginAs(r.user);
    EXPECT_EQ(Run(206, Request().Int(r.document).Int(r.version).Text(r.name)), r.code) << r.what;
    EXPECT_EQ(Text("SELECT DocumentName FROM DocumentInfo WHERE hDocument=9001"), "Итог") << r.what;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=206"), 2);

  // A row that went away after the record was cached: an error, not status 1.
  Exec("UPDATE DocumentInfo SET hSignUser=0 WHERE hDocument=9001");
  ClearCaches();
  LoginAs(5);
  EXPECT_EQ(Version(9001, 0).DocumentName, "Итог");
  Exec("DELETE FROM DocumentInfo WHERE hDocument=9001");
  EXPECT_EQ(Run(206, Request().Int(9001).Int(0).Text("Новое")), 402);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=206"), 2);
}

TEST_P(FolderCommands, MovingADocumentChangesItsHomeOrItsLinkAndFilesIntoDatedFolders) {
  const int32_t a = Add(2, "Проекты");
  const int32_t b = Add(2, "Архив");
  const int32_t c = Add(2, "Ссылки");
  const int32_t dated = Add(2, "Входящие");
  ASSERT_EQ(Run(114, Request().Int(dated).Int(0x100)), 0);
  AddDocument(9001, a, "Отчёт");
  AddDocument(9002, a, "План");
  Exec("UPDATE SubVersion SET Modified='2024-03-05 10:20:30' WHERE hDocument IN (9001,9002)");
  ClearCaches();

  ASSERT_EQ(Run(207, Request().Int(9001).Int(-1).Int(b)), 0);
  EXPECT_EQ(Places(9001), (std::map<int32_t, long>{{b, kHome}}));
  EXPECT_EQ(Version(9001, 0).hParentFolder.GetValue(), b);
  EXPECT_EQ(Names(Infos(b)), (std::vector<std::string>{"Отчёт"}));
  const std::string text = "Перемещение документа: 'Отчёт' из 'Проекты' в 'Архив'";
  EXPECT_EQ(Protocol(207, "P" + std::to_string(a) + "-D9001"), 1);
  EXPECT_EQ(Protocol(207, "P" + std::to_string(b) + "-D9001"), 1);
  EXPECT_EQ(Text("SELECT MsgText FROM UserActivityProtocol WHERE OperationID=207"), text);

  // A link moves as a link; the home stays.
  ASSERT_EQ(Run(208, Request().Int(9001).Int(c)), 0);
  ASSERT_EQ(Run(207, Request().Int(9001).Int(c).Int(a)), 0);
  EXPECT_EQ(Places(9001), (std::map<int32_t, long>{{b, kHome}, {a, kLink}}));

  const struct {
    const char* what;
    int32_t document, source, target, code;
  } refusals[] = {
      {"to its home", 9001, -1, b, 430},
      {"a link to its home", 9001, a, b, 430},
      {"the home onto its link", 9001, b, a, 430},
      {"from a folder that does not show it", 9001, c, dated, 404},
      {"no document", 0, -1, b, 404},
      {"no such target", 9001, -1, 987654, 305},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(Run(207, Request().Int(r.document).Int(r.source).Int(r.target)), r.code) << r.what;
  EXPECT_EQ(Places(9001), (std::map<int32_t, long>{{b, kHome}, {a, kLink}}));

  // A dated folder: the sub-folder of the version's day, made by the first
  // document and found by the second.
  const long folders = Scalar("SELECT COUNT(*) FROM FolderInfo");
  ASSERT_EQ(Run(207, Request().Int(9001).Int(-1).Int(dated)), 0);
  const int32_t day = static_cast<int32_t>(Scalar("SELECT hParentFolder FROM DocumentInfo WHERE hDocument=9001"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo"), folders + 3) << "year, month and day";
  EXPECT_EQ(Text("SELECT Name FROM FolderInfo WHERE hFolder=" + std::to_string(day)), "05 марта 2024 г.");
  EXPECT_EQ(ParentOf(ParentOf(ParentOf(day))), dated);
  EXPECT_EQ(Protocol(207, "P" + std::to_string(day) + "-D9001"), 1);
  ASSERT_EQ(Run(207, Request().Int(9002).Int(a).Int(dated)), 0);
  EXPECT_EQ(Places(9002), (std::map<int32_t, long>{{day, kHome}}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo"), folders + 3);
  EXPECT_EQ(Run(207, Request().Int(9002).Int(-1).Int(dated)), 430) << "already in the day's folder";
}

// A card without a version (what 204 makes) is a document like any other:
// the walks over a folder's subtree find it by its row.
TEST_P(FolderCommands, AFolderHoldingACardWithoutAVersionIsResetDeletedAndEmptied) {
  AddEditor();
  Exec("INSERT INTO RONCS (hSecurityClass,hUserGroup,UGRight) VALUES (1," + std::to_string(kEditor) + ",1)");
  ClearCaches();
  const int32_t a = Add(2, "Карточки");
  const int32_t b = Add(a, "Ещё карточки");
  AddDocument(9001, a, "Карточка", 0);
  AddDocument(9002, b, "Вторая", 0);
  AddDocument(9003, b, "С файлом");
  ClearCaches();

  LoginAs(kEditor);
  EXPECT_EQ(Run(617, Request().Int(a)), 0) << "reset below by a user with change-security";
  LoginAs(5);
  ASSERT_EQ(Run(102, Request().Int(a).Int(-1)), 0);
  EXPECT_EQ(ParentOf(a), VFolderDB::TRASH_FOLDER);

  class Cleaner : public VTrashCleaner {
   public:
    using VTrashCleaner::VTrashCleaner;
    void HandleEvent(const VLogRecord&) override {}

   protected:
    uint32_t DocumentPauseMs() override { return 0; }
  };
  auto& objects = h->host.objects;
  Cleaner cleaner("", {objects.GetFolders(), objects.GetFolderRecords(), objects.GetDocumentPlacement(),
                       objects.GetMemoryCache()});
  EXPECT_TRUE(cleaner.CleanOnce());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo WHERE hFolder IN (" + std::to_string(a) + "," +
                   std::to_string(b) + ")"),
            0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE hDocument IN (9001,9002,9003)"), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, FolderCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
