// Document file upload (212) and download (203) through the command dispatch
// on both databases: files of 0 bytes, one block and many blocks go up and
// come back byte for byte with their CRC; new versions, replaced files and
// identical uploads; refusals before anything is written; a connection that
// drops and a disk that fills mid-upload leave nothing half-stored and the
// earlier version whole; a stored file that is not the one its row
// describes is refused before its first byte while its stored CRC stays.
#include "commands/CSCDocumentFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Crc32.h"
#include "base/VServerInfo.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "net/VIOException.h"
#include "platform/FileUtils.h"
#include "platform/VFileStream.h"
#include "session/VProcessObjects.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentRecords.h"
#include "store/VFileAllocator.h"
#include "store/VStoragePaths.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kAdmin = 5;
constexpr int32_t kOther = 100;
constexpr uint32_t kSendBlock = 4096;

class Bytes {
 public:
  Bytes& Int(int32_t value) {
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    m_bytes.insert(m_bytes.end(), p, p + sizeof value);
    return *this;
  }
  Bytes& Raw(const std::string& data) {
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    return *this;
  }
  operator const std::vector<unsigned char>&() const { return m_bytes; }  // NOLINT

 private:
  std::vector<unsigned char> m_bytes;
};

struct Upload {
  int32_t document = 0;
  std::string name = "report.txt";
  std::string data;
  uint32_t blockSize = 1024;
  int32_t mode = 0;
  std::string comment = "правка";
  int64_t announced = -1;  // the size in the request; -1: the data's
};

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return s;
}

uint32_t Crc(const std::string& data) {
  return Crc32Update(data.data(), static_cast<int32_t>(data.size()), 0);
}

class DocumentFileCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    storage = h->dir.File("DOCBASE/");
    fs::create_directories(storage);
    h->host.objects.GetStoragePaths().SetFolders(h->dir.Path() + "/", storage);
    ASSERT_TRUE(h->host.objects.GetFileAllocator().SetMainPath(storage));
    h->host.settings.SetFileTransferLimits(kSendBlock, 1 << 20, 64 << 20);
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
         std::to_string(kOther) + ",'Иванов','',0,0,0)");
    LoginAs(kAdmin);
  }
  void TearDown() override { VFileStream::SetWriteFault(nullptr); }

  void LoginAs(int32_t user) { h->login.SetLogin(user, 1, 300, 0, "", "", "WS"); }
  void Exec(const std::string& sql) {
    VDBStatement statement(h->host.objects.GetDatabase().GetConnection());
    statement.ExecDirect(sql.c_str());
  }
  long Scalar(const std::string& sql) { return h->Scalar(sql); }
  long Version(int32_t document, const std::string& column, int32_t version) {
    return Scalar("SELECT " + column + " FROM SubVersion WHERE hDocument=" + std::to_string(document) +
                  " AND hSubVersion=" + std::to_string(version));
  }
  // A version's texts and dates as the database gives them back.
  std::string VersionText(int32_t document, const char* column, int32_t version) {
    VDBStatement st(h->host.objects.GetDatabase().GetConnection());
    st.Prepare((std::string("SELECT ") + column + " FROM SubVersion WHERE hDocument=" + std::to_string(document) +
                " AND hSubVersion=" + std::to_string(version))
                   .c_str());
    char text[300] = {};
    st.BindCol(1, SQL_C_CHAR, text, sizeof text);
    st.Execute();
    EXPECT_EQ(st.Fetch(), 0) << column;
    return text;
  }
  TIMESTAMP_STRUCT VersionDate(int32_t document, const char* column, int32_t version) {
    VDBStatement st(h->host.objects.GetDatabase().GetConnection());
    st.Prepare((std::string("SELECT ") + column + " FROM SubVersion WHERE hDocument=" + std::to_string(document) +
                " AND hSubVersion=" + std::to_string(version))
                   .c_str());
    TIMESTAMP_STRUCT at{};
    st.BindCol(1, SQL_C_TYPE_TIMESTAMP, &at, sizeof at);
    st.Execute();
    EXPECT_EQ(st.Fetch(), 0) << column;
    return at;
  }
  long Current(int32_t document) {
    return Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + std::to_string(document));
  }

  // A card without a version, filed as a client files one.
  int32_t NewDocument() {
    VDocumentInfo card;
    card.hParentFolder = VFolderHandle(2);
    card.DocumentName = "Отчёт";
    card.Created.year = 2024;
    card.Created.month = 1;
    card.Created.day = 31;
    card.Category = 3;  // no registration number
    const int32_t document = h->AddDocument(card);
    if (document == 0) {
      auto reply = h->Reply();
      reply.Int();
      ADD_FAILURE() << "the add-document command refused the card: " << reply.Int();
    }
    return document;
  }
  // The current version checked out to `user`, as the check-out command leaves it.
  void CheckOut(int32_t document, int32_t user = kAdmin) {
    Exec("UPDATE SubVersion SET hKeeper=" + std::to_string(user) + " WHERE hDocument=" + std::to_string(document) +
         " AND hSubVersion=" + std::to_string(Current(document)));
    Forget(document);
  }
  // Rows changed by hand: the cached records go.
  void Forget(int32_t document) {
    h->host.objects.GetDocumentRecords().Cache().InvalidateDocument(VDocumentHandle(document));
  }

  static std::vector<unsigned char> Request(const Upload& u, size_t sendBytes) {
    std::vector<unsigned char> r(CSCDocumentFiles::kRequestSize, 0);
    const std::string key = "D" + std::to_string(u.document);
    std::memcpy(r.data(), key.data(), key.size());
    std::memcpy(r.data() + 64, u.name.data(), std::min<size_t>(u.name.size(), 254));
    std::memcpy(r.data() + 323, u.comment.data(), u.comment.size());
    const int16_t date[6] = {2024, 1, 31, 10, 20, 30};
    std::memcpy(r.data() + 578, date, sizeof date);
    const uint32_t size = u.announced < 0 ? static_cast<uint32_t>(u.data.size()) : static_cast<uint32_t>(u.announced);
    std::memcpy(r.data() + 594, &size, 4);
    std::memcpy(r.data() + 598, &u.blockSize, 4);
    std::memcpy(r.data() + 602, &u.mode, 4);
    r.insert(r.end(), u.data.begin(), u.data.begin() + static_cast<long>(std::min(sendBytes, u.data.size())));
    return r;
  }

  // Uploads; the reply's error code (0 when every status was 1), with the
  // statuses counted.
  int32_t Send(const Upload& u, int* statuses = nullptr) {
    h->Run(212, Request(u, u.data.size()));
    auto reply = h->Reply();
    int count = 0;
    while (!reply.AtEnd()) {
      const int32_t status = reply.Int();
      if (status != 1) {
        lastError = reply.Int();
        lastText = reply.String();
        if (statuses) *statuses = count;
        return lastError;
      }
      ++count;
    }
    if (statuses) *statuses = count;
    return 0;
  }

  struct Download {
    int32_t error = 0;
    std::string data;
    uint32_t size = 0;
    uint32_t blockSize = 0;
  };
  // Downloads, confirming every block with 1.
  Download Get(int32_t document, int32_t version) {
    Bytes request;
    request.Int(document).Int(version);
    for (int i = 0; i < 4096; ++i) request.Int(1);
    h->Run(203, request);
    auto reply = h->Reply();
    Download d;
    if (reply.Int() != 1) {
      d.error = reply.Int();
      return d;
    }
    d.size = static_cast<uint32_t>(reply.Int());
    d.blockSize = static_cast<uint32_t>(reply.Int());
    const auto& bytes = reply.Bytes();
    const size_t start = 12;
    d.data.assign(bytes.begin() + start, bytes.begin() + static_cast<long>(start + d.size));
    int32_t status = 0;
    std::memcpy(&status, bytes.data() + start + d.size, 4);
    if (status != 1) std::memcpy(&d.error, bytes.data() + start + d.size + 4, 4);
    if (status == 1) {
      EXPECT_EQ(bytes.size(), start + d.size + 4);
    }
    return d;
  }

  // The files below the main folder, temporary ones included.
  std::vector<std::string> StoredFiles() {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(storage))
      if (e.is_regular_file()) files.push_back(e.path().string());
    return files;
  }
  std::string StoredPath(int32_t document, int32_t version) {
    VDBStatement st(h->host.objects.GetDatabase().GetConnection());
    st.Prepare(("SELECT SubVersionFile FROM SubVersion WHERE hDocument=" + std::to_string(document) +
                " AND hSubVersion=" + std::to_string(version))
                   .c_str());
    char text[300] = {};
    st.BindCol(1, SQL_C_CHAR, text, sizeof text);
    st.Execute();
    st.Fetch();
    std::string path = storage + text;
    for (char& c : path)
      if (c == '\\') c = '/';
    return path;
  }

  std::unique_ptr<CommandHarness> h;
  std::string storage;
  int32_t lastError = 0;
  std::string lastText;
};

TEST_P(DocumentFileCommands, FilesOfNoneOneAndManyBlocksComeBackByteForByteWithTheirCrc) {
  struct Case {
    size_t size;
    uint32_t blockSize;
    int statuses;  // go-ahead, one per block, end
  } cases[] = {{0, 1024, 2}, {1024, 1024, 3}, {100000, 1024, 2 + 98}, {kSendBlock * 3, 4096, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const int32_t document = NewDocument();
    Upload u;
    u.document = document;
    u.data = Pattern(c.size, static_cast<unsigned>(c.size));
    u.blockSize = c.blockSize;
    int statuses = 0;
    ASSERT_EQ(Send(u, &statuses), 0) << lastText;
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(Current(document), 1);
    EXPECT_EQ(Version(document, "hParentVersion", 1), 0);
    EXPECT_EQ(Version(document, "hKeeper", 1), 0);
    EXPECT_EQ(Version(document, "Edition", 1), 1);
    EXPECT_EQ(Version(document, "Indexing", 1), 0);
    EXPECT_EQ(Version(document, "SubVersionFileSize", 1), static_cast<long>(c.size));
    EXPECT_EQ(static_cast<uint32_t>(Version(document, "FileCRC", 1)), Crc(u.data));
    // Made by the uploader at the file's date (as the client sent it), named
    // as the document, on the main folder.
    EXPECT_EQ(Version(document, "hCreator", 1), kAdmin);
    for (const char* column : {"Created", "Modified"}) {
      const TIMESTAMP_STRUCT at = VersionDate(document, column, 1);
      EXPECT_EQ(std::vector<int>({at.year, at.month, at.day, at.hour, at.minute, at.second}),
                std::vector<int>({2024, 1, 31, 10, 20, 30}))
          << column;
    }
    EXPECT_EQ(VersionText(document, "SubVersionName", 1), "Отчёт");
    EXPECT_EQ(VersionText(document, "FileVolumePath", 1), "");
    const std::string path = StoredPath(document, 1);
    EXPECT_EQ(TempDir::ReadFile(path), u.data);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none) << "stored read-only";

    const Download d = Get(document, 0);
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.blockSize, kSendBlock);
    EXPECT_EQ(d.data, u.data);
  }
  // Every upload woke the indexing thread; no temporary file is left.
  EXPECT_TRUE(h->host.objects.GetIndexatorWakeEvent().Wait(0));
  for (const auto& f : StoredFiles()) EXPECT_FALSE(f.ends_with(CSCDocumentFiles::kPendingSuffix)) << f;
}

TEST_P(DocumentFileCommands, NewVersionsReplacementsAndIdenticalUploads) {
  const int32_t document = NewDocument();
  Upload first{document, "C:\\work\\report.txt", Pattern(5000, 1)};
  ASSERT_EQ(Send(first), 0) << lastText;
  // A later upload needs the document checked out to the uploader.
  Upload second{document, "report.txt", Pattern(7000, 2)};
  EXPECT_EQ(Send(second), ERR_NOT_CHECKED_OUT);
  CheckOut(document, kOther);
  EXPECT_EQ(Send(second), ERR_CHECKED_OUT_BY_OTHER);
  CheckOut(document);
  ASSERT_EQ(Send(second), 0) << lastText;
  EXPECT_EQ(Current(document), 2);
  EXPECT_EQ(Version(document, "hParentVersion", 2), 1);
  EXPECT_EQ(Version(document, "hKeeper", 2), kAdmin) << "the check-out moves to the new version";
  EXPECT_EQ(Version(document, "hKeeper", 1), 0);
  EXPECT_EQ(Version(document, "Edition", 2), 2);
  EXPECT_EQ(Get(document, 1).data, first.data);
  EXPECT_EQ(Get(document, 2).data, second.data);
  EXPECT_EQ(Get(document, 0).data, second.data);

  // The same bytes again add nothing and leave no file.
  const size_t files = StoredFiles().size();
  ASSERT_EQ(Send(second), 0);
  EXPECT_EQ(Current(document), 2);
  EXPECT_EQ(StoredFiles().size(), files);

  // Replace mode: the current version gets the new file; the old file is
  // retired, kept (and its name taken) until its keep time is over.
  const std::string old = StoredPath(document, 2);
  Upload third{document, "report.txt", Pattern(3000, 3)};
  third.mode = CSCDocumentFiles::MODE_REPLACE;
  ASSERT_EQ(Send(third), 0) << lastText;
  EXPECT_EQ(Current(document), 2);
  EXPECT_EQ(Version(document, "Edition", 2), 3);
  EXPECT_EQ(static_cast<uint32_t>(Version(document, "FileCRC", 2)), Crc(third.data));
  EXPECT_NE(StoredPath(document, 2), old);
  EXPECT_EQ(TempDir::ReadFile(old), second.data);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 1);
  EXPECT_EQ(Get(document, 2).data, third.data);
  EXPECT_EQ(Get(document, 1).data, first.data);

  // Copy mode: the new version starts as the current file; the sent bytes follow.
  Upload fourth{document, "report.txt", "tail"};
  fourth.mode = CSCDocumentFiles::MODE_COPY;
  ASSERT_EQ(Send(fourth), 0) << lastText;
  EXPECT_EQ(Current(document), 3);
  EXPECT_EQ(Get(document, 3).data, third.data + "tail");
  EXPECT_EQ(static_cast<uint32_t>(Version(document, "FileCRC", 3)), Crc(third.data + "tail"));
}

TEST_P(DocumentFileCommands, BadRequestsAreRefusedBeforeAnythingIsWritten) {
  const int32_t document = NewDocument();
  struct Case {
    const char* what;
    Upload upload;
    int32_t code;
  } cases[] = {
      {"block size 0", {document, "a.txt", "abc", 0}, ERR_BLOCK_SIZE},
      {"block over the limit", {document, "a.txt", "abc", (1u << 20) + 1}, ERR_BLOCK_SIZE},
      {"name of 231", {document, std::string(227, 'n') + ".txt", "abc"}, ERR_NAME_TOO_LONG},
      {"invalid name", {document, "a?b.txt", "abc"}, ERR_INVALID_DOCUMENT_NAME},
      {"no document", {0, "a.txt", "abc"}, ERR_BAD_DOCUMENT_URL},
      {"file over the limit", {document, "a.txt", "", 1024, 0, "", (64 << 20) + 1}, ERR_FILE_IO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int statuses = -1;
    EXPECT_EQ(Send(c.upload, &statuses), c.code) << lastText;
    EXPECT_EQ(statuses, 0) << "no go-ahead";
    EXPECT_FALSE(h->Stopped());
  }
  EXPECT_EQ(Current(document), 0);
  EXPECT_TRUE(StoredFiles().empty());

  // A name of exactly 230 characters is taken.
  Upload longest{document, std::string(226, 'n') + ".txt", "abc"};
  EXPECT_EQ(Send(longest), 0) << lastText;

  // A frozen document takes no file.
  const int32_t frozen = NewDocument();
  Exec("UPDATE DocumentInfo SET Type=2 WHERE hDocument=" + std::to_string(frozen));
  Forget(frozen);
  EXPECT_EQ(Send({frozen, "a.txt", "abc"}), ERR_DOCUMENT_FROZEN);
  // A stranger without rights is refused by the right check.
  LoginAs(kOther);
  const int32_t code = Send({document, "a.txt", "abc"});
  EXPECT_NE(code, 0);
}

TEST_P(DocumentFileCommands, AConnectionClosedMidUploadLeavesNothingHalfStored) {
  const int32_t document = NewDocument();
  Upload first{document, "report.txt", Pattern(3000, 1)};
  ASSERT_EQ(Send(first), 0);
  CheckOut(document);
  const auto before = StoredFiles();

  Upload second{document, "report.txt", Pattern(10000, 2)};
  EXPECT_THROW(h->Run(212, Request(second, 4500)), VIOException);
  EXPECT_EQ(Current(document), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=" + std::to_string(document)), 1);
  EXPECT_EQ(StoredFiles(), before) << "the partial file and the reserved name are gone";
  EXPECT_EQ(Get(document, 0).data, first.data);
}

TEST_P(DocumentFileCommands, AFullVolumeRefusesBeforeWritingAndADiskThatFillsLosesNothing) {
  const int32_t document = NewDocument();
  Upload first{document, "report.txt", Pattern(3000, 1)};
  ASSERT_EQ(Send(first), 0);
  CheckOut(document);
  const auto before = StoredFiles();

  // The volume has less room than the file: refused, no go-ahead.
  h->host.objects.GetFileAllocator().SetFreeSpace([](const std::string&, uint64_t& free) {
    free = 5000;
    return true;
  });
  Upload second{document, "report.txt", Pattern(10000, 2)};
  int statuses = -1;
  EXPECT_EQ(Send(second, &statuses), 2);
  EXPECT_EQ(statuses, 0);
  EXPECT_EQ(StoredFiles(), before);
  h->host.objects.GetFileAllocator().SetFreeSpace(
      [](const std::string& root, uint64_t& free) { return QueryFreeDiskSpace(root.c_str(), free); });

  // The disk fills after 4096 bytes: the error comes in place of the
  // failing block's status; the session goes on.
  VFileStream::SetWriteFault(
      [](const std::string&, uint64_t offset, size_t length) { return offset + length > 4096 ? ENOSPC : 0; });
  ASSERT_NE(h->host.objects.GetFileAllocator().GetMainPath(), "");
  EXPECT_EQ(Send(second, &statuses), ERR_FILE_IO);
  EXPECT_EQ(statuses, 1 + 4) << "go-ahead and four whole blocks";
  EXPECT_NE(lastText.find("нет места"), std::string::npos) << lastText;
  EXPECT_FALSE(h->Stopped());
  VFileStream::SetWriteFault(nullptr);
  EXPECT_EQ(Current(document), 1);
  EXPECT_EQ(StoredFiles(), before);
  EXPECT_EQ(Get(document, 0).data, first.data);
  // The same upload once the disk has room.
  ASSERT_EQ(Send(second), 0) << lastText;
  EXPECT_EQ(Get(document, 0).data, second.data);
}

// The move of a whole file to its name is noted in the database first: a
// database that cannot take the note (full, as a commit fault makes it)
// fails the upload with its code and leaves no file, no note and no row;
// the same upload works once it can, stored once, its note gone with its
// rows.
TEST_P(DocumentFileCommands, AnUploadWhoseMoveCannotBeNotedLeavesNothingAndWorksOnceItCan) {
  const int32_t document = NewDocument();
  const auto before = StoredFiles();
  Upload u{document, "report.txt", Pattern(6000, 3)};
  VDBTransaction::SetCommitFault([] { return true; });
  const int32_t refused = Send(u);
  VDBTransaction::SetCommitFault({});
  EXPECT_EQ(refused, ERR_DATABASE) << lastText;
  EXPECT_FALSE(h->Stopped());
  EXPECT_EQ(StoredFiles(), before) << "not even its temporary";
  EXPECT_EQ(Current(document), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UncommittedFile"), 0);
  ASSERT_EQ(Send(u), 0) << lastText;
  EXPECT_EQ(Get(document, 0).data, u.data);
  EXPECT_EQ(StoredFiles().size(), before.size() + 1) << "stored once";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UncommittedFile"), 0) << "dropped with the rows";
}

TEST_P(DocumentFileCommands, ANameTakenWhileTheFileIsWrittenIsNeverOverwritten) {
  const int32_t document = NewDocument();
  // Another writer takes the final name of the file being received.
  std::string taken;
  VFileStream::SetWriteFault([&taken](const std::string& path, uint64_t, size_t) {
    const std::string suffix = CSCDocumentFiles::kPendingSuffix;
    if (taken.empty() && path.size() > suffix.size() && path.ends_with(suffix)) {
      taken = path.substr(0, path.size() - suffix.size());
      TempDir::WriteFile(taken, "someone else's");
    }
    return 0;
  });
  Upload u{document, "report.txt", Pattern(5000, 6)};
  ASSERT_EQ(Send(u), 0) << lastText;
  VFileStream::SetWriteFault(nullptr);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(TempDir::ReadFile(taken), "someone else's");
  EXPECT_NE(StoredPath(document, 1), taken);
  EXPECT_EQ(TempDir::ReadFile(StoredPath(document, 1)), u.data);
  EXPECT_EQ(Get(document, 0).data, u.data);
  for (const auto& f : StoredFiles()) EXPECT_FALSE(f.ends_with(CSCDocumentFiles::kPendingSuffix)) << f;
}

// A stored file that is not the one its row describes (changed on the disk,
// or another document's file under its name) is refused before its first
// byte: the client gets the error reply alone, never bytes it would take
// for the document. Its creator is told; the stored length and CRC stay,
// so the file with the right bytes back downloads again.
TEST_P(DocumentFileCommands, AFileThatIsNotTheStoredOneIsRefusedBeforeItsFirstByte) {
  const struct {
    const char* what;
    std::string now;
  } cases[] = {
      {"same length, other bytes", Pattern(9000, 5)},
      {"longer", Pattern(9100, 5)},
      {"shorter", Pattern(100, 5)},
      {"empty", ""},
  };
  long notices = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t document = NewDocument();
    Upload u{document, "report.txt", Pattern(9000, 4)};
    ASSERT_EQ(Send(u), 0);
    const long storedCrc = Version(document, "FileCRC", 1);
    const std::string path = StoredPath(document, 1);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    TempDir::WriteFile(path, c.now);

    h->Run(203, Bytes().Int(document).Int(0).Int(1).Int(1).Int(1));
    auto reply = h->Reply();
    EXPECT_NE(reply.Int(), 1) << "no go-ahead";
    EXPECT_EQ(reply.Int(), ERR_FILE_IO);
    reply.String();
    EXPECT_TRUE(reply.AtEnd()) << "nothing follows the refusal";
    bool logged = false;
    for (const auto& r : h->Logged()) logged = logged || r.number == ERR_FILE_IO;
    EXPECT_TRUE(logged);
    EXPECT_EQ(Version(document, "FileCRC", 1), storedCrc) << "the stored CRC stays";
    EXPECT_EQ(Version(document, "SubVersionFileSize", 1), 9000);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OnlineMessage WHERE hAddressee=" + std::to_string(kAdmin)), ++notices);
    EXPECT_FALSE(h->Stopped());

    TempDir::WriteFile(path, u.data);
    EXPECT_EQ(Get(document, 0).data, u.data) << "the stored bytes back";
  }
  // A client that answers a block with 0 gets nothing more.
  const int32_t document = NewDocument();
  ASSERT_EQ(Send({document, "report.txt", Pattern(9000, 6)}), 0);
  h->Run(203, Bytes().Int(document).Int(0).Int(0));
  EXPECT_EQ(h->Reply().Bytes().size(), 12u + kSendBlock);
}

// A client's file name is stored as it will be read back: blanks at its
// ends go before it reaches the disk, and a byte the database cannot keep
// refuses it at once, so no accepted file is lost to its own name.
TEST_P(DocumentFileCommands, ClientFileNamesAreStoredAsTheyAreReadBackOrRefused) {
  const struct {
    const char* what;
    std::string sent;
    const char* stored;  // null: refused
  } cases[] = {
      {"blanks after the name", "scan.pdf   ", "scan.pdf"},
      {"blanks before the name", "  lead.txt", "lead.txt"},
      {"Cyrillic", "\xce\xf2\xf7\xb8\xf2.txt", "\xce\xf2\xf7\xb8\xf2.txt"},
      {"a blank inside the name", "a b.txt", "a b.txt"},
      {"a byte without a character", "a\x98.txt", nullptr},
      {"only blanks", "   ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t document = NewDocument();
    Upload u{document, c.sent, Pattern(2000, 4)};
    u.comment = "a|b";
    const int32_t code = Send(u);
    if (c.stored == nullptr) {
      EXPECT_EQ(code, ERR_INVALID_DOCUMENT_NAME);
      EXPECT_EQ(Current(document), 0);
      continue;
    }
    ASSERT_EQ(code, 0) << lastText;
    const std::string path = StoredPath(document, 1);
    EXPECT_EQ(fs::path(path).filename().string(), std::string(c.stored).insert(std::string(c.stored).rfind('.'), ".1"));
    EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(Get(document, 1).data, u.data);
    VDBStatement st(h->host.objects.GetDatabase().GetConnection());
    st.Prepare(("SELECT RealFileName, UserComment FROM SubVersion WHERE hDocument=" + std::to_string(document)).c_str());
    char name[300] = {};
    char comment[300] = {};
    st.BindCol(1, SQL_C_CHAR, name, sizeof name);
    st.BindCol(2, SQL_C_CHAR, comment, sizeof comment);
    st.Execute();
    ASSERT_EQ(st.Fetch(), 0);
    EXPECT_STREQ(name, c.stored);
    EXPECT_STREQ(comment, "a|b") << "texts are stored as typed";
  }
  for (const auto& file : StoredFiles()) EXPECT_FALSE(file.ends_with(CSCDocumentFiles::kPendingSuffix)) << file;
}

// A row's path is outside input (an administrator's SQL, a restored
// database): a version whose row names a file outside the archive's roots,
// in any spelling, is neither delivered (203) nor deleted (228); the file
// stays as it was.
TEST_P(DocumentFileCommands, StoredPathsOutsideTheArchiveAreNeitherDeliveredNorDeleted) {
  const std::string outside = h->dir.File("outside/");
  const std::string secret = "not the archive's";
  fs::create_directories(outside);
  std::string drive = "C:" + outside;
  for (char& c : drive)
    if (c == '/') c = '\\';
  const struct {
    std::string volume;
    std::string stored;
  } forms[] = {
      {outside, "secret.txt"},
      {outside.substr(0, outside.size() - 1), "secret.txt"},
      {drive, "secret.txt"},
      {"outside\\", "secret.txt"},
      {"outside/", "secret.txt"},
      {"DOCBASE\\..\\outside\\", "secret.txt"},
      {"DOCBASE/20240131/../../outside/", "secret.txt"},
      {"", outside + "secret.txt"},
      {"", "..\\outside\\secret.txt"},
      {"", "20240131\\..\\..\\outside\\secret.txt"},
      {"", "20240131/../../outside/secret.txt"},
      {"", "DKB\\..\\outside\\secret.txt"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.volume + " | " + form.stored);
    TempDir::WriteFile(outside + "secret.txt", secret);
    const int32_t document = NewDocument();
    ASSERT_EQ(Send({document, "report.txt", Pattern(3000, 1)}), 0) << lastText;
    CheckOut(document);
    ASSERT_EQ(Send({document, "report.txt", Pattern(3000, 2)}), 0) << lastText;
    ASSERT_EQ(Send({document, "report.txt", Pattern(3000, 3)}), 0) << lastText;
    {
      VDBStatement st(h->host.objects.GetDatabase().GetConnection());
      st.Prepare("UPDATE SubVersion SET FileVolumePath=?, SubVersionFile=? WHERE hDocument=? AND hSubVersion=2");
      st.BindText(1, form.volume);
      st.BindText(2, form.stored);
      st.BindLong(3, document);
      st.Execute();
    }
    Forget(document);
    const Download got = Get(document, 2);
    EXPECT_NE(got.error, 0);
    EXPECT_NE(got.data, secret);
    h->Run(228, Bytes().Int(document).Int(2));
    std::string content;
    EXPECT_TRUE(ReadWholeFile((outside + "secret.txt").c_str(), content));
    EXPECT_EQ(content, secret);
    EXPECT_EQ(Get(document, 3).data, Pattern(3000, 3)) << "the archive's own versions are untouched";
  }
}

// The disk fills at the commit of an upload: the command is refused with
// the database's error and nothing of it stays (no row, no current-version
// pointer, no file); the document's file still downloads. Freed, the same
// upload is stored once.
TEST_P(DocumentFileCommands, ACommitThatFailsStoresNothingAndTheSameUploadWorksOnceFreed) {
  struct FaultOff {
    ~FaultOff() { VDBTransaction::SetCommitFault({}); }
  } off;
  const int32_t document = NewDocument();
  Upload first{document, "report.txt", Pattern(3000, 1)};
  ASSERT_EQ(Send(first), 0);
  CheckOut(document);
  const auto before = StoredFiles();
  const struct {
    const char* what;
    int32_t mode;
  } cases[] = {{"new version", 0}, {"replacement", CSCDocumentFiles::MODE_REPLACE}};
  std::string current = first.data;
  unsigned seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Upload next{document, "report.txt", Pattern(5000, ++seed)};
    next.mode = c.mode;
    const long versions = Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=" + std::to_string(document));
    const long editions = Scalar("SELECT MAX(Edition) FROM SubVersion WHERE hDocument=" + std::to_string(document));
    const long protocol = Scalar("SELECT COUNT(*) FROM UserActivityProtocol");
    const long currentVersion = Current(document);
    const long retired = Scalar("SELECT COUNT(*) FROM RetiredFile");
    const auto files = StoredFiles();
    VDBTransaction::SetCommitFault([] { return true; });
    EXPECT_EQ(Send(next), 1) << lastText;
    VDBTransaction::SetCommitFault({});
    EXPECT_FALSE(h->Stopped());
    EXPECT_EQ(Current(document), currentVersion);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=" + std::to_string(document)), versions);
    EXPECT_EQ(Scalar("SELECT MAX(Edition) FROM SubVersion WHERE hDocument=" + std::to_string(document)), editions);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol"), protocol);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), retired) << "nothing retired by a change not kept";
    EXPECT_EQ(StoredFiles(), files);
    Forget(document);
    EXPECT_EQ(Get(document, 0).data, current);

    ASSERT_EQ(Send(next), 0) << lastText;
    current = next.data;
    EXPECT_EQ(Get(document, 0).data, current);
    EXPECT_EQ(Scalar("SELECT MAX(Edition) FROM SubVersion WHERE hDocument=" + std::to_string(document)), editions + 1);
  }
  // The replaced file stays on the disk, retired by the commit that freed it.
  EXPECT_EQ(StoredFiles().size(), before.size() + 2) << "one new version kept, one replaced file";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentFileCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
