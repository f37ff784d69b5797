// Document properties, composite and linked documents and documents made
// from a template, through the real server program over TCP on SQLite and
// on PostgreSQL, as a new user tries them on one server: a 5 MiB Word file
// uploaded as a template is copied into a new document, which downloads
// byte for byte and is found by full-text search once indexed; a composite
// of three parts of which the user may not open one lists two and records
// the hidden one in the protocol; links are listed from both ends; a
// property is set and read back; a user without the view right sees none
// of these documents through any of the commands. Then the server is killed
// while it copies a template: after its restart no half document, no
// orphan row and no temporary file is left, and the copy succeeds.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "cache/VSimpleArray.h"
#include "platform/FileUtils.h"
#include "store/VSearchStruct.h"
#include "store/VPendingFile.h"
#include "support/DocumentFileClient.h"
#include "support/ProgramOnDatabase.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"
#include "wire/VByteBuffer.h"
#include "wire/VComplicateDocument.h"
#include "wire/VDocumentInfo.h"
#include "wire/VFixedText.h"
#include "wire/VLinkedDocument.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kFolder = 60;  // the walk's folder: class 78, open to the user alone
constexpr int32_t kTemplate = 40;
constexpr int32_t kMaster = 41;
constexpr int32_t kUser = 101;      // Петров: may view, open, change and create in class 78
constexpr int32_t kOutsider = 102;  // Сидоров: no right in class 78
const char* const kWord = "Буренин";

int32_t RelationReplyCode(const WireClient::Reply& reply) {
  return reply.Ok() ? 0 : reply.code;
}
void PutRelationKey(WireClient& client, const std::string& key) {
  char bytes[64] = {};
  key.copy(bytes, 63);
  client.IO().Put(bytes, 64);
}
void PutRelationText(WireClient& client, const std::string& text) {
  client.IO().Put(static_cast<int32_t>(text.size()));
  client.IO().Put(text.data(), static_cast<uint32_t>(text.size()));
}
std::string GetRelationText(WireClient& client) {
  int32_t n = 0;
  client.IO().Get(n);
  std::string s(static_cast<size_t>(n > 0 && n < (1 << 20) ? n : 0), '\0');
  if (!s.empty()) client.IO().Get(s.data(), static_cast<uint32_t>(s.size()));
  return s;
}
VDocumentInfo GetCard(WireClient& client) {
  int32_t length = 0;
  client.IO().Get(length);
  std::string image(static_cast<size_t>(length), '\0');
  client.IO().Get(image.data(), static_cast<uint32_t>(length));
  VByteBuffer buffer;
  buffer.Write(image.data(), length);
  buffer.Reset(length);
  VDocumentInfo card;
  EXPECT_TRUE(card.ReadFrom(buffer));
  return card;
}

// Command 231 sent: the template's key and a new card in the walk's folder.
void SendFromTemplate(WireClient& client, const std::string& key, const std::string& name) {
  VDocumentInfo card;
  card.DocumentName = name;
  card.hParentFolder = VFolderHandle(kFolder);
  card.Created.year = 2024;
  card.Created.month = 5;
  card.Created.day = 6;
  card.Category = 3;
  VByteBuffer buffer(1024);
  card.WriteTo(buffer);
  client.SendCode(231);
  PutRelationKey(client, key);
  client.IO().Put(static_cast<int32_t>(buffer.GetLength()));
  client.IO().Put(buffer.GetData(), static_cast<uint32_t>(buffer.GetLength()));
  client.IO().Flush();
}

// Command 231: the new document's handle, or minus the error code.
int32_t FromTemplate(WireClient& client, const std::string& key, const std::string& name) {
  SendFromTemplate(client, key, name);
  const auto reply = client.ReadReply();
  if (!reply.Ok()) return -reply.code;
  return GetCard(client).hDocument.GetValue();
}

// A list of records after status 1 and a count (220, 222, 229).
template <class Record>
int32_t List(WireClient& client, int32_t code, int32_t document, std::vector<Record>& out) {
  client.SendCode(code);
  client.IO().Put(document);
  const auto reply = client.ReadReply();
  out.clear();
  if (!reply.Ok()) return reply.code;
  int32_t count = 0;
  client.IO().Get(count);
  out.resize(static_cast<size_t>(count));
  for (Record& record : out) client.IO().Get(&record, sizeof record);
  return 0;
}

// Command 234: the handles of the cards it sends.
std::vector<int32_t> Cards(WireClient& client, const std::vector<int32_t>& documents) {
  client.SendCode(234);
  client.IO().Put(static_cast<int32_t>(documents.size()));
  for (int32_t document : documents) PutRelationKey(client, "D" + std::to_string(document));
  VSimpleArray<VDocumentInfo> cards;
  EXPECT_EQ(cards.Get(client.IO()), 0u);
  std::vector<int32_t> out;
  for (int32_t i = 0; i < cards.GetSize(); ++i) out.push_back(cards.GetAt(i)->hDocument.GetValue());
  return out;
}

class DocumentRelationsProgram : public ProgramOnDatabase {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramOnDatabase::SetUp());
    server.SetDWORD("General", "Background sleep", 100);
  }
  void AddDocument(int32_t document, const std::string& name, int32_t security) {
    const std::string d = std::to_string(document);
    Exec(
        "INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,Type,hParentFolder,hSecurity,Category,"
        "Created,hSignUser) VALUES (" +
        d + ",0,'" + name + "',0," + std::to_string(kFolder) + "," + std::to_string(security) +
        ",3,{ts '2024-05-06 10:00:00'},0)");
    Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(kFolder) + "," + d + ",0)");
  }
  // The archive: the walk's folder and documents, two users; then the program.
  void StartWithArchive() {
    StartServer();
    StopServer();
    ASSERT_TRUE(Connect());
    Exec(
        "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
        "VALUES (60,'Walk',0,2,100001,78,5,'')");
    Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (2,60,0)");
    Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (78,'Walk')");
    for (auto [user, name] : {std::pair{kUser, "Петров"}, {kOutsider, "Сидоров"}})
      Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
           std::to_string(user) + ",'" + name + "','',0,0,0)");
    for (const char* table : {"RONV", "RONO", "RONRM", "RONCN"})
      Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (78," +
           std::to_string(kUser) + ",1)");
    AddDocument(kTemplate, "Template", 0);
    AddDocument(kMaster, "Collection", 0);
    AddDocument(42, "Chapter one", 0);
    AddDocument(43, "Chapter two", 0);
    AddDocument(44, "Secret part", 77);
    StartServer();
  }
  // Rows or files a half-made document would leave.
  void ExpectNothingHalfMade(const char* when) {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument NOT IN (SELECT hDocument FROM DocumentInfo)"), 0)
        << when;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE hDocument NOT IN (SELECT hDocument FROM DocumentInfo)"), 0)
        << when;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE hDocument NOT IN (SELECT hDocument FROM DocStruct)"), 0)
        << when;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo d WHERE hCurrentSubVersion<>0 AND NOT EXISTS (SELECT 1 FROM "
                     "SubVersion s WHERE s.hDocument=d.hDocument AND s.hSubVersion=d.hCurrentSubVersion)"),
              0)
        << when;
  }
  int Leftovers() {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(server.File("DOCBASE")))
      n += e.is_regular_file() && e.path().string().ends_with(VPendingFile::kSuffix);
    return n;
  }
};

TEST_P(DocumentRelationsProgram, ANewUsersWalkAndAKillDuringATemplateCopy) {
  ASSERT_NO_FATAL_FAILURE(StartWithArchive());
  std::string word;
  ASSERT_TRUE(ReadWholeFile(DKSRV_SOURCE_DIR "/tests/text/corpus/doc/poi-ob_is.doc", word));
  word.resize(5 << 20, '\0');  // a Word file of 5 MiB: the compound file's sectors, then zeros
  auto admin = LoggedIn("Администратор");
  {
    DocumentFileClient files(admin->IO());
    const auto up = files.Upload(kTemplate, "polozhenie.doc", word, 64 * 1024);
    ASSERT_TRUE(up.Ok()) << up.code << " " << up.text;
  }
  // The parts, added by the Administrator, who sees all three.
  for (int32_t part : {42, 43, 44}) {
    VComplicateDocument request;
    request.hMasterDocument = kMaster;
    request.hSlaveDocument = part;
    VFixedText::Set(request.path, ("part" + std::to_string(part)).c_str());
    admin->SendCode(221);
    admin->IO().Put(&request, sizeof request);
    ASSERT_EQ(RelationReplyCode(admin->ReadReply()), 0) << part;
  }

  auto user = LoggedIn("Петров");
  const int32_t copy = FromTemplate(*user, "D40", "Regulations");
  ASSERT_GT(copy, 0) << "error " << -copy;
  {
    DocumentFileClient files(user->IO());
    std::string back;
    ASSERT_TRUE(files.Download(copy, 0, back).Ok());
    EXPECT_TRUE(back == word) << "the copy downloads byte for byte";
  }
  // Indexed in the background, then found by a word of its text.
  const std::string c = std::to_string(copy);
  ASSERT_TRUE(WaitFor(
      [&] { return Scalar("SELECT COUNT(*) FROM SubVersion WHERE Indexing=2 AND hDocument=" + c) == 1; }, 180000))
      << server.Output();
  {
    VSearchStruct criteria;
    criteria.FullTextQuery = kWord;
    VByteBuffer buffer(1024);
    criteria.WriteTo(buffer);
    user->SendCode(906);
    user->IO().Put(static_cast<int32_t>(buffer.GetLength()));
    user->IO().Put(buffer.GetData(), static_cast<uint32_t>(buffer.GetLength()));
    ASSERT_EQ(RelationReplyCode(user->ReadReply()), 0);
    int32_t key = 0;
    int32_t count = 0;
    user->IO().Get(key);
    user->IO().Get(count);
    EXPECT_GE(count, 1) << "the copy is found by full text";
  }

  // The composite: two of three parts, the hidden one in the protocol.
  std::vector<VComplicateDocument> parts;
  ASSERT_EQ(List(*user, 220, kMaster, parts), 0);
  ASSERT_EQ(parts.size(), 2u);
  for (const auto& part : parts) EXPECT_NE(int32_t{part.hSlaveDocument}, 44);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=220 AND VURL='D44' AND hUser=101"), 1);
  EXPECT_EQ(Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=41") & 1, 1);

  // Links, both ways.
  VLinkedDocument link;
  link.hFirstDocument = kMaster;
  link.hSecondDocument = 42;
  VFixedText::Set(link.comment, "see O'Neil");
  user->SendCode(223);
  user->IO().Put(&link, sizeof link);
  ASSERT_EQ(RelationReplyCode(user->ReadReply()), 0);
  std::vector<VLinkedDocument> links;
  ASSERT_EQ(List(*user, 222, kMaster, links), 0);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(int32_t{links[0].hFirstDocument}, 42);
  EXPECT_EQ(int32_t{links[0].hSecondDocument}, kMaster);
  EXPECT_EQ(VFixedText::Get(links[0].comment), "see O'Neil");
  ASSERT_EQ(List(*user, 229, 42, links), 0);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(int32_t{links[0].hFirstDocument}, 42);
  EXPECT_EQ(int32_t{links[0].hSecondDocument}, kMaster);

  // A property set and read back.
  user->SendCode(232);
  user->IO().Put(kMaster);
  user->IO().Put(int32_t{0});
  PutRelationText(*user, "Description");
  PutRelationText(*user, "All chapters, O'Neil's too");
  ASSERT_EQ(RelationReplyCode(user->ReadReply()), 0);
  user->SendCode(233);
  user->IO().Put(kMaster);
  user->IO().Put(int32_t{0});
  PutRelationText(*user, "Description");
  ASSERT_EQ(RelationReplyCode(user->ReadReply()), 0);
  EXPECT_EQ(GetRelationText(*user), "All chapters, O'Neil's too");

  // The outsider sees none of it, through any command.
  auto outsider = LoggedIn("Сидоров");
  EXPECT_EQ(List(*outsider, 220, kMaster, parts), ERR_ACCESS_DENIED);
  EXPECT_EQ(List(*outsider, 222, kMaster, links), ERR_ACCESS_DENIED);
  EXPECT_EQ(List(*outsider, 229, 42, links), ERR_ACCESS_DENIED);
  EXPECT_EQ(Cards(*outsider, {kTemplate, kMaster, 42, 43, 44, copy}), std::vector<int32_t>{});
  EXPECT_EQ(Cards(*user, {kTemplate, kMaster, 44, copy}), (std::vector<int32_t>{kTemplate, kMaster, copy}));
  for (int32_t code : {216, 233}) {
    outsider->SendCode(code);
    outsider->IO().Put(kMaster);
    outsider->IO().Put(int32_t{0});
    if (code == 233) PutRelationText(*outsider, "Description");
    EXPECT_EQ(RelationReplyCode(outsider->ReadReply()), ERR_ACCESS_DENIED) << code;
  }
  outsider->SendCode(239);
  PutRelationKey(*outsider, "D" + c + "-V1");
  EXPECT_EQ(RelationReplyCode(outsider->ReadReply()), ERR_ACCESS_DENIED);
  EXPECT_EQ(FromTemplate(*outsider, "D40", "Stolen"), -ERR_ACCESS_DENIED);
  EXPECT_TRUE(outsider->Ping().Ok());
  outsider.reset();
  admin.reset();

  // Killed while it copies the template: whatever it had done is whole or gone.
  const long documents = Scalar("SELECT COUNT(*) FROM DocumentInfo");
  SendFromTemplate(*user, "D40", "Interrupted");
  ASSERT_TRUE(
      WaitFor([&] { return Leftovers() > 0 || Scalar("SELECT COUNT(*) FROM DocumentInfo") > documents; }, 60000));
  server.Signal(SIGKILL);
  server.WaitForExit();
  user.reset();
  StartServer();
  ExpectNothingHalfMade("after the restart");
  EXPECT_EQ(Leftovers(), 0) << "the temporary file went at the start";
  const long interrupted = Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE DocumentName='Interrupted'");
  EXPECT_LE(interrupted, 1);
  user = LoggedIn("Петров");
  if (interrupted == 1) {
    const long d = Scalar("SELECT hDocument FROM DocumentInfo WHERE DocumentName='Interrupted'");
    DocumentFileClient files(user->IO());
    std::string back;
    ASSERT_TRUE(files.Download(static_cast<int32_t>(d), 0, back).Ok());
    EXPECT_TRUE(back == word) << "a document that was made is whole";
  }
  const int32_t again = FromTemplate(*user, "D40", "After restart");
  ASSERT_GT(again, 0) << "error " << -again;
  ExpectNothingHalfMade("after another copy");
  user.reset();
  StopServer();
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentRelationsProgram, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
