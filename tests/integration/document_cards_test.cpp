// Document cards through the real server program over TCP, as a new user
// tries them, on SQLite and on PostgreSQL: an editor logged in makes a
// folder, adds a card with Cyrillic texts and apostrophes, reads it back
// byte for byte, changes it, signs it with his signing password, is refused
// a change while it is signed, removes the signature, gives it a file,
// checks it out; a second editor is refused; the Administrator takes it
// back and the keeper finds the online message.
//
// The archive has no commands yet for making users or setting a signing
// password, so the two editors, their rights and the signing password are
// written into the database between a first start (which makes the
// archive) and the start the walk runs on.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/FileUtils.h"
#include "platform/VRegistryStore.h"
#include "support/DbTestEnv.h"
#include "support/DocumentFileClient.h"
#include "support/ProgramOnDatabase.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "wire/FolderStruct.h"
#include "wire/VCheckOutRequest.h"
#include "wire/GoldenImage.h"
#include "wire/VDocumentInfo.h"
#include "cache/VSimpleArray.h"

namespace {

constexpr int32_t kEditor = 101;
constexpr int32_t kSecondEditor = 102;
const std::string kEditorName = "Иванов";
const std::string kSecondName = "Петров";
const std::string kLoginPassword = "вход-1";
const std::string kSignPassword = "подпись О'Нила";

void Key(WireClient& client, const std::string& key) {
  char bytes[64] = {};
  std::strncpy(bytes, key.c_str(), sizeof bytes - 1);
  client.IO().Put(bytes, sizeof bytes);
}

class CardsProgram : public ProgramOnDatabase {
 protected:
  std::string Text(const std::string& sql) {
    VDBStatement st(db.GetConnection());
    st.Prepare(sql.c_str());
    char value[1024] = {};
    st.BindCol(1, SQL_C_CHAR, value, sizeof value);
    st.Execute();
    if (st.Fetch() != 0) return "(no row)";
    return value;
  }
  // Two editors with their login passwords, allowed to create, view, modify
  // and sign in the archive's default class; the first has a signing password.
  void AddEditors() {
    for (const auto& [user, name] : {std::pair{kEditor, kEditorName}, std::pair{kSecondEditor, kSecondName}}) {
      Exec(
          "INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,hSecurity,hWorkingFolder,hSearchFolder,"
          "hRecentListFolder,AsGroup,Type,Priority,MaxLoginCount,RecentListSize,Account,Credit,FullName,Descr) "
          "VALUES (" +
          std::to_string(user) + ",'" + name + "','" + kLoginPassword + "',0,0,-1,-1,-1,0,0,0,0,100,1000,1000,'" +
          name + "','')");
      for (const char* table : {"RONCN", "RONV", "RONRM", "RONSIGN"})
        Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (1," +
             std::to_string(user) + ",1)");
    }
    Exec("UPDATE UserGroupInfo SET SignPassword='подпись О''Нила' WHERE hUG=" + std::to_string(kEditor));
  }
  static int32_t Code(const WireClient::Reply& reply) { return reply.Ok() ? 0 : reply.code; }
  // Command 204; on success the stored record into `back`.
  static int32_t AddCard(WireClient& client, const VDocumentInfo& card, VDocumentInfo* back = nullptr) {
    client.SendCode(204);
    card.Put(client.IO());
    const auto reply = client.ReadReply();
    if (!reply.Ok()) return reply.code;
    VDocumentInfo stored;
    EXPECT_EQ(stored.Get(client.IO()), 0u);
    if (back != nullptr) *back = stored;
    return 0;
  }
  // Command 202: the current version's record.
  static VDocumentInfo ReadCard(WireClient& client, int32_t document) {
    client.SendCode(202);
    client.IO().Put(document);
    client.IO().Put(int32_t{0});
    VDocumentInfo card;
    EXPECT_TRUE(client.ReadReply().Ok());
    EXPECT_EQ(card.Get(client.IO()), 0u);
    return card;
  }
  static int32_t CheckOut(WireClient& client, int32_t document, const std::string& comment) {
    VCheckOutRequest request;
    const std::string key = "D" + std::to_string(document);
    std::strncpy(request.Key.RawBytes(), key.c_str(), 63);
    std::strncpy(request.CheckOutComment, comment.c_str(), sizeof request.CheckOutComment - 1);
    request.CheckOutDate = MakeDate(2025, 2, 3, 9, 30, 0, 0);
    client.SendCode(210);
    client.IO().Put(&request, sizeof request);
    return Code(client.ReadReply());
  }
  static int32_t Release(WireClient& client, int32_t document) {
    client.SendCode(209);
    Key(client, "D" + std::to_string(document));
    return Code(client.ReadReply());
  }
  static int32_t Sign(WireClient& client, int32_t document, const std::string& password,
                      const std::string& resolution) {
    client.SendCode(235);
    Key(client, "D" + std::to_string(document));
    client.IO().PutString(password);
    client.IO().PutString(resolution);
    return Code(client.ReadReply());
  }
  static int32_t Unsign(WireClient& client, int32_t document, const std::string& password) {
    client.SendCode(236);
    Key(client, "D" + std::to_string(document));
    client.IO().PutString(password);
    return Code(client.ReadReply());
  }
};

// Every text of the card as the client typed it.
void ExpectSameTexts(const VDocumentInfo& back, const VDocumentInfo& sent) {
  EXPECT_EQ(back.DocumentName, sent.DocumentName);
  EXPECT_EQ(back.ShortComment, sent.ShortComment);
  EXPECT_EQ(back.DocumentType, sent.DocumentType);
  EXPECT_EQ(back.Sender, sent.Sender);
  EXPECT_EQ(back.SenderRegNum, sent.SenderRegNum);
  EXPECT_EQ(back.Residence, sent.Residence);
  EXPECT_EQ(back.OnApproval, sent.OnApproval);
  EXPECT_EQ(back.Category, sent.Category);
  EXPECT_EQ(back.PageCount, sent.PageCount);
  EXPECT_TRUE(SameDate(back.Created, sent.Created));
  EXPECT_TRUE(SameDate(back.SenderDate, sent.SenderDate));
}

TEST_P(CardsProgram, ANewUserAddsChangesSignsChecksOutAndIsReleasedByTheAdministrator) {
  // A first start makes the archive; the editors are written in by hand.
  StartServer();
  StopServer();
  ASSERT_TRUE(Connect());
  AddEditors();
  StartServer();

  auto editor = LoggedIn(kEditorName, kLoginPassword);
  editor->SendCode(104);
  editor->IO().Put(int32_t{2});
  editor->IO().PutString(std::string("Договоры 'Север'"));
  ASSERT_TRUE(editor->ReadReply().Ok());
  FolderStruct folder;
  editor->IO().Get(folder);
  const int32_t folderHandle = folder.hFolder.GetValue();
  EXPECT_STREQ(folder.Name, "Договоры \"Север\"") << "a folder name keeps no apostrophe";

  VDocumentInfo card;
  card.hDocument = VDocumentHandle(0);
  card.DocumentName = "Акт приёмки 'финал' №7";
  card.hParentFolder = VFolderHandle(folderHandle);
  card.Created = MakeDate(2025, 1, 31, 9, 30, 0, 0);
  card.Category = 3;
  card.ShortComment = "Договор с ООО 'Ромашка', ёлки";
  card.DocumentType = "Акт";
  card.Sender = "О'Брайен";
  card.SenderRegNum = "вх-12/'А'";
  card.SenderDate = MakeDate(2025, 1, 30, 9, 30, 0, 0);
  card.Residence = "Шкаф №2, полка 'В'";
  card.OnApproval = "Юрист";
  card.PageCount = 3;
  VDocumentInfo stored;
  ASSERT_EQ(AddCard(*editor, card, &stored), 0);
  const int32_t document = stored.hDocument.GetValue();
  ASSERT_GT(document, 0);
  ExpectSameTexts(stored, card);
  EXPECT_EQ(stored.hAuthor, kEditor);
  EXPECT_EQ(stored.hParentFolder.GetValue(), folderHandle);
  ExpectSameTexts(ReadCard(*editor, document), card);
  const std::string d = std::to_string(document);
  EXPECT_EQ(Text("SELECT DocumentName FROM DocumentInfo WHERE hDocument=" + d), card.DocumentName)
      << "stored as typed, no quote doubled";
  EXPECT_EQ(Text("SELECT Sender FROM DocumentInfo WHERE hDocument=" + d), card.Sender);
  EXPECT_EQ(Text("SELECT MsgText FROM UserActivityProtocol WHERE OperationID=204 AND VURL='P" +
                 std::to_string(folderHandle) + "-D" + d + "'"),
            "Добавление документа: 'Акт приёмки 'финал' №7' в папке: '" + std::string(folder.Name) + "'");

  // Found by its name and listed in its folder.
  editor->SendCode(227);
  editor->IO().Put(folderHandle);
  editor->IO().PutString(card.DocumentName);
  ASSERT_TRUE(editor->ReadReply().Ok());
  int32_t found = 0;
  editor->IO().Get(found);
  EXPECT_EQ(found, document);
  editor->SendCode(242);
  editor->IO().Put(folderHandle);
  VSimpleArray<VDocumentInfo> listed;
  ASSERT_EQ(listed.Get(editor->IO()), 0u);
  ASSERT_EQ(listed.GetSize(), 1);
  ExpectSameTexts(*listed.GetAt(0), card);

  // The card changed: the same rules, read back as sent.
  VDocumentInfo changed = card;
  changed.hDocument = VDocumentHandle(document);
  changed.DocumentName = "Акт приёмки 'итог'";
  changed.Residence = "Архив, короб 'Б-3'";
  ASSERT_EQ(AddCard(*editor, changed), 0);
  ExpectSameTexts(ReadCard(*editor, document), changed);
  EXPECT_EQ(Text("SELECT MsgText FROM UserActivityProtocol WHERE OperationID=204 AND MsgText LIKE 'Изменение%'"),
            "Изменение карточки документа: Акт приёмки 'итог'' в папке: '" + std::string(folder.Name) + "'");
  VDocumentInfo broken = changed;
  broken.DocumentName = "a/b";
  EXPECT_EQ(AddCard(*editor, broken), 419) << "a changed card passes the card rules";

  // Signed with the signing password, which is checked and never logged.
  EXPECT_EQ(Sign(*editor, document, "не та", "Утверждаю"), 208);
  EXPECT_EQ(Scalar("SELECT hSignUser FROM DocumentInfo WHERE hDocument=" + d), 0);
  ASSERT_EQ(Sign(*editor, document, kSignPassword, "Утверждаю, О'Нил"), 0);
  editor->SendCode(237);
  Key(*editor, "D" + d);
  ASSERT_TRUE(editor->ReadReply().Ok());
  int32_t signer = 0;
  TIMESTAMP_STRUCT signDate{};
  std::string resolution;
  editor->IO().Get(signer);
  editor->IO().Get(&signDate, sizeof signDate);
  editor->IO().GetString(resolution);
  EXPECT_EQ(signer, kEditor);
  EXPECT_EQ(resolution, "Утверждаю, О'Нил");

  // Signed, the card is frozen: neither changed nor checked out.
  VDocumentInfo whileSigned = changed;
  whileSigned.Residence = "другое место";
  EXPECT_EQ(AddCard(*editor, whileSigned), 418);
  EXPECT_EQ(Text("SELECT Residence FROM DocumentInfo WHERE hDocument=" + d), changed.Residence);
  EXPECT_EQ(CheckOut(*editor, document, ""), 418);
  ASSERT_EQ(Unsign(*editor, document, kSignPassword), 0);

  // A card without a file is not checked out; with one it is.
  EXPECT_EQ(CheckOut(*editor, document, ""), 429);
  {
    DocumentFileClient files(editor->IO());
    const auto up = files.Upload(document, "akt.txt", "Акт приёмки: всё принято.\n", 1 << 12);
    ASSERT_TRUE(up.Ok()) << up.code << " " << up.text;
  }
  ASSERT_EQ(CheckOut(*editor, document, "правлю 'черновик'"), 0);
  EXPECT_EQ(Scalar("SELECT hKeeper FROM SubVersion WHERE hDocument=" + d), kEditor);
  EXPECT_EQ(Text("SELECT CheckOutComment FROM SubVersion WHERE hDocument=" + d), "правлю 'черновик'");
  EXPECT_EQ(ReadCard(*editor, document).hKeeper, kEditor);

  auto second = LoggedIn(kSecondName, kLoginPassword);
  EXPECT_EQ(CheckOut(*second, document, ""), 400);
  EXPECT_EQ(Release(*second, document), 400);
  EXPECT_EQ(AddCard(*second, whileSigned), 421);
  EXPECT_EQ(Scalar("SELECT hKeeper FROM SubVersion WHERE hDocument=" + d), kEditor);

  // The Administrator takes it back; the keeper is told.
  auto administrator = LoggedIn("Администратор", "");
  ASSERT_EQ(Release(*administrator, document), 0);
  EXPECT_EQ(Scalar("SELECT hKeeper FROM SubVersion WHERE hDocument=" + d), 0);
  EXPECT_EQ(Text("SELECT MessageText FROM OnlineMessage WHERE hAuthor=5 AND hAddressee=" + std::to_string(kEditor) +
                 " AND Vurl='D" + d + "'"),
            "Документ 'Акт приёмки 'итог'' отобран у Вас администратором.");
  EXPECT_EQ(Release(*editor, document), 421) << "nothing left to release";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=210 AND hUser=" +
                   std::to_string(kEditor) + " AND MsgText='Заем документа: ''Акт приёмки ''итог'''''"),
            1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=209 AND hUser=5"), 1);
  EXPECT_TRUE(editor->Ping().Ok());

  // A new card's own working directory comes back in the reply and on
  // reading; one without has its folder's (none here).
  VDocumentInfo withDir = card;
  withDir.DocumentName = "Акт приёмки №8";
  withDir.WorkingDir = "D:\\Акты 'В'";
  VDocumentInfo storedWithDir;
  ASSERT_EQ(AddCard(*editor, withDir, &storedWithDir), 0);
  EXPECT_EQ(storedWithDir.WorkingDir, withDir.WorkingDir);
  EXPECT_EQ(ReadCard(*editor, storedWithDir.hDocument.GetValue()).WorkingDir, withDir.WorkingDir);
  EXPECT_EQ(stored.WorkingDir, "");

  editor.reset();
  second.reset();
  administrator.reset();
  StopServer();
  std::string log;
  ASSERT_TRUE(ReadWholeFile(server.File("main.slg").c_str(), log));
  for (const std::string& secret : {kSignPassword, std::string("не та")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "a signing password in the log";
    EXPECT_EQ(server.Output().find(ServerProcess::Utf8(secret)), std::string::npos);
  }
}

// Eight sessions filing cards into one folder at once: each card gets a
// handle of its own, one placement and one protocol row, and its reply
// names it.
TEST_P(CardsProgram, EightSessionsFilingIntoOneFolderAtOnceEachGetADocumentOfTheirOwn) {
  StartServer();
  constexpr int kSessions = 8;
  constexpr int kEach = 6;
  std::vector<std::vector<int32_t>> handles(kSessions);
  std::vector<std::thread> threads;
  for (int t = 0; t < kSessions; ++t) {
    threads.emplace_back([&, t] {
      auto client = WireClient::ConnectTcp(port);
      if (!client->Login("Администратор", "").Ok()) return;
      for (int n = 0; n < kEach; ++n) {
        VDocumentInfo card;
        card.hDocument = VDocumentHandle(0);
        card.DocumentName = "Скан " + std::to_string(t) + "-" + std::to_string(n);
        card.hParentFolder = VFolderHandle(2);
        card.Created = MakeDate(2025, 3, 5, 10, 0, 0, 0);
        card.Category = 3;
        VDocumentInfo back;
        if (AddCard(*client, card, &back) != 0) return;
        if (back.DocumentName != card.DocumentName || back.hParentFolder.GetValue() != 2) return;
        handles[t].push_back(back.hDocument.GetValue());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  StopServer();
  std::set<int32_t> distinct;
  for (const auto& mine : handles) {
    EXPECT_EQ(mine.size(), static_cast<size_t>(kEach));
    distinct.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kSessions * kEach));
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE hParentFolder=2"), kSessions * kEach);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE hFolder=2"), kSessions * kEach);
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT hDocument) FROM DocStruct WHERE hFolder=2"), kSessions * kEach);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=204"), kSessions * kEach);
}

INSTANTIATE_TEST_SUITE_P(Databases, CardsProgram, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
