// The document card, check-out and signature commands through the command
// dispatch on both databases: a card with Cyrillic texts and an apostrophe
// stored and read back exactly, changed, signed, refused while signed,
// checked out and released (the keeper told when an administrator takes
// it); the card rules for new and changed cards; a plain user refused with
// 600 and nothing changed. The version commands: the tree newest first,
// another version made current, a version deleted with its file after its
// row (children moved to its parent, the index told when indexing is on).
#include "commands/CSCDocuments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/VRegKey.h"
#include "cache/VCacheFolderInfo.h"
#include "db/VDBStatement.h"
#include "platform/FileUtils.h"
#include "platform/VClock.h"
#include "store/VFolderCaller.h"
#include "store/VDocumentPlacement.h"
#include "store/VFolderRecords.h"
#include "store/VStoragePaths.h"
#include "store/VStoredPassword.h"
#include "support/CommandHarness.h"
#include "support/Stamps.h"
#include "support/TempDir.h"
#include "text/FullTextIndexFakes.h"
#include "text/VFullTextIndexClient.h"
#include "wire/VByteBuffer.h"
#include "wire/VCheckOutRequest.h"
#include "wire/VDocumentInfo.h"
#include "wire/VSubVersionNode.h"

namespace {

constexpr int32_t kPlainUser = 100;  // view and open only
constexpr int32_t kEditor = 101;     // modify and sign, no administrator
constexpr int32_t kSecondEditor = 102;

class Request {
 public:
  Request& Int(int32_t value) { return Bytes(&value, sizeof value); }
  Request& Text(const std::string& text) {
    Int(static_cast<int32_t>(text.size()));
    return Bytes(text.data(), text.size());
  }
  Request& Key(const std::string& key) {
    char bytes[64] = {};
    std::strncpy(bytes, key.c_str(), sizeof bytes - 1);
    return Bytes(bytes, sizeof bytes);
  }
  Request& Card(const VDocumentInfo& card) {
    VByteBuffer buffer;
    card.WriteTo(buffer);
    Int(buffer.GetLength());
    return Bytes(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
  }
  Request& Bytes(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    m_bytes.insert(m_bytes.end(), p, p + n);
    return *this;
  }
  operator const std::vector<unsigned char>&() const { return m_bytes; }  // NOLINT

 private:
  std::vector<unsigned char> m_bytes;
};

TIMESTAMP_STRUCT Date(int year, int month, int day) {
  return Stamp(year, month, day, 10);
}

class DocumentCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    for (int32_t user : {kPlainUser, kEditor, kSecondEditor})
      Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
           std::to_string(user) + ",'u" + std::to_string(user) + "','',0,0,0)");
    for (int32_t user : {kEditor, kSecondEditor})
      for (const char* table : {"RONCN", "RONV", "RONRM", "RONSIGN"})
        Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (1," +
             std::to_string(user) + ",1)");
    Exec("UPDATE UserGroupInfo SET SignPassword='тайна' WHERE hUG=5");
    h->host.objects.GetSecurityCache().ClearAll();
    LoginAs(5);
  }
  void LoginAs(int32_t user) { h->login.SetLogin(user, 1, 300, 0, "", "", "WS"); }
  void Exec(const std::string& sql) {
    VDBStatement statement(h->host.objects.GetDatabase().GetConnection());
    statement.ExecDirect(sql.c_str());
  }
  long Scalar(const std::string& sql) { return h->Scalar(sql); }
  int32_t Run(int32_t code, const std::vector<unsigned char>& request) {
    h->Run(code, request);
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  // The record in the reply of the last 204.
  VDocumentInfo Returned() {
    auto reply = h->Reply();
    EXPECT_EQ(reply.Int(), 1);
    const int32_t length = reply.Int();
    VDocumentInfo card;
    VByteBuffer buffer;
    buffer.Reset(length);
    std::memcpy(buffer.GetData(), reply.Bytes().data() + 8, static_cast<size_t>(length));
    EXPECT_TRUE(card.ReadFrom(buffer));
    return card;
  }
  VDocumentInfo NewCard(const std::string& name, int32_t folder = 2) {
    VDocumentInfo card;
    card.hDocument = VDocumentHandle(0);
    card.DocumentName = name;
    card.hParentFolder = VFolderHandle(folder);
    card.Created = Date(2024, 3, 5);
    card.Category = 3;
    card.ShortComment = "Договор с ООО 'Ромашка'";
    card.Sender = "О'Брайен";
    return card;
  }
  int32_t Add(const VDocumentInfo& card) {
    EXPECT_EQ(Run(204, Request().Card(card)), 0) << card.DocumentName;
    return Returned().hDocument.GetValue();
  }
  // A stored file as version 1, so the document can be checked out.
  void GiveFile(int32_t document) {
    const std::string d = std::to_string(document);
    Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,hKeeper) VALUES (" + d + ",1,'a\\f.txt',0)");
    Exec("UPDATE DocumentInfo SET hCurrentSubVersion=1 WHERE hDocument=" + d);
    h->host.objects.GetMemoryCache().ClearAll();
  }
  std::vector<unsigned char> CheckOut(int32_t document, const std::string& comment) {
    VCheckOutRequest request;
    std::string key = "D" + std::to_string(document);
    std::strncpy(request.Key.RawBytes(), key.c_str(), 63);
    std::strncpy(request.CheckOutComment, comment.c_str(), sizeof request.CheckOutComment - 1);
    request.CheckOutDate = Date(2024, 4, 1);
    return Request().Bytes(&request, sizeof request);
  }
  long Keeper(int32_t document) {
    return Scalar("SELECT hKeeper FROM SubVersion WHERE hDocument=" + std::to_string(document));
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(DocumentCommands, ACardLivesThroughChangeSignatureCheckOutAndRelease) {
  const std::string name = "Акт приёмки 'финал'";
  const int32_t document = Add(NewCard(name));
  ASSERT_NE(document, 0);
  {
    const VDocumentInfo back = Returned();
    EXPECT_EQ(back.DocumentName, name);
    EXPECT_EQ(back.ShortComment, "Договор с ООО 'Ромашка'");
    EXPECT_EQ(back.Sender, "О'Брайен");
    EXPECT_EQ(back.hParentFolder.GetValue(), 2);
    EXPECT_EQ(back.hAuthor, 5) << "an author of 0 becomes the caller";
  }
  const std::string d = std::to_string(document);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE DocumentName='Акт приёмки ''финал''' AND hDocument=" + d),
            1)
      << "stored as typed, not with doubled quotes";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE hFolder=2 AND AsLink=0 AND hDocument=" + d), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=204 AND VURL='P2-D" + d +
                   "' AND MsgText LIKE '%''Акт приёмки ''финал''''%'"),
            1);

  VDocumentInfo changed = NewCard("Акт приёмки 'итог'");
  changed.hDocument = VDocumentHandle(document);
  changed.Residence = "Шкаф №2";
  ASSERT_EQ(Run(204, Request().Card(changed)), 0);
  EXPECT_EQ(Returned().Residence, "Шкаф №2");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE DocumentName='Акт приёмки ''итог'''"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo"),
            Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE hDocument<>" + d) + 1);

  // Signing needs the signing password; it never reaches the log.
  EXPECT_EQ(Run(235, Request().Key("D" + d).Text("неверно").Text("Утверждаю")), 208);
  for (const auto& record : h->Logged()) EXPECT_EQ(record.text.find("неверно"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT hSignUser FROM DocumentInfo WHERE hDocument=" + d), 0);
  ASSERT_EQ(Run(235, Request().Key("D" + d).Text("тайна").Text("Утверждаю, О'Нил")), 0);
  EXPECT_EQ(Scalar("SELECT hSignUser FROM DocumentInfo WHERE hDocument=" + d), 5);
  EXPECT_EQ(Run(235, Request().Key("D" + d).Text("тайна").Text("ещё раз")), 418) << "signed by the caller";
  ASSERT_EQ(Run(237, Request().Key("D" + d)), 0);
  {
    auto reply = h->Reply();
    reply.Int();
    EXPECT_EQ(reply.Int(), 5);
    const auto& bytes = reply.Bytes();
    std::string resolution(bytes.begin() + 8 + 16 + 4, bytes.end());
    EXPECT_EQ(resolution, "Утверждаю, О'Нил");
  }
  changed.Residence = "другое";
  EXPECT_EQ(Run(204, Request().Card(changed)), 418) << "a signed card is frozen";
  GiveFile(document);
  EXPECT_EQ(Run(210, CheckOut(document, "")), 418);
  // The signing password may be kept as an argon2id hash instead of the clear text.
  Exec("UPDATE UserGroupInfo SET SignPassword='" + VStoredPassword::MakeModern("тайна") + "' WHERE hUG=5");
  EXPECT_EQ(Run(236, Request().Key("D" + d).Text("$argon2id$")), 208) << "the hash itself is no password";
  ASSERT_EQ(Run(236, Request().Key("D" + d).Text("тайна")), 0);
  EXPECT_EQ(Run(237, Request().Key("D" + d)), 417);

  // Check-out by an editor; the second editor is refused; the keeper again
  // changes nothing; an administrator takes it away and the keeper is told.
  LoginAs(kEditor);
  ASSERT_EQ(Run(210, CheckOut(document, "правлю 'черновик'")), 0);
  EXPECT_EQ(Keeper(document), kEditor);
  EXPECT_EQ(
      Scalar("SELECT COUNT(*) FROM SubVersion WHERE CheckOutComment='правлю ''черновик''' AND ReturnDate IS NULL"), 1);
  ASSERT_EQ(Run(210, CheckOut(document, "другое")), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE CheckOutComment='правлю ''черновик'''"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=210"), 1);
  EXPECT_EQ(Run(204, Request().Card(changed)), 421) << "checked out, even by the caller";
  EXPECT_EQ(Run(235, Request().Key("D" + d).Text("").Text("x")), 403);
  LoginAs(kSecondEditor);
  EXPECT_EQ(Run(210, CheckOut(document, "")), 400);
  EXPECT_EQ(Run(209, Request().Key("D" + d)), 400);
  EXPECT_EQ(Keeper(document), kEditor);
  LoginAs(5);
  ASSERT_EQ(Run(209, Request().Key("D" + d)), 0);
  EXPECT_EQ(Keeper(document), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OnlineMessage WHERE hAddressee=" + std::to_string(kEditor) +
                   " AND hAuthor=5 AND Vurl='D" + d + "'"),
            1);
  EXPECT_EQ(Run(209, Request().Key("D" + d)), 421) << "not checked out";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=209 AND hUser=5"), 1);
}

TEST_P(DocumentCommands, CardRulesHoldForNewAndChangedCards) {
  const int32_t document = Add(NewCard("Первый"));
  const long rows = Scalar("SELECT COUNT(*) FROM DocumentInfo");
  struct Case {
    const char* what;
    void (*spoil)(VDocumentInfo&);
    int32_t code;
  } cases[] = {
      {"bad name", [](VDocumentInfo& c) { c.DocumentName = "a/b"; }, 419},
      {"empty name", [](VDocumentInfo& c) { c.DocumentName = "   "; }, 419},
      {"a byte without a character", [](VDocumentInfo& c) { c.DocumentName = "a\x98" "b"; }, 419},
      {"231 characters", [](VDocumentInfo& c) { c.DocumentName = std::string(231, 'x'); }, 107},
      {"bad date", [](VDocumentInfo& c) { c.Created.month = 13; }, 423},
      {"no folder", [](VDocumentInfo& c) { c.hParentFolder = VFolderHandle(-1); }, 307},
      {"root", [](VDocumentInfo& c) { c.hParentFolder = VFolderHandle(0); }, 307},
      {"category", [](VDocumentInfo& c) { c.Category = 4; }, 426},
      {"empty number", [](VDocumentInfo& c) { c.Category = 1; }, 424},
      {"no such folder", [](VDocumentInfo& c) { c.hParentFolder = VFolderHandle(987654); }, 305},
  };
  for (bool isNew : {true, false}) {
    for (const Case& c : cases) {
      VDocumentInfo card = NewCard("Второй");
      if (!isNew) card.hDocument = VDocumentHandle(document);
      c.spoil(card);
      EXPECT_EQ(Run(204, Request().Card(card)), c.code) << c.what << (isNew ? " new" : " changed");
    }
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo"), rows);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE DocumentName='Первый'"), 1);
  EXPECT_EQ(Run(204, Request().Int(12).Int(3).Int(-5).Int(0)), 2) << "a malformed record";

  // A registration number is taken once per numbering tree; a changed card
  // keeps its own.
  VDocumentInfo numbered = NewCard("С номером");
  numbered.Category = 1;
  numbered.RegNum = "17-К";
  const int32_t first = Add(numbered);
  EXPECT_EQ(Run(204, Request().Card(NewCard("x"))), 0);
  numbered.DocumentName = "Другой";
  EXPECT_EQ(Run(204, Request().Card(numbered)), 424);
  numbered.hDocument = VDocumentHandle(first);
  EXPECT_EQ(Run(204, Request().Card(numbered)), 0);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE DocumentName='Другой'"), 1);
}

// The card's type keeps only the bits a client sets (the real file name,
// 0x8, 0x100, resolutions, single version); the server's own bits are kept
// as stored (parts, open task), the derived ones (signed, command lines,
// own class, indexed) are never stored from what a client sends back.
TEST_P(DocumentCommands, OnlyTheClientsTypeBitsAreStored) {
  constexpr int32_t kClientBits = 0x4 | 0x8 | 0x100 | 0x4000 | 0x20000;
  constexpr int32_t kDerived = 0x2 | 0x10 | 0x20 | 0x800 | 0x10000;
  VDocumentInfo card = NewCard("Типы");
  card.Type = kClientBits | kDerived | 0x1 | 0x2000;
  const int32_t document = Add(card);
  const std::string type = "SELECT Type FROM DocumentInfo WHERE hDocument=" + std::to_string(document);
  EXPECT_EQ(Scalar(type), kClientBits);

  // Parts and an open task, the server's: a changed card keeps them.
  Exec("UPDATE DocumentInfo SET Type=" + std::to_string(0x1 | 0x2000 | 0x4) + " WHERE hDocument=" +
       std::to_string(document));
  h->host.objects.GetMemoryCache().ClearAll();
  card.hDocument = VDocumentHandle(document);
  card.Type = 0x100 | kDerived;
  ASSERT_EQ(Run(204, Request().Card(card)), 0);
  EXPECT_EQ(Scalar(type), 0x1 | 0x2000 | 0x100);
}

TEST_P(DocumentCommands, DuplicateNamesAndDatedFolders) {
  VRegKey general(std::string(kServerRegistryRoot) + "General");
  general.SetDWORD("Enable Add Duplicate", 0);
  const int32_t document = Add(NewCard("Отчёт"));
  EXPECT_EQ(Run(204, Request().Card(NewCard("Отчёт"))), 431);
  VDocumentInfo same = NewCard("Отчёт");
  same.hDocument = VDocumentHandle(document);
  EXPECT_EQ(Run(204, Request().Card(same)), 0) << "a changed card does not count itself";
  general.SetDWORD("Enable Add Duplicate", 1);
  EXPECT_EQ(Run(204, Request().Card(NewCard("Отчёт"))), 0);

  // A folder with day subfolders files the card under its Created date.
  Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder) VALUES (700,'Входящие',256,2)");
  Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (2,700,0)");
  ASSERT_EQ(Run(204, Request().Card(NewCard("Письмо", 700))), 0);
  const VDocumentInfo back = Returned();
  EXPECT_NE(back.hParentFolder.GetValue(), 700);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE hFolder=" + std::to_string(back.hParentFolder.GetValue()) +
                   " AND hDocument=" + std::to_string(back.hDocument.GetValue())),
            1);
}

// A folder deleted behind a cached record of it: the card finds no folder
// row when it is placed, and nothing of it stays.
TEST_P(DocumentCommands, ACardForAFolderGoneSinceItWasReadStoresNothing) {
  Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder) VALUES (710,'Архив',0,2)");
  Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (2,710,0)");
  VFolderCaller caller(5);
  VCacheFolderInfo cached;
  ASSERT_TRUE(h->host.objects.GetFolderRecords().Load(VFolderHandle(710), 5, 0, false, caller, cached));
  Exec("DELETE FROM FolderStruct WHERE hSubFolder=710");
  Exec("DELETE FROM FolderInfo WHERE hFolder=710");
  EXPECT_EQ(Run(204, Request().Card(NewCard("Сирота", 710))), 305);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE hParentFolder=710"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE hFolder=710"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=204"), 0);
  EXPECT_EQ(Run(204, Request().Card(NewCard("Сирота"))), 0) << "the session goes on";
}

TEST_P(DocumentCommands, APlainUserIsRefusedAndNothingChanges) {
  const int32_t document = Add(NewCard("Закрытый"));
  GiveFile(document);
  const std::string d = std::to_string(document);
  const long rows = Scalar("SELECT COUNT(*) FROM DocumentInfo");
  const long protocol = Scalar("SELECT COUNT(*) FROM UserActivityProtocol");
  LoginAs(kPlainUser);
  VDocumentInfo changed = NewCard("Открытый");
  changed.hDocument = VDocumentHandle(document);
  struct Case {
    int32_t code;
    std::vector<unsigned char> request;
  } cases[] = {
      {204, Request().Card(NewCard("Новый"))},
      {204, Request().Card(changed)},
      {210, CheckOut(document, "")},
      {209, Request().Key("D" + d)},
      {235, Request().Key("D" + d).Text("").Text("да")},
      {236, Request().Key("D" + d).Text("")},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code, c.request), 600) << c.code;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo"), rows);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE DocumentName='Закрытый' AND hSignUser=0"), 1);
  EXPECT_EQ(Keeper(document), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol"), protocol);
  EXPECT_EQ(Run(237, Request().Key("D" + d)), 417) << "view is granted; nothing signed";
  EXPECT_EQ(Run(210, CheckOut(0, "")), 420);
  LoginAs(5);
  const int32_t empty = Add(NewCard("Без файла"));
  EXPECT_EQ(Run(210, CheckOut(empty, "")), 429);
}

// The signature commands read the key as the other commands of single
// documents do: a key that names no document is refused with 420 before any
// load, and the session goes on.
TEST_P(DocumentCommands, SignatureCommandsRefuseAKeyThatNamesNoDocument) {
  const int32_t document = Add(NewCard("Подписной"));
  GiveFile(document);
  for (const char* key : {"", "F10", "D0", "Dx", "U5"}) {
    EXPECT_EQ(Run(235, Request().Key(key).Text("").Text("да")), 420) << key;
    EXPECT_EQ(Run(236, Request().Key(key).Text("")), 420) << key;
    EXPECT_EQ(Run(237, Request().Key(key)), 420) << key;
  }
  EXPECT_EQ(Run(237, Request().Key("D" + std::to_string(document))), 417) << "the session goes on";
}

// A document with versions 1 <- 2 <- 3 (3 current), each with its stored
// file and text companion, and an index that records what it is asked.
class VersionCommands : public DocumentCommands {
 protected:
  void SetUp() override {
    DocumentCommands::SetUp();
    if (IsSkipped()) return;
    storage = h->dir.File("DOCBASE/");
    std::filesystem::create_directories(storage);
    h->host.objects.GetStoragePaths().SetFolders(h->dir.Path(), storage);
    document = Add(NewCard("Версии"));
    d = std::to_string(document);
    // Rows in another order than their dates: the tree follows the dates.
    AddVersion(2, 1, "2024-01-02 10:00:00", std::string(300, 'x'));
    AddVersion(3, 2, "2024-01-03 10:00:00", "third");
    AddVersion(1, 0, "2024-01-01 10:00:00", "first");
    Exec("UPDATE DocumentInfo SET hCurrentSubVersion=3 WHERE hDocument=" + d);
    std::string error;
    ASSERT_TRUE(h->host.objects.GetFullTextIndex().Start(
        [this](std::string&) -> std::shared_ptr<IFullTextIndex> { return index; }, error))
        << error;
    h->host.objects.GetMemoryCache().ClearAll();
  }
  void TearDown() override {
    if (h) h->host.objects.GetFullTextIndex().Disconnect();
  }
  void AddVersion(int32_t version, int32_t parent, const std::string& created, const std::string& comment) {
    const std::string name = "v" + std::to_string(version) + ".txt";
    Exec(
        "INSERT INTO SubVersion (hDocument,hSubVersion,hParentVersion,SubVersionFile,UserComment,Created,hKeeper) "
        "VALUES (" +
        d + "," + std::to_string(version) + "," + std::to_string(parent) + ",'" + name + "','" + comment + "','" +
        created + "',0)");
    TempDir::WriteFile(File(version), "text of " + name);
    TempDir::WriteFile(File(version) + ".ft.txt", "text of " + name);
  }
  std::string File(int32_t version) const { return storage + "v" + std::to_string(version) + ".txt"; }
  std::vector<unsigned char> Versions(int32_t version) { return Request().Int(document).Int(version); }
  long Current() { return Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + d); }
  long Parent(int32_t version) {
    return Scalar("SELECT hParentVersion FROM SubVersion WHERE hDocument=" + d +
                  " AND hSubVersion=" + std::to_string(version));
  }
  long VersionRows() { return Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=" + d); }
  size_t DeletedRecords() {
    size_t n = 0;
    for (const auto& r : h->Logged()) n += r.type == 1 && r.text == "Файл удален" && r.number == 18;
    return n;
  }

  std::string storage;
  int32_t document = 0;
  std::string d;
  std::shared_ptr<ScriptedIndex> index = std::make_shared<ScriptedIndex>();
};

TEST_P(VersionCommands, TheTreeComesNewestFirstWithCommentsCut) {
  LoginAs(kPlainUser);  // view and open suffice
  ASSERT_EQ(Run(224, Request().Int(document)), 0);
  const std::vector<unsigned char> bytes = h->Reply().Bytes();
  int32_t count = 0;
  std::memcpy(&count, bytes.data() + 4, 4);
  ASSERT_EQ(count, 3);
  ASSERT_EQ(bytes.size(), 8 + 3 * sizeof(VSubVersionNode));
  struct Expected {
    int32_t parent, version;
    std::string comment;
  } expected[] = {{2, 3, "third"}, {1, 2, std::string(254, 'x')}, {0, 1, "first"}};
  for (int i = 0; i < 3; ++i) {
    VSubVersionNode node;
    std::memcpy(&node, bytes.data() + 8 + i * sizeof node, sizeof node);
    EXPECT_EQ(int32_t{node.hParentVersion}, expected[i].parent) << i;
    EXPECT_EQ(int32_t{node.hSubVersion}, expected[i].version) << i;
    EXPECT_EQ(std::string(node.UserComment), expected[i].comment) << i;
  }
  EXPECT_EQ(Run(224, Request().Int(document + 1)), 402) << "no such document";
}

TEST_P(VersionCommands, MakingAVersionCurrent) {
  struct Case {
    const char* what;
    int32_t user;
    std::string setup;
    int32_t version;
    int32_t code;
  } cases[] = {
      {"no version given", 5, "", 0, 501},
      {"a version the document does not have", 5, "", 9, 500},
      {"a plain user", kPlainUser, "", 2, 600},
      {"checked out", 5, "UPDATE SubVersion SET hKeeper=101 WHERE hSubVersion=3 AND hDocument=" + d, 2, 403},
      {"signed", 5, "UPDATE DocumentInfo SET hSignUser=101 WHERE hDocument=" + d, 2, 418},
  };
  for (const Case& c : cases) {
    if (!c.setup.empty()) Exec(c.setup);
    h->host.objects.GetMemoryCache().ClearAll();
    LoginAs(c.user);
    EXPECT_EQ(Run(225, Versions(c.version)), c.code) << c.what;
    EXPECT_EQ(Current(), 3) << c.what;
    Exec("UPDATE SubVersion SET hKeeper=0 WHERE hDocument=" + d);
    Exec("UPDATE DocumentInfo SET hSignUser=0 WHERE hDocument=" + d);
  }
  h->host.objects.GetMemoryCache().ClearAll();
  LoginAs(5);
  ASSERT_EQ(Run(225, Versions(1)), 0);
  EXPECT_EQ(Current(), 1);
  // The cached record follows: the tree still lists all, and version 3,
  // no longer current, can now go.
  EXPECT_EQ(Run(228, Versions(3)), 0);
  EXPECT_EQ(VersionRows(), 2);
}

// The deleted version's file is retired with its row: it stays for the keep
// time (a backup under way may name it), then goes with its companion.
TEST_P(VersionCommands, DeletingAVersionMovesItsChildrenAndRetiresItsFile) {
  ASSERT_EQ(Run(228, Versions(2)), 0);
  EXPECT_EQ(VersionRows(), 2);
  EXPECT_EQ(Parent(3), 1);
  EXPECT_TRUE(FileExists(File(2).c_str()));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 1);
  EXPECT_TRUE(FileExists(File(3).c_str()));
  EXPECT_EQ(index->keys, std::vector<std::string>{"-D" + d + "-V2"});

  RecordingHandler removal;
  VRetiredFiles::Drained removed;
  ASSERT_TRUE(h->host.objects.GetDocumentPlacement().RemoveRetiredFiles(VClock::NowSeconds() + 25 * 3600, 24, 100,
                                                                        removal, removed));
  EXPECT_EQ(removed.removed, 1u);
  EXPECT_FALSE(FileExists(File(2).c_str()));
  EXPECT_FALSE(FileExists((File(2) + ".ft.txt").c_str()));
  EXPECT_TRUE(FileExists(File(3).c_str()));
  bool named = false;
  for (const auto& r : removal.Records()) named |= r.type == 1 && r.number == 18 && r.detail == File(2);
  EXPECT_TRUE(named);
}

TEST_P(VersionCommands, RefusedDeletionsChangeNothing) {
  struct Case {
    const char* what;
    int32_t user;
    int32_t version;
    int32_t code;
  } cases[] = {
      {"the first version", 5, 1, 507},
      {"the current version", 5, 3, 502},
      {"a version the document does not have", 5, 9, 500},
      {"a plain user", kPlainUser, 2, 600},
  };
  for (const Case& c : cases) {
    LoginAs(c.user);
    EXPECT_EQ(Run(228, Versions(c.version)), c.code) << c.what;
    EXPECT_EQ(VersionRows(), 3) << c.what;
    EXPECT_EQ(Parent(3), 2) << c.what;
    for (int32_t version : {1, 2, 3}) EXPECT_TRUE(FileExists(File(version).c_str())) << c.what;
  }
  // Only the load of the version that has no row drops that key.
  for (const std::string& key : index->keys) EXPECT_EQ(key, "-D" + d + "-V9");
}

TEST_P(VersionCommands, ADeletionThatFailsInTheDatabaseKeepsTheFileAndTheChildren) {
  // The row's deletion fails after the children were moved.
  if (GetParam().file) {
    Exec("CREATE TRIGGER KeepVersions BEFORE DELETE ON SubVersion BEGIN SELECT RAISE(ABORT, 'kept'); END");
  } else {
    Exec("CREATE FUNCTION KeepVersions() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'kept'; END $$ LANGUAGE plpgsql");
    Exec("CREATE TRIGGER KeepVersions BEFORE DELETE ON SubVersion FOR EACH ROW EXECUTE FUNCTION KeepVersions()");
  }
  EXPECT_EQ(Run(228, Versions(2)), 1);
  EXPECT_EQ(VersionRows(), 3);
  EXPECT_EQ(Parent(3), 2) << "the move of the children is rolled back";
  EXPECT_TRUE(FileExists(File(2).c_str()));
  EXPECT_TRUE(FileExists((File(2) + ".ft.txt").c_str()));
  EXPECT_EQ(DeletedRecords(), 0u);
  EXPECT_TRUE(index->keys.empty()) << "the version is still there to be found";
}

TEST_P(VersionCommands, AFileAlreadyGoneOrIndexingOffStillDeletesTheRow) {
  VRegKey area(std::string(kServerRegistryRoot) + "Full Text Indexing");
  ASSERT_TRUE(area.SetDWORD("Enable", 0));
  std::filesystem::remove(File(2));
  ASSERT_EQ(Run(228, Versions(2)), 0);
  EXPECT_EQ(VersionRows(), 2);
  EXPECT_EQ(Parent(3), 1);
  EXPECT_EQ(DeletedRecords(), 0u) << "nothing was deleted";
  EXPECT_TRUE(index->keys.empty()) << "the index is not asked while indexing is off";
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Databases, VersionCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
