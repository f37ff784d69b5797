// Document files through the real server program over TCP, as a client uses
// them: a 10 MiB file goes up and comes back with the same bytes and CRC and
// is indexed in the background; a server killed in the middle of the next
// upload keeps, after its restart, exactly the earlier version (no row names
// a missing or partial file); the upload then succeeds and both versions
// come back, the text one indexed in the background; files of odd sizes in
// blocks of odd sizes come back whole over plain and encrypted connections;
// three uploads make versions 1 <- 2 <- 3, the tree comes newest first,
// version 2 is deleted (its file leaves the disk, version 3 now hangs from
// 1), the deleted version cannot be made current, version 1 can, and a
// download then gives version 1's bytes.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Crc32.h"
#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "net/VIOException.h"
#include "platform/FileUtils.h"
#include "platform/VRegistryStore.h"
#include "store/VPendingFile.h"
#include "support/DocumentFileClient.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"
#include "wire/VCheckOutRequest.h"
#include "wire/VSubVersionNode.h"

namespace {

const std::string kListening = ServerProcess::Utf8("Менеджер соединений IP подключен.");
constexpr int32_t kDocument = 77;
constexpr int32_t kVersionedDocument = 78;

void Exec(VDB& db, const std::string& sql) {
  VDBStatement st(db.GetConnection());
  st.ExecDirect(sql.c_str());
}
long Scalar(VDB& db, const std::string& sql) {
  return ExecScalarInt(db, sql.c_str());
}

std::string Text(size_t size, const std::string& word) {
  std::string s;
  s.reserve(size);
  while (s.size() < size) s += word + " supplier delivers the goods\n";
  s.resize(size);
  return s;
}

// The version commands' requests, for document `document`.
void Key(WireClient& client, int32_t document) {
  VURL key;
  key.SetDocument(VDocumentHandle(document), 0);
  client.IO().Put(key.RawBytes(), 64);
}
// Checked out already or not: afterwards it is checked out to the caller.
void CheckOut(WireClient& client, int32_t document) {
  VCheckOutRequest request;
  request.Key.SetDocument(VDocumentHandle(document), 0);
  client.SendCode(210);
  client.IO().Put(&request, sizeof request);
  client.ReadReply();
}
int32_t Change(WireClient& client, int32_t document, int32_t code, int32_t version) {
  client.SendCode(code);
  client.IO().Put(document);
  client.IO().Put(version);
  const auto reply = client.ReadReply();
  return reply.Ok() ? 0 : reply.code;
}
// Command 224: (parent, version) of each node, in the order sent.
std::vector<std::pair<int32_t, int32_t>> Tree(WireClient& client, int32_t document) {
  client.SendCode(224);
  client.IO().Put(document);
  std::vector<std::pair<int32_t, int32_t>> tree;
  if (!client.ReadReply().Ok()) return tree;
  int32_t count = 0;
  client.IO().Get(count);
  for (int32_t i = 0; i < count; ++i) {
    VSubVersionNode node;
    client.IO().Get(&node, sizeof node);
    tree.emplace_back(node.hParentVersion, node.hSubVersion);
  }
  return tree;
}

class DocumentFilesProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    VRegistryStore::Instance().SetPath(settings.File("test.reg"));
    port = ServerProcess::FreeTcpPort();
    server.SetDWORD("IP", "Port number", port);
    server.SetDWORD("IP", "Connection timeout", 0);
    server.SetDWORD("General", "Background sleep", 100);
  }
  void TearDown() override {
    db.Done();
    VRegistryStore::Instance().SetPath("");
  }
  // Starts the program and waits for its port.
  void StartServer() {
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForOutput(kListening)) << server.Output();
  }
  // A first start makes the archive; a document's card is put in by hand
  // (in the root folder when `placed`); then the program starts again.
  void StartWithDocument(int32_t document, const std::string& name, const std::string& file, bool placed) {
    StartServer();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
    ASSERT_TRUE(db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10));
    Exec(db,
         "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
         "hParentFolder, hSecurity) VALUES (" +
             std::to_string(document) + ", 0, '" + name + "', '" + file + "', 0, 0, 0)");
    if (placed)
      Exec(db, "INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (0," + std::to_string(document) + ",0)");
    StartServer();
  }
  std::unique_ptr<WireClient> LoggedIn() {
    auto client = WireClient::ConnectTcp(port);
    EXPECT_TRUE(client->Login("Администратор", "").Ok());
    return client;
  }
  // How many stored files (text companions aside) hold exactly `data`.
  int StoredCopies(const std::string& data) {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(server.File("DOCBASE"))) {
      const std::string path = e.path().string();
      if (!e.is_regular_file() || path.ends_with(".ft.txt")) continue;
      std::string content;
      n += ReadWholeFile(path.c_str(), content) && content == data;
    }
    return n;
  }
  long Versions() { return Scalar(db, "SELECT COUNT(*) FROM SubVersion WHERE hDocument=" + std::to_string(kDocument)); }

  TempDir settings;
  ServerProcess server;
  uint16_t port = 0;
  VDB db;
};

TEST_F(DocumentFilesProgram, TenMebibytesUpAndDownAndAKilledUploadLeavesTheEarlierVersion) {
  ASSERT_NO_FATAL_FAILURE(StartWithDocument(kDocument, "Договор", "contract.txt", true));
  const std::string d = std::to_string(kDocument);

  // 10 MiB of every byte value: the index takes no text from it.
  std::string first(10 << 20, '\0');
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  {
    auto client = LoggedIn();
    DocumentFileClient files(client->IO());
    const auto up = files.Upload(kDocument, "contract.bin", first, 1 << 16);
    ASSERT_TRUE(up.Ok()) << up.code << " " << up.text;
    EXPECT_EQ(up.acks, 1 + 160 + 1);
    std::string back;
    uint32_t crc = 0;
    ASSERT_TRUE(files.Download(kDocument, 0, back, &crc).Ok());
    EXPECT_TRUE(back == first);
    const uint32_t expected = Crc32Update(first.data(), static_cast<int32_t>(first.size()), 0);
    EXPECT_EQ(crc, expected);
    EXPECT_EQ(static_cast<uint32_t>(Scalar(db, "SELECT FileCRC FROM SubVersion WHERE hDocument=" + d)), expected);
  }
  ASSERT_TRUE(WaitFor([&] { return Scalar(db, "SELECT Indexing FROM SubVersion WHERE hDocument=" + d) != 0; }, 120000))
      << "taken by the indexing thread\n"
      << server.Output();

  // Checked out, then killed in the middle of the next upload.
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
  Exec(db, "UPDATE SubVersion SET hKeeper=5 WHERE hDocument=" + d);
  StartServer();
  const std::string second = Text(3 << 20, "поставка");
  {
    auto client = LoggedIn();
    DocumentFileClient files(client->IO());
    files.Upload(kDocument, "contract.txt", second, 1 << 16, 0, (1 << 20) + 5000);
    ASSERT_TRUE(WaitFor(
        [&] {
          for (const auto& e : std::filesystem::recursive_directory_iterator(server.File("DOCBASE")))
            if (e.path().string().ends_with(VPendingFile::kSuffix) && e.file_size() >= (1u << 20)) return true;
          return false;
        },
        60000))
        << "the upload reached the disk";
    server.Signal(SIGKILL);
    server.WaitForExit();
  }
  EXPECT_EQ(Versions(), 1);
  EXPECT_EQ(Scalar(db, "SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + d), 1);

  StartServer();
  auto client = LoggedIn();
  for (const auto& e : std::filesystem::recursive_directory_iterator(server.File("DOCBASE")))
    EXPECT_FALSE(e.path().string().ends_with(VPendingFile::kSuffix)) << "the killed upload's file went at the start";
  DocumentFileClient files(client->IO());
  std::string back;
  ASSERT_TRUE(files.Download(kDocument, 0, back).Ok()) << "the earlier version is whole";
  EXPECT_TRUE(back == first);
  const auto up = files.Upload(kDocument, "contract.txt", second, 1 << 16);
  ASSERT_TRUE(up.Ok()) << up.code << " " << up.text;
  EXPECT_EQ(Versions(), 2);
  ASSERT_TRUE(files.Download(kDocument, 1, back).Ok());
  EXPECT_TRUE(back == first);
  ASSERT_TRUE(files.Download(kDocument, 2, back).Ok());
  EXPECT_TRUE(back == second);
  EXPECT_TRUE(
      WaitFor([&] { return Scalar(db, "SELECT Indexing FROM SubVersion WHERE hSubVersion=2 AND hDocument=" + d) == 2; },
              180000))
      << "the text version is indexed in the background\n"
      << server.Output();
  client.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
}

// Files of many blocks and odd sizes go up in blocks of odd sizes and come
// back in the server's blocks, over a plain and an encrypted connection:
// every byte and the CRC (the one the download computes and the one stored)
// are those of the file sent.
TEST_F(DocumentFilesProgram, OddSizesAndBlocksComeBackWholePlainAndEncrypted) {
  StartServer();
  ASSERT_TRUE(db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10));
  struct Case {
    uint32_t size;
    uint32_t blockSize;
  } cases[] = {{0, 4096}, {1, 1}, {131072, 131072}, {3 * 131072 + 5, 65536}, {(2 << 20) + 13, 1000003}};
  int32_t document = 1000;
  for (int encrypted = 0; encrypted < 2; ++encrypted) {
    auto client = WireClient::ConnectTcp(port, encrypted != 0, "127.0.0.1", server.File("libdkscram.so"));
    ASSERT_EQ(client->IsEncrypted(), encrypted != 0);
    ASSERT_TRUE(client->Login("Администратор", "").Ok());
    DocumentFileClient files(client->IO());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.size) + (encrypted ? " encrypted" : " plain"));
      const std::string d = std::to_string(++document);
      Exec(db,
           "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type, hParentFolder, hSecurity) "
           "VALUES (" +
               d + ", 0, 'odd', 0, 0, 0)");
      Exec(db, "INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (0," + d + ",0)");
      std::string data(c.size, '\0');
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 197 + c.size + i / 8191) & 0xFF);
      const auto up = files.Upload(document, "odd.bin", data, c.blockSize);
      ASSERT_TRUE(up.Ok()) << up.code << " " << up.text;
      std::string back;
      uint32_t crc = 1;
      ASSERT_TRUE(files.Download(document, 0, back, &crc).Ok());
      EXPECT_TRUE(back == data);
      const uint32_t expected = Crc32Update(data.data(), static_cast<int32_t>(data.size()), 0);
      EXPECT_EQ(crc, expected);
      EXPECT_EQ(static_cast<uint32_t>(Scalar(db, "SELECT FileCRC FROM SubVersion WHERE hDocument=" + d)), expected);
    }
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
}

TEST_F(DocumentFilesProgram, VersionsAreListedDeletedWithTheirFilesAndChosen) {
  ASSERT_NO_FATAL_FAILURE(StartWithDocument(kVersionedDocument, "Versions", "v.bin", false));
  const std::string d = std::to_string(kVersionedDocument);
  auto client = LoggedIn();
  DocumentFileClient files(client->IO());
  const std::vector<std::string> data = {std::string(5000, 'a'), std::string(7000, 'b'), std::string(3000, 'c')};
  for (const std::string& version : data) {
    // A new version goes to a document checked out to its writer.
    if (&version != &data.front()) CheckOut(*client, kVersionedDocument);
    const auto up = files.Upload(kVersionedDocument, "v.bin", version, 4096);
    ASSERT_TRUE(up.Ok()) << up.status << " " << up.code << " " << up.text << "\n" << server.Output();
  }
  client->SendCode(209);
  Key(*client, kVersionedDocument);
  ASSERT_TRUE(client->ReadReply().Ok()) << "released";
  using Tree_ = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Tree(*client, kVersionedDocument), (Tree_{{2, 3}, {1, 2}, {0, 1}}));
  ASSERT_EQ(StoredCopies(data[1]), 1);

  EXPECT_EQ(Change(*client, kVersionedDocument, 228, 2), 0);
  // Its file waits out its keep time, noted for the trash cleaner.
  EXPECT_EQ(StoredCopies(data[1]), 1);
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM RetiredFile"), 1);
  EXPECT_EQ(Tree(*client, kVersionedDocument), (Tree_{{1, 3}, {0, 1}}));

  EXPECT_EQ(Change(*client, kVersionedDocument, 225, 2), 500) << "a deleted version cannot become current";
  EXPECT_EQ(Scalar(db, "SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + d), 3);
  EXPECT_EQ(Change(*client, kVersionedDocument, 225, 1), 0);
  std::string back;
  ASSERT_TRUE(files.Download(kVersionedDocument, 0, back).Ok());
  EXPECT_TRUE(back == data[0]);
  EXPECT_EQ(StoredCopies(data[2]), 1) << "the other versions keep their files";
}

// A client's file whose name ends as a temporary file might ("a.part", as
// browsers name what they are still downloading) is a stored file like any
// other: a restart keeps it. The server's own leftover (a killed upload's
// temporary file, named by no row) goes.
TEST_F(DocumentFilesProgram, AStoredFileNamedLikeATemporaryOneOutlivesARestart) {
  ASSERT_NO_FATAL_FAILURE(StartWithDocument(kDocument, "Загрузка", "a.part", true));
  const std::string data = Text(5000, "часть");
  {
    auto client = LoggedIn();
    DocumentFileClient files(client->IO());
    const auto up = files.Upload(kDocument, "a.part", data, 4096);
    ASSERT_TRUE(up.Ok()) << up.code << " " << up.text;
  }
  std::string leftover;
  for (const auto& e : std::filesystem::recursive_directory_iterator(server.File("DOCBASE")))
    if (e.path().filename() == "a.1.part") leftover = e.path().parent_path().string() + "/a.2.part" + VPendingFile::kSuffix;
  ASSERT_FALSE(leftover.empty()) << "stored as a.1.part";
  TempDir::WriteFile(leftover, "half an upload");
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
  StartServer();
  EXPECT_FALSE(std::filesystem::exists(leftover)) << "the server's own leftover went";
  auto client = LoggedIn();
  DocumentFileClient files(client->IO());
  std::string back;
  const auto down = files.Download(kDocument, 0, back);
  ASSERT_TRUE(down.Ok()) << down.code << " " << down.text;
  EXPECT_TRUE(back == data);
  client.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
}

// What the sqlite3 program prints for `sql` (or a dot command) on `file`;
// a file busy with the server's writers is waited for, as the README's
// backup does.
std::string Sqlite3(const std::string& file, const std::string& sql) {
  const std::string command =
      "timeout 120 sqlite3 -bail -cmd '.timeout 20000' '" + file + "' \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) out += "[exit " + std::to_string(status) + "]";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Online backups: another program's SQLite reads and copies the database
// over and over while four clients upload, through the journal passing its
// bound (where the server starts it over); then the server is killed and
// started again. (The copies are made in one read each, VACUUM INTO: under
// writes that never pause, SQLite's ".backup" starts over at every commit
// of another process.) Every acknowledged upload has its version, the database
// passes its integrity check, and every copy opens and passes its own.
TEST_F(DocumentFilesProgram, OutsideBackupsWhileClientsUploadLoseNothingAcknowledged) {
  constexpr int kClients = 4;
  constexpr int kPerClient = 4000;
  constexpr int32_t kFirst = 10000;
  constexpr uint64_t kWalBound = 32u << 20;  // where the server starts its journal over
  server.SetDWORD("Full Text Indexing", "Enable", 0);
  StartServer();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
  ASSERT_TRUE(db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10));
  const std::string last = std::to_string(kFirst + kClients * kPerClient - 1);
  Exec(db, "WITH RECURSIVE n(x) AS (SELECT " + std::to_string(kFirst) + " UNION ALL SELECT x+1 FROM n WHERE x<" + last +
               ") INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type, hParentFolder, "
               "hSecurity) SELECT x, 0, 'b' || x, 0, 0, 0 FROM n");
  Exec(db, "WITH RECURSIVE n(x) AS (SELECT " + std::to_string(kFirst) + " UNION ALL SELECT x+1 FROM n WHERE x<" + last +
               ") INSERT INTO DocStruct (hFolder, hDocument, AsLink) SELECT 0, x, 0 FROM n");
  // No connection of this process may hold the file while the backups run.
  db.Done();
  StartServer();

  const std::string wal = server.File("main.mdb-wal");
  std::atomic<bool> stop{false};
  std::atomic<bool> walPassedBound{false};
  std::atomic<int> readsAfterBound{0};
  std::atomic<int> backupsAfterBound{0};
  std::vector<std::string> backups;  // the backing-up thread's until it is joined
  std::mutex ackedLock;
  std::map<int32_t, std::string> acked;  // document -> the bytes acknowledged
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      try {
        auto client = WireClient::ConnectTcp(port);
        if (!client->Login("Администратор", "").Ok()) return;
        DocumentFileClient files(client->IO());
        for (int i = 0; i < kPerClient && !stop; ++i) {
          const int32_t document = kFirst + c * kPerClient + i;
          const std::string data = "payload of " + std::to_string(document) + std::string(200, 'x');
          if (!files.Upload(document, "b.bin", data, 4096).Ok()) continue;
          std::scoped_lock lock(ackedLock);
          acked[document] = data;
        }
      } catch (...) {
        // The kill cut the upload in work short: it was not acknowledged.
      }
    });
  }
  // Another program's SQLite beside the server: a reader now and then, and
  // the copies one after the other, as an operator's script makes them.
  threads.emplace_back([&] {
    while (!stop) {
      const bool afterBound = walPassedBound;
      const std::string out = Sqlite3(server.File("main.mdb"), "SELECT COUNT(*) >= 0 FROM SubVersion");
      if (out != "1" && !stop) ADD_FAILURE() << "outside reader: " << out;
      if (afterBound) ++readsAfterBound;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  threads.emplace_back([&] {
    for (int n = 0; !stop; ++n) {
      const bool afterBound = walPassedBound;
      const std::string copy = settings.File("backup-" + std::to_string(n) + ".mdb");
      const std::string out = Sqlite3(server.File("main.mdb"), "VACUUM INTO '" + copy + "'");
      if (stop) break;  // perhaps cut short by the kill
      backups.push_back(copy);
      if (!out.empty()) ADD_FAILURE() << "backup " << n << ": " << out;
      if (afterBound) ++backupsAfterBound;
    }
  });
  // Uploads alone take minutes to write 32 MiB of journal: one large write
  // of the outside program brings it past its bound at once.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Sqlite3(server.File("main.mdb"),
                    "CREATE TABLE outside_pad (b BLOB); INSERT INTO outside_pad SELECT zeroblob(36000000); "
                    "DROP TABLE outside_pad;"),
            "");
  // Bounded: until the journal reached its bound (where the server starts
  // it over and cuts it back to it) and the outside program ran after that.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < deadline && (readsAfterBound < 5 || backupsAfterBound < 1)) {
    uint64_t size = 0;
    if (GetFileSize(wal.c_str(), size) && size >= kWalBound) walPassedBound = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Uploads go on a moment after the last outside run, then the server is killed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  server.Signal(SIGKILL);
  server.WaitForExit();
  for (auto& t : threads) t.join();
  ASSERT_TRUE(walPassedBound) << "the journal never reached its bound; acknowledged " << acked.size();
  ASSERT_GE(readsAfterBound.load(), 5);
  ASSERT_GE(backupsAfterBound.load(), 1);

  StartServer();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
  EXPECT_EQ(Sqlite3(server.File("main.mdb"), "PRAGMA integrity_check"), "ok");
  ASSERT_TRUE(db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10));
  long lost = 0;
  for (const auto& [document, data] : acked) {
    const std::string d = std::to_string(document);
    const long crc = Scalar(db, "SELECT FileCRC FROM SubVersion WHERE hSubVersion=1 AND hDocument=" + d);
    lost += static_cast<uint32_t>(crc) != Crc32Update(data.data(), static_cast<int32_t>(data.size()), 0);
  }
  EXPECT_EQ(lost, 0) << "of " << acked.size() << " acknowledged uploads";
  for (const std::string& copy : backups) EXPECT_EQ(Sqlite3(copy, "PRAGMA integrity_check"), "ok") << copy;
}

// An upload whose client trickles its blocks holds its document no longer
// than "Upload timeout": then its session ends, its partial file goes, and a
// check-out that another session asked for meanwhile is answered. Each block
// arrives well within "Command timeout", so only the upload's own deadline
// can end it.
TEST_F(DocumentFilesProgram, ATrickledUploadEndsAtItsDeadlineAndLetsTheDocumentGo) {
  server.SetDWORD("General", "Upload timeout", 2);
  ASSERT_NO_FATAL_FAILURE(StartWithDocument(kDocument, "Отчёт", "report.bin", true));
  auto partFiles = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(server.File("DOCBASE")))
      n += e.path().extension() == VPendingFile::kSuffix;
    return n;
  };
  auto uploader = LoggedIn();
  DocumentFileClient files(uploader->IO());
  ASSERT_TRUE(files.Upload(kDocument, "report.bin", "первая версия", 16).Ok());
  CheckOut(*uploader, kDocument);
  // The next version: the request and its go-ahead, nothing of the file yet.
  const auto started = files.Upload(kDocument, "report.bin", std::string(1 << 20, 'r'), 16, 0, 0);
  ASSERT_EQ(started.status, 1) << started.code << " " << started.text;
  EXPECT_EQ(partFiles(), 1);
  std::atomic<bool> ended{false}, stop{false};
  std::thread trickle([&] {
    try {
      const char byte = 'r';
      for (int i = 0; i < (1 << 20) && !stop.load(); ++i) {
        uploader->IO().Put(&byte, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } catch (const VIOException&) {
      ended = true;  // the server closed the connection
    }
  });

  auto editor = LoggedIn();
  VCheckOutRequest request;
  request.Key.SetDocument(VDocumentHandle(kDocument), 0);
  editor->SendCode(210);
  editor->IO().Put(&request, sizeof request);
  // Far longer than the deadline; without one the check-out waits for ever.
  editor->IO().SetReadBudget(60000);
  WireClient::Reply answered;
  EXPECT_NO_THROW(answered = editor->ReadReply()) << "the check-out waited for the trickling upload";
  EXPECT_TRUE(answered.Ok()) << answered.code << " " << answered.text;
  EXPECT_TRUE(WaitFor([&] { return ended.load(); }, 60000));
  stop = true;
  trickle.join();
  EXPECT_TRUE(WaitFor([&] { return partFiles() == 0; })) << "the partial file went";
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM SubVersion WHERE hDocument=" + std::to_string(kDocument)), 1);
  EXPECT_TRUE(editor->Ping().Ok());
}

}  // namespace
