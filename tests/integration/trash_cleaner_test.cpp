// The trash cleaner through the real server program, as a new user meets it,
// on both databases: a folder tree with documents (one also linked into
// another folder, one from elsewhere linked into the tree, so only linked
// into the trash), loose documents and a deleted user's personal folder go
// to the trash. The first pass is stopped by a server stop (the program
// ends at once, the trash still holds documents), the second is killed
// (kill -9) half-way, and the third, after the restart, empties the trash:
// the destroyed documents' rows, files, text companions and index entries
// are gone and so are their links elsewhere; the document that was only
// linked keeps its home, its file and its index entry. Retired files of
// 100 MB are removed at a start: a kill -9 in the middle of an overwrite,
// which the next start finishes, and a stop in the middle of another,
// which ends the program within "Shutdown delay" with exit code 0; neither
// strands a file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileUtils.h"
#include "store/VStorageRootIdentity.h"
#include "support/DocumentFileClient.h"
#include "support/ProgramOnDatabase.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"
#include "text/VFullTextIndexClient.h"
#include "wire/FolderStruct.h"
#include "wire/GoldenImage.h"
#include "wire/VDocumentInfo.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kTrash = 4;
constexpr int kLoose = 8;
// The cleaner's first pass comes one interval (a minute) after the start.
constexpr int kPassLimitMs = 180000;

class TrashCleanerProgram : public ProgramOnDatabase {
 protected:
  std::unique_ptr<WireClient> LoggedIn() {
    auto client = WireClient::ConnectTcp(port);
    EXPECT_TRUE(client->Login("Администратор", "").Ok());
    return client;
  }
  static int32_t AddFolder(WireClient& client, int32_t parent, const std::string& name) {
    client.SendCode(104);
    client.IO().Put(parent);
    client.IO().PutString(name);
    EXPECT_TRUE(client.ReadReply().Ok()) << name;
    FolderStruct created;
    client.IO().Get(created);
    return created.hFolder.GetValue();
  }
  // A card in `folder` and a first version whose text holds `word`.
  static int32_t AddDocument(WireClient& client, int32_t folder, const std::string& name, const std::string& word) {
    VDocumentInfo card;
    card.hDocument = VDocumentHandle(0);
    card.DocumentName = name;
    card.hParentFolder = VFolderHandle(folder);
    card.Created = MakeDate(2025, 1, 31, 9, 30, 0, 0);
    card.Category = 3;  // no registration number
    client.SendCode(204);
    card.Put(client.IO());
    EXPECT_TRUE(client.ReadReply().Ok()) << name;
    VDocumentInfo stored;
    EXPECT_EQ(stored.Get(client.IO()), 0u);
    const int32_t document = stored.hDocument.GetValue();
    DocumentFileClient files(client.IO());
    const auto up = files.Upload(document, name + ".txt", word + " supplier delivers the goods\n", 4096);
    EXPECT_TRUE(up.Ok()) << up.code << " " << up.text;
    return document;
  }
  static int32_t Send(WireClient& client, int32_t code, std::initializer_list<int32_t> handles) {
    client.SendCode(code);
    for (int32_t handle : handles) client.IO().Put(handle);
    const auto reply = client.ReadReply();
    return reply.Ok() ? 0 : reply.code;
  }
  static FolderStruct Info(WireClient& client, int32_t folder) {
    client.SendCode(107);
    client.IO().Put(folder);
    FolderStruct info;
    if (client.ReadReply().Ok()) client.IO().Get(info);
    return info;
  }
  // The trash as a session of the running program sees it (one session per
  // start of the program).
  FolderStruct Trash() {
    if (!watcher) watcher = LoggedIn();
    return Info(*watcher, kTrash);
  }
  int TrashDocuments() { return Trash().DocCount; }
  // Polls `done` a few times a second (each poll is a command to the program).
  static bool Poll(const std::function<bool()>& done) {
    return WaitFor(
        [&] {
          if (done()) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return false;
        },
        kPassLimitMs);
  }
  // Stops or kills the program: its sessions go with it.
  void Ended() { watcher.reset(); }

  std::unique_ptr<WireClient> watcher;
  long Hits(VFullTextIndexClient& index, const std::string& word) {
    std::vector<FullTextHit> hits;
    std::string error;
    EXPECT_TRUE(index.SearchWord(word, hits, 100, error)) << error;
    return static_cast<long>(hits.size());
  }
};

TEST_P(TrashCleanerProgram, ThreePassesStoppedKilledAndFinishedLeaveAConsistentArchive) {
  server.SetDWORD("TrashCleaner", "Trash clean interval", 1);
  // The files go in the pass that destroys their documents.
  server.SetDWORD("TrashCleaner", "Deleted file keep hours", 0);
  server.SetDWORD("General", "Background sleep", 100);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Connect());
  auto client = LoggedIn();

  const int32_t project = AddFolder(*client, 2, "Проект");
  const int32_t stage = AddFolder(*client, project, "Этап");
  const int32_t common = AddFolder(*client, 2, "Общее");
  const int32_t estimate = AddDocument(*client, project, "Смета", "alphaword");
  const int32_t plan = AddDocument(*client, stage, "План", "betaword");
  const int32_t contract = AddDocument(*client, project, "Договор", "gammaword");
  const int32_t note = AddDocument(*client, common, "Справка", "deltaword");
  EXPECT_EQ(Send(*client, 208, {contract, common}), 0) << "linked elsewhere";
  EXPECT_EQ(Send(*client, 208, {note, stage}), 0) << "linked into the tree";
  std::vector<int32_t> loose;
  for (int i = 0; i < kLoose; ++i) loose.push_back(AddDocument(*client, 2, "Черновик " + std::to_string(i), "epsword"));
  ASSERT_TRUE(Poll([&] { return Scalar("SELECT COUNT(*) FROM SubVersion WHERE Indexing=2") == 4 + kLoose; }))
      << server.Output();

  // A user whose personal folder goes to the trash when the user is deleted.
  client->SendCode(305);
  client->IO().Put(int32_t{1});
  const std::string name = "Сидоров";
  client->IO().Put(static_cast<int32_t>(name.size()));
  client->IO().Put(name.data(), static_cast<uint32_t>(name.size()));
  client->IO().Put(int32_t{0});
  ASSERT_TRUE(client->ReadReply().Ok());
  int32_t user = 0;
  client->IO().Get(user);
  EXPECT_EQ(Send(*client, 309, {user}), 0);

  for (int32_t document : loose) EXPECT_EQ(Send(*client, 205, {-1, document}), 0);
  EXPECT_EQ(Send(*client, 102, {project, -1}), 0);
  const FolderStruct before = Info(*client, kTrash);
  EXPECT_EQ(static_cast<int>(before.DocCount), kLoose);
  EXPECT_EQ(static_cast<int>(before.SubFolderCount), 2) << "the project and the personal folder";
  client.reset();

  // First pass: a server stop in its middle ends the program at once.
  ASSERT_TRUE(Poll([&] { return TrashDocuments() < kLoose; })) << server.Output();
  Ended();
  StopServer();
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_GT(TrashDocuments(), 0) << "the stop came between two documents";

  // Second pass: killed half-way.
  const int left = TrashDocuments();
  ASSERT_TRUE(Poll([&] { return TrashDocuments() < left; })) << server.Output();
  Ended();
  server.Signal(SIGKILL);
  server.WaitForExit();

  // Third pass, after the restart, empties the trash.
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Poll([&] {
    const FolderStruct trash = Trash();
    return trash.DocCount == 0 && trash.SubFolderCount == 0;
  })) << server.Output();
  EXPECT_EQ(static_cast<int>(Info(*watcher, common).DocCount), 1) << "the destroyed contract's link went with it";
  // With no keep time the files go at the end of the pass.
  ASSERT_TRUE(Poll([&] { return Scalar("SELECT COUNT(*) FROM RetiredFile") == 0; })) << server.Output();
  Ended();
  StopServer();

  for (int32_t gone : {estimate, plan, contract}) {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE hDocument=" + std::to_string(gone)), 0) << gone;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE hDocument=" + std::to_string(gone)), 0) << gone;
  }
  for (int32_t folder : {project, stage})
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo WHERE hFolder=" + std::to_string(folder)), 0) << folder;
  EXPECT_EQ(Scalar("SELECT hParentFolder FROM DocumentInfo WHERE hDocument=" + std::to_string(note)), common);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE hDocument=" + std::to_string(note)), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion"), 1) << "only the note's version is left";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PendingFileRemoval"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 0);
  // The files on the volume: the note's and its text companion, nothing else
  // (the volume's identity file aside).
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(server.File("DOCBASE")))
    if (e.is_regular_file() && e.path().filename() != VStorageRootIdentity::kFileName)
      files.push_back(e.path().filename().string());
  EXPECT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
  db.Done();

  VFullTextIndexClient index;
  std::string error;
  ASSERT_TRUE(index.Start(server.File("FTINDEX"), error)) << error;
  EXPECT_EQ(Hits(index, "alphaword"), 0);
  EXPECT_EQ(Hits(index, "betaword"), 0);
  EXPECT_EQ(Hits(index, "gammaword"), 0);
  EXPECT_EQ(Hits(index, "epsword"), 0);
  EXPECT_EQ(Hits(index, "deltaword"), 1);
}

TEST_P(TrashCleanerProgram, AStopDuringRemovalsOfLargeFilesEndsInTimeAndAKillStrandsNothing) {
  constexpr int kFiles = 40;
  constexpr uintmax_t kSize = uintmax_t{100} << 20;
  constexpr uint32_t kDelayMs = 2000;
  server.SetDWORD("", "Shutdown delay", kDelayMs);
  server.SetDWORD("TrashCleaner", "Deleted file keep hours", 0);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  StopServer();
  ASSERT_TRUE(Connect());
  const std::string folder = server.File("DOCBASE/20250131");
  fs::create_directories(folder);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "big" + std::to_string(i) + ".bin";
    { std::ofstream(folder + "/" + name); }
    fs::resize_file(folder + "/" + name, kSize);  // sparse: quickly made, and real blocks once overwritten
    Exec("INSERT INTO RetiredFile (SubVersionFile, FileVolumePath, RetiredMinute) VALUES ('20250131\\" + name +
         "','',0)");
  }
  auto wiping = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind(kWipeFilePrefix, 0) == 0) names.push_back(e.path().string());
    return names;
  };
  auto notes = [&] { return Scalar("SELECT COUNT(*) FROM RetiredFile"); };
  // Each file in the folder is a noted one, under its name or its wiping
  // name: nothing is stranded.
  auto oneFilePerNote = [&] {
    std::set<std::string> noted;
    VDBStatement st(db.GetConnection());
    st.Prepare("SELECT SubVersionFile FROM RetiredFile");
    char stored[256];
    st.BindCol(1, SQL_C_CHAR, stored, sizeof stored);
    st.Execute();
    while (st.Fetch() == 0) {
      const std::string path = folder + "/" + std::string(stored).substr(std::string("20250131\\").size());
      noted.insert(path);
      noted.insert(WipingPathOf(path));
    }
    for (const auto& e : fs::directory_iterator(folder))
      if (noted.count(e.path().string()) == 0) return false;
    return true;
  };

  // Killed at a start, in the middle of the removals.
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(WaitFor([&] { return !wiping().empty(); }, 60000)) << server.Output();
  server.Signal(SIGKILL);
  server.WaitForExit();
  EXPECT_TRUE(oneFilePerNote());

  // The next start finishes the overwrite the kill cut off, and goes on; a
  // stop in the middle of the next overwrite ends the program in time.
  const std::vector<std::string> killed = wiping();
  const long beforeStop = notes();
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<std::string> now = wiping();
        for (const std::string& path : killed)
          if (fs::exists(path)) return false;
        return notes() < beforeStop && !now.empty();
      },
      60000))
      << server.Output();
  const auto asked = std::chrono::steady_clock::now();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(kDelayMs + 120000), 0) << server.Output();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  EXPECT_LT(took.count(), kDelayMs + 10000);
  EXPECT_GT(notes(), 0);
  EXPECT_TRUE(oneFilePerNote());
}

INSTANTIATE_TEST_SUITE_P(Databases, TrashCleanerProgram, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
