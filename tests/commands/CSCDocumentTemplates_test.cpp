// Documents created from a template through the command dispatch on both
// databases: the template's file (its current version, or the one its key
// names) copied byte for byte into a new read-only stored file as version 1
// of a new card; a template without a version; a dated folder; refusals
// before anything is written; and a disk that fails mid-copy, a database
// that refuses the rows or fails in the duplicate-name rule, each leaving
// neither rows nor a file behind while the session goes on.
#include "commands/CSCDocumentTemplates.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Crc32.h"
#include "base/VRegKey.h"
#include "commands/DocumentCommandFixture.h"
#include "platform/FileUtils.h"
#include "platform/VFileStream.h"
#include "session/VProcessObjects.h"
#include "store/VFileAllocator.h"
#include "store/VStoragePaths.h"
#include "support/TempDir.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentInfo.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kTemplate = 30;
constexpr int32_t kEmptyTemplate = 31;
constexpr int32_t kDatedFolder = 700;

std::string TemplatePattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return s;
}

class DocumentTemplates : public DocumentCommandFixture {
 protected:
  void SetUp() override {
    DocumentCommandFixture::SetUp();
    if (IsSkipped()) return;
    storage = h->dir.File("DOCBASE/");
    fs::create_directories(storage);
    h->host.objects.GetStoragePaths().SetFolders(h->dir.Path() + "/", storage);
    ASSERT_TRUE(h->host.objects.GetFileAllocator().SetMainPath(storage));
    AddDocument(kTemplate, "Шаблон сметы", "smeta.xls", 55);
    h->Exec("UPDATE SubVersion SET SubVersionFile='tpl1.xls', SubVersionFileSize=1000 WHERE hDocument=30");
    h->Exec(
        "INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,SubVersionFileSize,RealFileName,hKeeper) "
        "VALUES (30,2,'tpl2.xls'," +
        std::to_string(second.size()) + ",'smeta2.xls',0)");
    h->Exec("UPDATE DocumentInfo SET hCurrentSubVersion=2 WHERE hDocument=30");
    TempDir::WriteFile(storage + "tpl1.xls", first);
    TempDir::WriteFile(storage + "tpl2.xls", second);
    AddDocument(kEmptyTemplate, "Пустой бланк", "", 55);
    h->Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder) VALUES (700,'Входящие',256,2)");
    h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (2,700,0)");
    Forget();
    LoginAs(kEditor);
  }
  void TearDown() override {
    VFileStream::SetWriteFault(nullptr);
    if (h) VRegKey(std::string(kServerRegistryRoot) + "General").SetDWORD("Enable Add Duplicate", 1);
  }

  static VDocumentInfo Card(const std::string& name, int32_t folder = 2) {
    VDocumentInfo card;
    card.hDocument = VDocumentHandle(777);
    card.DocumentName = name;
    card.hParentFolder = VFolderHandle(folder);
    card.Created.year = 2024;
    card.Created.month = 3;
    card.Created.day = 5;
    card.Created.hour = 9;
    card.Category = 3;
    card.Type = 0x2 | 0x4000 | 0x4 | 0x10 | 0x2000;
    return card;
  }
  static std::vector<unsigned char> Request(const std::string& key, const VDocumentInfo& card) {
    std::vector<unsigned char> bytes = Key(key);
    VByteBuffer buffer;
    card.WriteTo(buffer);
    const std::vector<unsigned char> image =
        RequestBytes().Int(buffer.GetLength()).Bytes(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
    bytes.insert(bytes.end(), image.begin(), image.end());
    return bytes;
  }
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
  // Every file below the storage root but the templates'.
  std::vector<std::string> NewFiles() {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(storage)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (name != "tpl1.xls" && name != "tpl2.xls") out.push_back(entry.path().string());
    }
    return out;
  }
  std::string StoredFileOf(int32_t document) {
    const std::string d = std::to_string(document);
    EXPECT_EQ(Count("SubVersion WHERE hDocument=" + d), 1);
    const std::vector<std::string> files = NewFiles();
    std::string content;
    for (const std::string& file : files) {
      if (file.find("Budget") != std::string::npos) {
        EXPECT_TRUE(ReadWholeFile(file.c_str(), content));
      }
    }
    return content;
  }
  bool Logged(int32_t type, uint32_t number) {
    for (const auto& record : h->Logged())
      if (record.type == type && record.number == number) return true;
    return false;
  }

  std::string storage;
  const std::string first = TemplatePattern(1000, 1);
  const std::string second = TemplatePattern(700 * 1024 + 3, 2);  // more than one piece of the copy
};

TEST_P(DocumentTemplates, TheCurrentVersionIsCopiedAsVersionOneOfANewCard) {
  const long documents = Count("DocumentInfo");
  ASSERT_EQ(Run(231, Request("D30", Card("Budget"))), 0);
  const VDocumentInfo back = Returned();
  const int32_t created = back.hDocument.GetValue();
  const std::string d = std::to_string(created);
  EXPECT_NE(created, 777) << "a handle of the card is ignored";
  EXPECT_EQ(back.DocumentName, "Budget");
  EXPECT_EQ(back.FileExtension, ".xls") << "the template's extension";
  EXPECT_EQ(back.hParentFolder.GetValue(), 2);
  EXPECT_EQ(back.hSubVersion, 1);
  EXPECT_EQ(Count("DocumentInfo"), documents + 1);
  EXPECT_EQ(TypeOf(created), 0x4) << "only the client's bits, neither signed nor resolved nor a task";
  EXPECT_EQ(Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + d), 1);
  EXPECT_EQ(Count("DocStruct WHERE hFolder=2 AND AsLink=0 AND hDocument=" + d), 1);
  EXPECT_EQ(Count("SubVersion WHERE hSubVersion=1 AND Edition=1 AND Indexing=0 AND hKeeper=0 AND hCreator=101 AND "
                  "SubVersionFileSize=" +
                  std::to_string(second.size()) + " AND hDocument=" + d),
            1);
  EXPECT_EQ(Scalar("SELECT FileCRC FROM SubVersion WHERE hDocument=" + d),
            static_cast<int32_t>(Crc32Update(second.data(), static_cast<int32_t>(second.size()), 0)));
  EXPECT_EQ(Count("SubVersion WHERE SubVersionFile LIKE '%Budget.1.xls' AND hDocument=" + d), 1)
      << "allocated from the card's name and the template's extension";
  EXPECT_EQ(StoredFileOf(created), second) << "byte for byte";
  const std::vector<std::string> files = NewFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::owner_write, fs::perms::none) << "read-only";
  EXPECT_EQ(Count("UserActivityProtocol WHERE OperationID=231 AND hUser=101 AND VURL='P2-D" + d +
                  "' AND MsgText='Создание документа из шаблона: ''Шаблон сметы'''"),
            1);
  EXPECT_TRUE(Logged(3, 427));
  EXPECT_TRUE(Logged(3, 428));
  EXPECT_EQ(Count("SubVersion WHERE hDocument=30"), 2) << "the template is not changed";
}

TEST_P(DocumentTemplates, AVersionTheKeyNamesAnEmptyTemplateAndADatedFolder) {
  ASSERT_EQ(Run(231, Request("D30-V1", Card("Budget"))), 0);
  EXPECT_EQ(StoredFileOf(Returned().hDocument.GetValue()), first);

  ASSERT_EQ(Run(231, Request("D31", Card("Бланк"))), 0);
  const VDocumentInfo empty = Returned();
  const std::string e = std::to_string(empty.hDocument.GetValue());
  EXPECT_EQ(Count("SubVersion WHERE hDocument=" + e), 0);
  EXPECT_EQ(Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + e), 0);
  EXPECT_EQ(NewFiles().size(), 1u) << "no file for a template without one";

  ASSERT_EQ(Run(231, Request("D30", Card("Смета", kDatedFolder))), 0);
  const VDocumentInfo dated = Returned();
  const std::string d = std::to_string(dated.hDocument.GetValue());
  EXPECT_NE(dated.hParentFolder.GetValue(), kDatedFolder) << "filed in the day's subfolder";
  EXPECT_EQ(Count("DocStruct WHERE AsLink=0 AND hFolder=" + std::to_string(dated.hParentFolder.GetValue()) +
                  " AND hDocument=" + d),
            1);
  EXPECT_EQ(Count("UserActivityProtocol WHERE OperationID=231 AND VURL='P700-D" + d + "'"), 1)
      << "the protocol names the folder asked for";
}

TEST_P(DocumentTemplates, RefusalsWriteNothing) {
  VRegKey general(std::string(kServerRegistryRoot) + "General");
  ASSERT_EQ(Run(231, Request("D30", Card("Смета"))), 0);
  const long documents = Count("DocumentInfo");
  const long versions = Count("SubVersion");
  const size_t files = NewFiles().size();
  struct Case {
    const char* what;
    int32_t user;
    std::string key;
    VDocumentInfo card;
    int32_t code;
    bool duplicatesRefused = false;
  } cases[] = {
      {"an empty key", kEditor, "", Card("Новый"), 1100},
      {"a key that names no document", kEditor, "P2", Card("Новый"), 420},
      {"no such template", kEditor, "D99", Card("Новый"), 402},
      {"the template is hidden", kEditor, "D30", Card("Новый"), 600},
      {"no create right in the folder", kPlainUser, "D30", Card("Новый"), 600},
      {"a bad name", kEditor, "D30", Card("a/b"), 419},
      {"a byte without a character", kEditor, "D30", Card("a\x98" "b"), 419},
      {"no such folder", kEditor, "D30", Card("Новый", 987654), 305},
      {"a duplicate name", kEditor, "D30", Card("Смета"), 431, true},
  };
  for (const Case& c : cases) {
    general.SetDWORD("Enable Add Duplicate", c.duplicatesRefused ? 0 : 1);
    if (c.code == 600 && c.user == kEditor) Hide(kTemplate);
    LoginAs(c.user);
    EXPECT_EQ(Run(231, Request(c.key, c.card)), c.code) << c.what;
    h->Exec("UPDATE DocumentInfo SET hSecurity=0 WHERE hDocument=30");
    Forget();
    EXPECT_EQ(Count("DocumentInfo"), documents) << c.what;
    EXPECT_EQ(Count("SubVersion"), versions) << c.what;
    EXPECT_EQ(NewFiles().size(), files) << c.what;
  }
}

TEST_P(DocumentTemplates, FailuresLeaveNeitherRowsNorAFile) {
  const long documents = Count("DocumentInfo");
  const long protocol = Count("UserActivityProtocol");
  const long folders = Count("FolderInfo");
  auto nothingLeft = [&](const char* what) {
    EXPECT_EQ(Count("DocumentInfo"), documents) << what;
    EXPECT_EQ(Count("FolderInfo"), folders) << what << ": no dated subfolder stays";
    EXPECT_EQ(Count("DocStruct WHERE hDocument NOT IN (SELECT hDocument FROM DocumentInfo)"), 0) << what;
    EXPECT_EQ(Count("SubVersion WHERE hDocument NOT IN (30,31)"), 0) << what;
    EXPECT_EQ(Count("UserActivityProtocol"), protocol) << what;
    EXPECT_TRUE(NewFiles().empty()) << what;
    h->Run(0);
    EXPECT_EQ(h->Reply().Int(), 1) << what << ": the session goes on";
  };

  // The disk fills in the middle of the copy.
  VFileStream::SetWriteFault([](const std::string&, uint64_t offset, size_t) { return offset > 0 ? ENOSPC : 0; });
  EXPECT_EQ(Run(231, Request("D30", Card("Budget", kDatedFolder))), 102);
  EXPECT_TRUE(Logged(3, 102));
  VFileStream::SetWriteFault(nullptr);
  nothingLeft("disk full");

  // The database refuses the version row after the card's.
  if (GetParam().file) {
    h->Exec("CREATE TRIGGER NoVersions BEFORE INSERT ON SubVersion BEGIN SELECT RAISE(ABORT, 'refused'); END");
  } else {
    h->Exec(
        "CREATE FUNCTION NoVersions() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
        "LANGUAGE plpgsql");
    h->Exec("CREATE TRIGGER NoVersions BEFORE INSERT ON SubVersion FOR EACH ROW EXECUTE FUNCTION NoVersions()");
  }
  EXPECT_EQ(Run(231, Request("D30", Card("Budget", kDatedFolder))), 1);
  h->Exec(GetParam().file ? "DROP TRIGGER NoVersions" : "DROP TRIGGER NoVersions ON SubVersion");
  nothingLeft("rows refused");

  // The duplicate-name rule cannot read the cards.
  VRegKey(std::string(kServerRegistryRoot) + "General").SetDWORD("Enable Add Duplicate", 0);
  h->Exec("ALTER TABLE DocumentInfo RENAME TO Unreadable");
  EXPECT_EQ(Run(231, Request("D30", Card("Budget"))), 1);
  h->Exec("ALTER TABLE Unreadable RENAME TO DocumentInfo");
  EXPECT_FALSE(h->Stopped());
  nothingLeft("duplicate rule failed");

  ASSERT_EQ(Run(231, Request("D30", Card("Budget"))), 0) << "all is well again";
  EXPECT_EQ(StoredFileOf(Returned().hDocument.GetValue()), second);
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentTemplates, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
