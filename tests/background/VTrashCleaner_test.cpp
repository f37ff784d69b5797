// The trash cleaner against real databases (SQLite and PostgreSQL) and the
// real folder and document stores: what a pass destroys and what it keeps,
// documents and folders taken out of the trash while a pass runs, a pass
// cut off after its rows went (a killed server) finished by the next, the
// interval setting, a stop in the middle of a pass, and the removal of
// retired files: all that are due at once, between passes, and cut off by
// a stop.
#include "background/VTrashCleaner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/VEvent.h"
#include "base/VRegKey.h"
#include "platform/VClock.h"
#include "base/VThreadsController.h"
#include "db/VDBTransaction.h"
#include "platform/FileUtils.h"
#include "platform/VFileStream.h"
#include "platform/VMountTable.h"
#include "store/SecurityFixture.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentDependents.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VRetiredFiles.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoragePaths.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "text/FullTextIndexFakes.h"
#include "text/VFullTextIndexClient.h"

namespace fs = std::filesystem;

namespace {

const std::string kCleanerArea = std::string(kServerRegistryRoot) + "TrashCleaner";
constexpr int32_t kTrash = VFolderDB::TRASH_FOLDER;
constexpr int32_t kDocuments = 2;

// The cleaner with its pauses shortened and a hook before every step.
class TestCleaner : public VTrashCleaner {
 public:
  TestCleaner(Services services, RecordingHandler& log, uint32_t pauseMs = 0, uint64_t minuteMs = 1,
              uint64_t retiredMs = kRetiredPeriodMs)
      : VTrashCleaner(kCleanerArea, services), m_log(log), m_pauseMs(pauseMs), m_minuteMs(minuteMs), m_retiredMs(retiredMs) {}
  void HandleEvent(const VLogRecord& record) override { m_log.HandleEvent(record); }
  std::function<void()> beforeStep;
  VEvent intervalWait;
  std::atomic<int> retiredRuns{0};  // removals of retired files that ended

 protected:
  uint32_t DocumentPauseMs() override { return m_pauseMs; }
  // Read just before the thread waits out its interval.
  uint64_t MinuteMs() override {
    intervalWait.Set();
    return m_minuteMs;
  }
  void BeforeStep() override {
    if (beforeStep) beforeStep();
  }
  // Asked at the end of each removal of retired files.
  uint64_t RetiredPeriodMs() override {
    ++retiredRuns;
    return m_retiredMs;
  }

 private:
  RecordingHandler& m_log;
  uint32_t m_pauseMs;
  uint64_t m_minuteMs;
  uint64_t m_retiredMs;
};

class TrashCleanerTest : public SecurityFixture {
 protected:
  void SetUp() override {
    SecurityFixture::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(dir.File("DOCBASE/20240131"));
    std::string error;
    ASSERT_TRUE(indexClient.Start([this](std::string&) -> std::shared_ptr<IFullTextIndex> { return index; }, error));
    VRegKey(kCleanerArea).SetDWORD("Trash clean interval", 60);
    // The files of a pass go in it (their keep time is a test of its own).
    VRegKey(kCleanerArea).SetDWORD("Deleted file keep hours", 0);
  }
  void TearDown() override {
    threads.StopAll();
    EXPECT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
    if (!IsSkipped()) db.Done();
  }

  VTrashCleaner::Services Services() { return {folders, folderRecords, placement, memory}; }

  // A folder with its home row.
  void Folder(int32_t folder, int32_t parent) {
    AddFolder(folder, parent, 0);
    Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (" + std::to_string(parent) + "," +
         std::to_string(folder) + ",0)");
  }
  void LinkFolder(int32_t parent, int32_t folder) {
    Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (" + std::to_string(parent) + "," +
         std::to_string(folder) + ",1)");
  }
  // A document at home in `folder`; with a file (and its text companion)
  // for its version 1 unless `withFile` is false.
  void Document(int32_t document, int32_t folder, bool withFile = true) {
    const std::string d = std::to_string(document);
    AddDocument(document, folder, 0);
    Exec("UPDATE DocumentInfo SET hCurrentSubVersion=1 WHERE hDocument=" + d);
    Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(folder) + "," + d + ",0)");
    const std::string stored = withFile ? "20240131\\d" + d + ".txt" : "";
    Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,FileVolumePath) VALUES (" + d + ",1,'" + stored +
         "','')");
    if (withFile) {
      TempDir::WriteFile(FilePath(document), "content " + d);
      TempDir::WriteFile(FilePath(document) + ".ft.txt", "text " + d);
    }
  }
  void LinkDocument(int32_t folder, int32_t document) {
    Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(folder) + "," +
         std::to_string(document) + ",1)");
  }
  std::string FilePath(int32_t document) { return dir.File("DOCBASE/20240131/d" + std::to_string(document) + ".txt"); }

  bool DocumentExists(int32_t document) {
    return Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE hDocument=" + std::to_string(document)) == 1;
  }
  bool FolderExists(int32_t folder) {
    return Scalar("SELECT COUNT(*) FROM FolderInfo WHERE hFolder=" + std::to_string(folder)) == 1;
  }
  long Home(int32_t document) {
    return Scalar("SELECT hParentFolder FROM DocumentInfo WHERE hDocument=" + std::to_string(document));
  }
  long Placements(int32_t document, const std::string& where = "1=1") {
    return Scalar("SELECT COUNT(*) FROM DocStruct WHERE hDocument=" + std::to_string(document) + " AND " + where);
  }
  long FolderRows(const std::string& where) { return Scalar("SELECT COUNT(*) FROM FolderStruct WHERE " + where); }
  bool IndexRemoved(int32_t document) {
    const std::string key = "-D" + std::to_string(document) + "-V1";
    for (const auto& k : index->keys)
      if (k == key) return true;
    return false;
  }
  // A destroyed document: no row, no file, no companion, its index entry removed.
  void ExpectDestroyed(int32_t document) {
    EXPECT_FALSE(DocumentExists(document)) << document;
    EXPECT_EQ(Placements(document), 0) << document;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=" + std::to_string(document)), 0) << document;
    EXPECT_FALSE(fs::exists(FilePath(document))) << document;
    EXPECT_FALSE(fs::exists(FilePath(document) + ".ft.txt")) << document;
    EXPECT_TRUE(IndexRemoved(document)) << document;
  }
  void ExpectKept(int32_t document) {
    EXPECT_TRUE(DocumentExists(document)) << document;
    EXPECT_TRUE(fs::exists(FilePath(document))) << document;
    EXPECT_TRUE(fs::exists(FilePath(document) + ".ft.txt")) << document;
    EXPECT_FALSE(IndexRemoved(document)) << document;
  }
  long TrashContent() { return FolderRows("hFolder=4") + Scalar("SELECT COUNT(*) FROM DocStruct WHERE hFolder=4"); }
  // Retired files "DOCBASE/20240131/<prefix><i>.txt" for i in [from, to),
  // noted as retired now, one transaction for them all.
  std::vector<std::string> Retired(const std::string& prefix, int from, int to, const std::string& content = "r") {
    std::vector<std::string> paths;
    VDBTransaction tx(db);
    for (int i = from; i < to; ++i) {
      const std::string name = prefix + std::to_string(i) + ".txt";
      paths.push_back(dir.File("DOCBASE/20240131/" + name));
      TempDir::WriteFile(paths.back(), content);
      VRetiredFiles::Retire(tx.Connection(), "", "20240131\\" + name, VClock::NowSeconds());
    }
    tx.Commit();
    return paths;
  }
  long Notes() { return Scalar("SELECT COUNT(*) FROM RetiredFile"); }
  // The files of the folder that the cases use, wiping names included.
  size_t StoredFiles() {
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(dir.File("DOCBASE/20240131"))) count += e.is_regular_file();
    return count;
  }
  static bool Logged(RecordingHandler& records, const std::string& part) {
    for (const auto& r : records.Records())
      if (r.text.find(part) != std::string::npos) return true;
    return false;
  }

  VServerMemoryCache memory;
  VFolderRecords folderRecords{db, memory, checks};
  VFolderDB folders{db, memory, folderRecords, locks, cache, checks};
  VMemoryDocumentCache<VServerMemoryCache> documentCache{memory};
  VMountTable mounts{dir.File("no-mounts")};
  VStoragePaths paths{dir.Path(), dir.File("DOCBASE/"), mounts};
  std::shared_ptr<ScriptedIndex> index = std::make_shared<ScriptedIndex>();
  VFullTextIndexClient indexClient;
  VDocumentRecords records{db, documentCache, checks, locks, paths, indexClient};
  VDocumentPlacement placement{db, documentCache, records, locks, cache, indexClient, kDocumentDependents};
  VThreadsController threads;
  RecordingHandler log;
  RecordingHandler otherLog;  // a second thread's, in a test that starts two
};

// The cases of one pass: each builds its own corner of the archive, one
// pass runs over all of them, and each checks what is left.
TEST_P(TrashCleanerTest, OnePassDestroysWhatIsAtHomeInTheTrashAndKeepsWhatIsOnlyShownThere) {
  struct Case {
    const char* name;
    std::function<void()> build;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"a document at home in the trash and linked elsewhere is destroyed with its links",
       [&] {
         Document(101, kTrash);
         Folder(1010, kDocuments);
         LinkDocument(1010, 101);
       },
       [&] {
         ExpectDestroyed(101);
         EXPECT_TRUE(FolderExists(1010));
       }},
      {"a document only linked into the trash keeps its home and its other places",
       [&] {
         Folder(1020, kDocuments);
         Folder(1021, kDocuments);
         Document(102, 1020);
         LinkDocument(1021, 102);
         LinkDocument(kTrash, 102);
       },
       [&] {
         ExpectKept(102);
         EXPECT_EQ(Home(102), 1020);
         EXPECT_EQ(Placements(102, "hFolder=1021 AND AsLink=1"), 1);
         EXPECT_EQ(Placements(102, "hFolder=4"), 0);
       }},
      {"a folder at home in the trash with a subfolder only linked into it: link removed, folder deleted",
       [&] {
         Folder(1030, kTrash);
         Folder(1031, kDocuments);
         LinkFolder(1030, 1031);
         Document(103, 1031);
       },
       [&] {
         EXPECT_FALSE(FolderExists(1030));
         EXPECT_TRUE(FolderExists(1031));
         EXPECT_EQ(FolderRows("hSubFolder=1031 AND hFolder=2"), 1);
         EXPECT_EQ(FolderRows("hFolder=1030"), 0);
         ExpectKept(103);
       }},
      {"a folder only linked into the trash stays where its home is",
       [&] {
         Folder(1040, kDocuments);
         LinkFolder(kTrash, 1040);
         Document(104, 1040);
       },
       [&] {
         EXPECT_TRUE(FolderExists(1040));
         EXPECT_EQ(FolderRows("hSubFolder=1040"), 1);
         ExpectKept(104);
       }},
      {"a tree in the trash, with a link back up into it, goes whole; a link out of it leaves its target",
       [&] {
         Folder(1050, kTrash);
         Folder(1051, 1050);
         Folder(1052, 1051);
         LinkFolder(1052, 1050);  // a loop through a link
         Document(105, 1052);
         Document(106, 1050, false);
         Folder(1053, kDocuments);
         Document(107, 1053);
         LinkDocument(1051, 107);
       },
       [&] {
         for (int32_t f : {1050, 1051, 1052}) EXPECT_FALSE(FolderExists(f)) << f;
         ExpectDestroyed(105);
         EXPECT_FALSE(DocumentExists(106));
         ExpectKept(107);
         EXPECT_EQ(Placements(107), 1);
       }},
      {"a deleted user's personal folder, with documents, goes",
       [&] {
         Folder(1060, kTrash);
         Folder(1061, 1060);
         Document(108, 1060);
         Document(109, 1061);
       },
       [&] {
         EXPECT_FALSE(FolderExists(1060));
         EXPECT_FALSE(FolderExists(1061));
         ExpectDestroyed(108);
         ExpectDestroyed(109);
       }},
  };
  for (const Case& c : cases) c.build();
  TestCleaner cleaner(Services(), log);
  EXPECT_TRUE(cleaner.CleanOnce());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
  EXPECT_EQ(TrashContent(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PendingFileRemoval"), 0);
}

TEST_P(TrashCleanerTest, AnEmptyTrashStillHasItsCachedRecordRenewedByAPass) {
  VFolderCaller caller;
  VCacheFolderInfo record;
  ASSERT_TRUE(folderRecords.Load(VFolderHandle(kTrash), 0, 0, false, caller, record));
  Exec("UPDATE FolderInfo SET Name='Renamed' WHERE hFolder=4");
  ASSERT_TRUE(folderRecords.Load(VFolderHandle(kTrash), 0, 0, false, caller, record));
  ASSERT_STRNE(record.Name, "Renamed") << "served from the cache";
  TestCleaner cleaner(Services(), log);
  EXPECT_TRUE(cleaner.CleanOnce());
  ASSERT_TRUE(folderRecords.Load(VFolderHandle(kTrash), 0, 0, false, caller, record));
  EXPECT_STREQ(record.Name, "Renamed");
}

// Taken out of the trash at the moment the pass comes to it: the folder and
// the document are kept whole, whatever the pass had decided before.
TEST_P(TrashCleanerTest, WhatIsRestoredJustBeforeItsTurnIsKept) {
  Folder(2000, kTrash);
  Folder(2001, 2000);
  Document(200, 2001);
  Document(201, 2000);
  Document(202, kTrash);
  Document(203, kTrash);
  TestCleaner cleaner(Services(), log);
  int steps = 0;
  cleaner.beforeStep = [&] {
    ++steps;
    if (steps == 1) {
      // Before the trash's first document: a session restores 202.
      VFolderCaller caller(5);
      ASSERT_TRUE(placement.MoveDocument(VDocumentHandle(202), VFolderHandle(kTrash), VFolderHandle(kDocuments), caller));
    }
    if (steps == 4) {
      // The pass is below folder 2000 (it listed it): the folder is restored.
      VFolderCaller caller(5);
      ASSERT_TRUE(folders.MoveFolder(VFolderHandle(2000), VFolderHandle(kTrash), VFolderHandle(kDocuments), caller));
    }
  };
  cleaner.CleanOnce();
  ExpectKept(202);
  EXPECT_EQ(Home(202), kDocuments);
  ExpectDestroyed(203);
  EXPECT_TRUE(FolderExists(2000));
  EXPECT_TRUE(FolderExists(2001));
  ExpectKept(200);
  ExpectKept(201);
  EXPECT_EQ(TrashContent(), 0);
}

// Sessions restore documents while the thread empties the trash: each
// restore either comes first (the document is kept, at its new home) or
// finds the document gone (and says so); none is lost after it succeeded.
TEST_P(TrashCleanerTest, RestoresRacingAPassLoseNothingThatWasRestored) {
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i) Document(3000 + i, kTrash);
  VRegKey(kCleanerArea).SetDWORD("Trash clean interval", 0);  // one pass, then the thread ends
  auto* cleaner = new TestCleaner(Services(), log);
  std::set<int32_t> restored;
  std::thread restorer([&] {
    for (int i = kCount - 1; i >= 0; i -= 2) {
      RecordingHandler quiet;
      if (placement.MoveDocument(VDocumentHandle(3000 + i), VFolderHandle(kTrash), VFolderHandle(kDocuments), quiet))
        restored.insert(3000 + i);
    }
  });
  // Started with interval 0 the thread would not run: CleanOnce on the
  // thread itself is what the interval would lead to.
  std::thread pass([&] { cleaner->CleanOnce(); });
  restorer.join();
  pass.join();
  delete cleaner;
  for (int i = 0; i < kCount; ++i) {
    const int32_t document = 3000 + i;
    if (restored.count(document) != 0) {
      ExpectKept(document);
      EXPECT_EQ(Home(document), kDocuments);
      EXPECT_EQ(Placements(document), 1);
    } else {
      // Never asked for, or the pass came first: nothing of it is left.
      ExpectDestroyed(document);
    }
  }
  EXPECT_EQ(TrashContent(), 0);
}

// A server killed after a destruction's rows went (between the commit and
// the files): the rows are gone, the files wait; the next pass removes
// them, their companions and their index entries, and a file left
// half-wiped beside them, except a file that a row names (a new version
// under the same name).
TEST_P(TrashCleanerTest, AFileLeftByAKilledPassIsRemovedByTheNextOne) {
  Document(400, kTrash);
  Document(401, kTrash);
  placement.SetStepHook([](VDocumentPlacement::DestroyStep step) {
    if (step == VDocumentPlacement::DestroyStep::Committed) throw std::runtime_error("killed");
  });
  TestCleaner cleaner(Services(), log);
  EXPECT_THROW(cleaner.CleanOnce(), std::runtime_error);
  placement.SetStepHook(nullptr);
  const int32_t gone = DocumentExists(400) ? 401 : 400;
  const int32_t next = gone == 400 ? 401 : 400;
  EXPECT_FALSE(DocumentExists(gone));
  EXPECT_TRUE(fs::exists(FilePath(gone))) << "the kill came before the files";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PendingFileRemoval"), 1);

  // A note whose file a later version took again keeps that file.
  Document(402, kDocuments, false);
  Exec("INSERT INTO PendingFileRemoval (hDocument,hSubVersion,SubVersionFile,FileVolumePath) VALUES "
       "(999,1,'20240131\\d402.txt','')");
  Exec("UPDATE SubVersion SET SubVersionFile='20240131\\d402.txt' WHERE hDocument=402");
  TempDir::WriteFile(FilePath(402), "taken again");

  // Killed while a file was being wiped: it is left under its wiping name.
  const std::string halfWiped = dir.File("DOCBASE/20240131/nuling_file_77.txt");
  TempDir::WriteFile(halfWiped, "half overwritten");
  Document(403, kDocuments, false);
  Exec("UPDATE SubVersion SET SubVersionFile='20240131\\nuling_file_88.txt' WHERE hDocument=403");
  const std::string named = dir.File("DOCBASE/20240131/nuling_file_88.txt");
  TempDir::WriteFile(named, "a client's file of that name");

  EXPECT_TRUE(cleaner.CleanOnce());
  ExpectDestroyed(gone);
  ExpectDestroyed(next);
  EXPECT_FALSE(fs::exists(halfWiped));
  EXPECT_TRUE(fs::exists(named)) << "a row names it";
  EXPECT_TRUE(fs::exists(FilePath(402)));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PendingFileRemoval"), 0);
  EXPECT_EQ(TrashContent(), 0);
}

// A pass cut off over more documents than one batch of notes: the next
// pass works through every note, not one batch of them.
TEST_P(TrashCleanerTest, ThePassAfterACutOffOneTakesEveryLeftoverNote) {
  const size_t notes = VTrashCleaner::kLeftoversPerBatch + 1;
  std::string insert = "INSERT INTO PendingFileRemoval (hDocument,hSubVersion,SubVersionFile,FileVolumePath) VALUES ";
  for (size_t i = 0; i < notes; ++i)
    insert += (i ? ",(" : "(") + std::to_string(5000 + i) + ",1,'20240131\\gone" + std::to_string(i) + ".txt','')";
  Exec(insert);
  TestCleaner cleaner(Services(), log);
  EXPECT_TRUE(cleaner.CleanOnce());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PendingFileRemoval"), 0);
}

// A destroyed document's file stays for the keep time, noted in the
// database: passes within it keep it, and once it is over the thread's
// start removes it (a server that was down meanwhile), even with no pass
// to come.
TEST_P(TrashCleanerTest, ADestroyedDocumentsFileStaysForTheKeepTimeAndGoesAtTheNextStartAfterIt) {
  VRegKey(kCleanerArea).SetDWORD("Deleted file keep hours", 2);
  Document(450, kTrash);
  TestCleaner cleaner(Services(), log);
  EXPECT_TRUE(cleaner.CleanOnce());
  EXPECT_FALSE(DocumentExists(450));
  EXPECT_TRUE(IndexRemoved(450));
  EXPECT_TRUE(fs::exists(FilePath(450))) << "kept for the keep time";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 1);
  VClock::AdvanceForTests(3600);
  EXPECT_TRUE(cleaner.CleanOnce());
  EXPECT_TRUE(fs::exists(FilePath(450))) << "its time is not over";

  VClock::AdvanceForTests(3600 + 60);
  VRegKey(kCleanerArea).SetDWORD("Trash clean interval", 0);
  auto* restarted = new TestCleaner(Services(), log);
  ASSERT_TRUE(restarted->Start(VThreadPriority::Lowest));
  // The next removal after the start's is a minute away.
  ASSERT_TRUE(WaitFor([&] { return restarted->retiredRuns >= 1; }));
  EXPECT_FALSE(fs::exists(FilePath(450)));
  EXPECT_FALSE(fs::exists(FilePath(450) + ".ft.txt"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 0);
}

// Retired files go a removal period after they are due, while the thread
// waits out its interval (an hour here) or makes no passes at all
// (interval 0 at the start): no pass is waited for, none is made, and
// files retired by other threads meanwhile go too. The line at the start
// counts those that wait.
TEST_P(TrashCleanerTest, RetiredFilesGoWhileTheThreadWaitsWithOrWithoutPasses) {
  for (const uint32_t interval : {60u, 0u}) {
    SCOPED_TRACE(interval);
    RecordingHandler& caseLog = interval != 0 ? log : otherLog;
    Document(500, kTrash);
    VRegKey(kCleanerArea).SetDWORD("Trash clean interval", interval);
    VRegKey(kCleanerArea).SetDWORD("Deleted file keep hours", 1);
    const auto early = Retired("early", 0, 2, "0123456789");
    auto* cleaner = new TestCleaner(Services(), caseLog, 0, 60000, 5);
    ASSERT_TRUE(cleaner->Start(VThreadPriority::Lowest));
    ASSERT_TRUE(WaitFor([&] { return cleaner->retiredRuns >= 2; }));
    EXPECT_TRUE(Logged(caseLog, "Файлы в очереди на удаление: 2, 0,0 МБ (20 байт), срок хранения 1 ч"));
    EXPECT_TRUE(fs::exists(early[0])) << "not due yet";

    VRegKey(kCleanerArea).SetDWORD("Deleted file keep hours", 0);
    std::vector<std::thread> writers;
    std::vector<std::vector<std::string>> written(3);
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&, w] { written[w] = Retired("w" + std::to_string(w) + "-", 0, 30); });
    for (auto& writer : writers) writer.join();
    // Left in the folder: the document's file and its companion.
    ASSERT_TRUE(WaitFor([&] { return Notes() == 0 && StoredFiles() == 2; })) << Notes();
    for (const auto& paths : written)
      for (const auto& path : paths) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(cleaner->Passes(), 0u);
    ExpectKept(500);
    threads.StopAll();
    ASSERT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
    Exec("DELETE FROM DocStruct WHERE hDocument=500");
    Exec("DELETE FROM SubVersion WHERE hDocument=500");
    Exec("DELETE FROM DocumentInfo WHERE hDocument=500");
  }
}

// Churn at keep time 0: every retired file that is due goes in the
// removal at the end of one pass, however many there are. (Empty files:
// what is overwritten is the other tests'.)
TEST_P(TrashCleanerTest, TwoThousandFiveHundredDueFilesAllGoInOnePass) {
  Retired("churn", 0, 2500, "");
  TestCleaner cleaner(Services(), log);
  EXPECT_TRUE(cleaner.CleanOnce());
  EXPECT_LE(StoredFiles(), 10u);
  EXPECT_EQ(Notes(), 0);
}

// A stop while a large retired file is overwritten ends the removal at the
// next block: that file waits under its wiping name, it and the files not
// reached keep their notes, and the next start finishes them all.
TEST_P(TrashCleanerTest, AStopDuringARemovalEndsItBetweenBlocksAndTheNextStartFinishesIt) {
  Retired("big", 0, 3, std::string(3 * kWipeBlockBytes, 'b'));
  VRegKey(kCleanerArea).SetDWORD("Trash clean interval", 60);
  auto* cleaner = new TestCleaner(Services(), log, 0, 60000);
  std::atomic<int> writes{0};
  VFileStream::SetWriteFault([&](const std::string& path, uint64_t, size_t) {
    // The first block is written; the stop comes before the second.
    if (path.find(kWipeFilePrefix) != std::string::npos && ++writes == 1) cleaner->RequestStop();
    return 0;
  });
  ASSERT_TRUE(cleaner->Start(VThreadPriority::Lowest));
  ASSERT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
  VFileStream::SetWriteFault(nullptr);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(Notes(), 3);
  EXPECT_EQ(StoredFiles(), 3u) << "one under its wiping name, two not reached";

  auto* restarted = new TestCleaner(Services(), log, 0, 60000);
  ASSERT_TRUE(restarted->Start(VThreadPriority::Lowest));
  ASSERT_TRUE(WaitFor([&] { return Notes() == 0; }));
  EXPECT_EQ(StoredFiles(), 0u);
}

// The interval is read before each pause: set to 0 while the thread runs,
// it gives one more pass, and no pass after it; the thread stays, for the
// retired files.
TEST_P(TrashCleanerTest, AChangedIntervalCountsFromTheNextPause) {
  VRegKey(kCleanerArea).SetDWORD("Trash clean interval", 1);
  auto* cleaner = new TestCleaner(Services(), log, 0, 1, 1);
  Document(600, kTrash);
  ASSERT_TRUE(cleaner->Start(VThreadPriority::Lowest));
  ASSERT_TRUE(WaitFor([&] { return !DocumentExists(600); }));
  const uint32_t before = cleaner->Passes();
  VRegKey(kCleanerArea).SetDWORD("Trash clean interval", 0);
  ASSERT_TRUE(WaitFor([&] { return cleaner->Passes() > before; })) << "one more pass at once";
  // Passes a millisecond apart would have gone on meanwhile.
  auto removalsLater = [&](int count) {
    const int from = cleaner->retiredRuns;
    return WaitFor([&] { return cleaner->retiredRuns >= from + count; });
  };
  ASSERT_TRUE(removalsLater(5));
  const uint32_t last = cleaner->Passes();
  EXPECT_LE(last, before + 2);
  ASSERT_TRUE(removalsLater(20));
  EXPECT_EQ(cleaner->Passes(), last) << "no pass after the one that read 0";
  EXPECT_EQ(threads.GetCount(), 1u) << "the thread stays";
  ExpectDestroyed(600);
  uint32_t minutes = 7;
  VRegKey(kCleanerArea).GetDWORD("Trash clean interval", minutes, 60);
  EXPECT_EQ(minutes, 0u);
}

// A stop in the middle of a pass: the thread ends at its next step, with
// the rest of the trash still there. The pause after each document is made
// far longer than the wait for the end, so only a pause that the stop cuts
// short lets the thread end in time.
TEST_P(TrashCleanerTest, AStopInTheMiddleOfAPassEndsItAtOnce) {
  constexpr int kCount = 5;
  for (int i = 0; i < kCount; ++i) Document(7000 + i, kTrash, false);
  VRegKey(kCleanerArea).SetDWORD("Trash clean interval", 1);
  auto* cleaner = new TestCleaner(Services(), log, 3600000);
  VEvent inPass;
  cleaner->beforeStep = [&] { inPass.Set(); };
  ASSERT_TRUE(cleaner->Start(VThreadPriority::Lowest));
  ASSERT_TRUE(inPass.Wait(kEventLimitMs));
  threads.StopAll();
  ASSERT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
  EXPECT_GE(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE hDocument>=7000 AND hDocument<7005"), kCount - 1);
}

// The same while the thread waits out its interval (an hour here).
TEST_P(TrashCleanerTest, AStopDuringTheIntervalEndsTheThreadAtOnce) {
  Document(7100, kTrash, false);
  VRegKey(kCleanerArea).SetDWORD("Trash clean interval", 60);
  auto* cleaner = new TestCleaner(Services(), log, 0, 60000);
  ASSERT_TRUE(cleaner->Start(VThreadPriority::Lowest));
  ASSERT_TRUE(cleaner->intervalWait.Wait(kEventLimitMs));
  threads.StopAll();
  ASSERT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
  EXPECT_TRUE(DocumentExists(7100)) << "no pass before the interval was out";
}

INSTANTIATE_TEST_SUITE_P(Databases, TrashCleanerTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
