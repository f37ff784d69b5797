#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/MyDBException.h"
#include "db/VDBTransaction.h"
#include "platform/FileUtils.h"
#include "platform/VClock.h"
#include "store/DocumentFixture.h"
#include "store/StoreStatementsProbe.h"
#include "store/VDocumentVersions.h"
#include "store/VDocumentWalk.h"
#include "store/VRetiredFiles.h"
#include "store/VUncommittedFiles.h"
#include "text/VStoredText.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentInfo.h"
#include "wire/VPrincipals.h"
#include "wire/VURL.h"

namespace fs = std::filesystem;

namespace {

class DocumentStore : public DocumentFixture {
 protected:
  void AddDocumentsOfEveryKind();
  // What a load by key decides, and the record it gives.
  struct Outcome {
    bool ok = false;
    std::string record;
  };
  // The loads of kEveryKey by key for the reader, one by one, on caches of
  // their own: what the search's checks decide without reading ahead.
  std::vector<Outcome> LoadsOneByOne();
  // AddDocumentsOfEveryKind, then `expected` from LoadsOneByOne, and empty
  // caches; answers kEveryKey as URLs.
  std::vector<VURL> EveryKindOnEmptyCaches(std::vector<Outcome>& expected);
  // Documents 960 to 964 in folder 10 (961 at the root), each with a
  // current version, and their working
  // directories: 960 its own for user 100 (in two equal rows), 962 one of
  // another user, 963 an empty one; the folders' directories from
  // FolderDir, which fails while m_folderFails.
  void AddWorkingDirDocuments();
  VDocumentRecords::FolderWorkingDir FolderDir() {
    return [this](const VFolderHandle& folder, int32_t user, VWorkingDir& out, VEventHandler&) {
      if (m_folderFails) return false;
      out.SetPath(("D:\\F" + std::to_string(folder.GetValue()) + "U" + std::to_string(user)).c_str());
      return true;
    };
  }
  bool m_folderFails = false;
};

void DocumentStore::AddWorkingDirDocuments() {
  AddFolder(10, 0, 0);
  const StoredFile file = WriteStored("20240131/w.txt", "текст");
  for (int32_t d : {960, 962, 963, 964}) AddDocumentWithFile(d, 10, &file);
  AddDocumentWithFile(961, 0, &file);  // at the root: no folder to inherit from
  for (int copy = 0; copy < 2; ++copy)
    Exec("INSERT INTO DocWorkingDir (hUser, hDocument, path, Type) VALUES (100, 960, ' C:\\Own ', 3)");
  Exec("INSERT INTO DocWorkingDir (hUser, hDocument, path, Type) VALUES (101, 962, 'C:\\Other', 1)");
  Exec("INSERT INTO DocWorkingDir (hUser, hDocument, path, Type) VALUES (100, 963, '', 4)");  // empty: the folder's
  records.SetFolderWorkingDir(FolderDir());
}

constexpr int32_t kReader = 100;
constexpr int32_t kStranger = 101;

}  // namespace

TEST_P(DocumentStore, ADocumentIsPlacedMovedLinkedAndDestroyedWithItsFileAndCompanion) {
  for (int32_t folder : {10, 11, 12, 13}) AddFolder(folder, 0, 0);
  VDocumentHandle document;
  ASSERT_TRUE(FileDocument(10, "Отчёт", document, reporter));
  const StoredFile file = WriteStored("20240131/report.txt", "первая строка\n");
  ASSERT_TRUE(VStoredText::WriteCompanion(VStoredText::CompanionPath(file.path), "первая строка\n"));
  AddVersion(document.GetValue(), 1, file);
  Exec("UPDATE DocumentInfo SET hCurrentSubVersion=1 WHERE hDocument=" + std::to_string(document.GetValue()));

  VCacheDocumentInfo record;
  ASSERT_TRUE(records.Load(document, 0, true, reporter, record));
  EXPECT_EQ(record.SubVersionFile, file.path);
  EXPECT_EQ(record.DocumentName, "Отчёт");
  EXPECT_EQ(record.hParentFolder.GetValue(), 10);

  auto placeIn = [&](int32_t folder) {
    VDocumentPlacement::Place place = VDocumentPlacement::Place::None;
    EXPECT_TRUE(placement.FindPlace(VFolderHandle(folder), document, place, reporter)) << folder;
    return place;
  };
  // A link, moved on: it stays a link, the home stays.
  ASSERT_TRUE(placement.LinkDocument(VFolderHandle(11), document, reporter));
  EXPECT_EQ(placeIn(11), VDocumentPlacement::Place::Link);
  EXPECT_EQ(placeIn(10), VDocumentPlacement::Place::Home);
  ASSERT_TRUE(placement.MoveDocument(document, VFolderHandle(11), VFolderHandle(12), reporter));
  EXPECT_EQ(placeIn(12), VDocumentPlacement::Place::Link);
  ASSERT_TRUE(records.Load(document, 0, true, reporter, record));
  EXPECT_EQ(record.hParentFolder.GetValue(), 10);

  // The home moves, and the document's own class goes with it.
  Exec("UPDATE DocumentInfo SET hSecurity=7 WHERE hDocument=" + std::to_string(document.GetValue()));
  documentCache.InvalidateDocument(document);
  ASSERT_TRUE(placement.MoveDocument(document, VFolderHandle(10), VFolderHandle(13), reporter));
  ASSERT_TRUE(records.Load(document, 0, true, reporter, record));
  EXPECT_EQ(record.hParentFolder.GetValue(), 13);
  EXPECT_EQ(record.hSecurity, 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE AsLink=0 AND hFolder=13"), 1);
  // Moving it to its own home is refused and changes nothing.
  EXPECT_EQ(placement.MoveDocument(document, VFolderHandle(12), VFolderHandle(13), reporter).Code(),
            ERR_ALREADY_IN_FOLDER);
  EXPECT_TRUE(reporter.Has(LOG_ERROR, ERR_ALREADY_IN_FOLDER));
  EXPECT_EQ(placeIn(12), VDocumentPlacement::Place::Link);
  // A move from a folder that does not hold it (it added a second home row),
  // and one onto its own link, are refused too.
  EXPECT_EQ(placement.MoveDocument(document, VFolderHandle(11), VFolderHandle(10), reporter).Code(),
            ERR_DOCUMENT_NOT_FOUND);
  EXPECT_TRUE(reporter.Has(LOG_ERROR, ERR_DOCUMENT_NOT_FOUND));
  EXPECT_EQ(placement.MoveDocument(document, VFolderHandle(13), VFolderHandle(12), reporter).Code(),
            ERR_ALREADY_IN_FOLDER);
  EXPECT_EQ(Rows("DocStruct", document.GetValue()), 2);
  EXPECT_EQ(placeIn(13), VDocumentPlacement::Place::Home);

  ASSERT_TRUE(Destroy(13, document.GetValue()));
  for (const char* table : {"DocumentInfo", "SubVersion", "DocStruct"}) EXPECT_EQ(Rows(table, document.GetValue()), 0);
  EXPECT_TRUE(IndexRemoved("D" + std::to_string(document.GetValue()) + "-V1"));
  EXPECT_FALSE(records.Load(document, 0, true, reporter, record));
  // The file waits out its keep time, then goes with its companion.
  EXPECT_TRUE(fs::exists(file.path));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PendingFileRemoval"), 0);
  VRetiredFiles::Drained removed;
  const time_t destroyed = VClock::NowSeconds();
  ASSERT_TRUE(placement.RemoveRetiredFiles(destroyed + 3600, 2, 100, reporter, removed));
  EXPECT_EQ(removed.removed, 0u);
  EXPECT_TRUE(fs::exists(file.path));
  ASSERT_TRUE(placement.RemoveRetiredFiles(destroyed + 2 * 3600 + 60, 2, 100, reporter, removed));
  EXPECT_EQ(removed.removed, 1u);
  EXPECT_FALSE(fs::exists(file.path));
  EXPECT_FALSE(fs::exists(VStoredText::CompanionPath(file.path)));
  EXPECT_TRUE(reporter.Has(LOG_INFORMATION, ERR_FILE_DELETE));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 0);
}

// Retired files go when their keep time is over, oldest first and a
// bounded number at a time; a file a row names (again) is never removed,
// only its note goes; a file gone already is no failure.
TEST_P(DocumentStore, RetiredFilesGoAfterTheirKeepTimeButNeverOneARowNames) {
  AddFolder(10, 0, 0);
  const StoredFile named = WriteStored("20240131/named.txt", "still named");
  AddDocumentWithFile(970, 10, &named);
  const StoredFile free1 = WriteStored("20240131/free1.txt", "one");
  const StoredFile free2 = WriteStored("20240131/free2.txt", "two");
  const StoredFile later = WriteStored("20240201/later.txt", "later");
  const time_t now = VClock::NowSeconds();
  {
    VDBTransaction tx(db);
    VRetiredFiles::Retire(tx.Connection(), "", named.stored, now - 10 * 3600);
    VRetiredFiles::Retire(tx.Connection(), "", free1.stored, now - 9 * 3600);
    VRetiredFiles::Retire(tx.Connection(), "", free2.stored, now - 8 * 3600);
    VRetiredFiles::Retire(tx.Connection(), "", "20240131\\gone.txt", now - 8 * 3600);
    VRetiredFiles::Retire(tx.Connection(), "", later.stored, now - 3600);
    tx.Commit();
  }
  VRetiredFiles::Drained removed;
  ASSERT_TRUE(placement.RemoveRetiredFiles(now, 5, 2, reporter, removed));
  EXPECT_EQ(removed.removed, 2u) << "a bounded number at a time, the oldest first";
  EXPECT_TRUE(fs::exists(named.path)) << "a row names it";
  EXPECT_FALSE(fs::exists(free1.path));
  EXPECT_TRUE(fs::exists(free2.path));
  ASSERT_TRUE(placement.RemoveRetiredFiles(now, 5, 100, reporter, removed));
  EXPECT_EQ(removed.removed, 2u);
  EXPECT_FALSE(fs::exists(free2.path));
  EXPECT_TRUE(fs::exists(later.path)) << "its time is not over";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 1);
  EXPECT_FALSE(reporter.Has(LOG_CRITICAL, ERR_FILE_DELETE));
}

// A server killed at any step of a retired file's removal leaves the note
// and what the step left on the disk: the next removal after the keep
// time finishes each, and counts them before. A file a row names under
// a wiping name is a client's (left alone); a name that cannot be deleted
// keeps its note.
TEST_P(DocumentStore, ARemovalCutOffAtAnyStepIsFinishedByTheNext) {
  AddFolder(10, 0, 0);
  struct Case {
    const char* name;
    const char* file;       // under its name, its wiping name, or nowhere:
    const char* companion;  // "name", "wiping", ""
  };
  const std::vector<Case> cases = {
      {"killed before its removal began", "name", "name"},
      {"killed while the file was overwritten", "wiping", "name"},
      {"killed between the file and its companion", "", "name"},
      {"killed while the companion was overwritten", "", "wiping"},
      {"killed before its note went", "", ""},
  };
  const time_t now = VClock::NowSeconds();
  uint64_t bytes = 0;
  {
    VDBTransaction tx(db);
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string stored = "20240131\\cut" + std::to_string(i) + ".doc";
      const std::string path = Storage() + "20240131/cut" + std::to_string(i) + ".doc";
      const std::string content(1000 + i, 'c');
      const std::string companion = VStoredText::CompanionPath(path);
      std::filesystem::create_directories(Storage() + "20240131");
      for (const auto& [where, file] : {std::pair{cases[i].file, path}, std::pair{cases[i].companion, companion}}) {
        const std::string at = std::string(where) == "wiping" ? WipingPathOf(file) : file;
        if (*where != '\0') {
          TempDir::WriteFile(at, content);
          bytes += content.size();
        }
      }
      VRetiredFiles::Retire(tx.Connection(), "", stored, now - 2 * 3600);
    }
    tx.Commit();
  }
  // A client's file that is called as a retired file's wiping name would be.
  const StoredFile retired = WriteStored("20240131/taken.doc", "retired");
  const std::string takenName = WipingPathOf(retired.path).substr(Storage().size());
  const StoredFile client = WriteStored(takenName, "a client's file");
  AddDocumentWithFile(971, 10, &client);
  // A name that cannot be deleted: a folder where the file was.
  std::filesystem::create_directories(Storage() + "20240131/folder.doc");
  {
    VDBTransaction tx(db);
    VRetiredFiles::Retire(tx.Connection(), "", retired.stored, now - 2 * 3600);
    VRetiredFiles::Retire(tx.Connection(), "", "20240131\\folder.doc", now - 2 * 3600);
    tx.Commit();
  }

  long waiting = 0;
  uint64_t waitingBytes = 0;
  ASSERT_TRUE(placement.MeasureRetiredFiles(waiting, waitingBytes));
  EXPECT_EQ(waiting, static_cast<long>(cases.size()) + 2);
  EXPECT_EQ(waitingBytes, bytes + retired.size);

  VRetiredFiles::Drained done;
  ASSERT_TRUE(placement.RemoveRetiredFiles(now, 1, SIZE_MAX, reporter, done));
  EXPECT_EQ(done.removed, cases.size() + 1);
  EXPECT_EQ(done.stayed, 1u);
  // Left in the folder: the client's file and the folder, nothing else.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(Storage() + "20240131"))
    left.insert(entry.path().string());
  EXPECT_EQ(left, (std::set<std::string>{client.path, Storage() + "20240131/folder.doc"}));
  EXPECT_EQ(TempDir::ReadFile(client.path), "a client's file");
  EXPECT_TRUE(reporter.Has(LOG_CRITICAL, ERR_FILE_DELETE)) << "the folder is named";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile WHERE SubVersionFile LIKE '%folder.doc'"), 1);
}

// A retired file of a volume out of reach (its path in no volume's
// settings: moved, or started without) keeps its note, uncounted against
// the pass's limit, while the files of reachable volumes go; once the
// volume's rows follow it to its new path, its notes (and those of files
// whose rows never committed) follow too, and the file goes from there.
TEST_P(DocumentStore, ARetiredFileOfAVolumeOutOfReachWaitsAndFollowsTheVolumeToItsNewPath) {
  AddFolder(10, 0, 0);
  VDocumentVersions versions{db, documentCache, paths};
  for (const char* folder : {"NEW/20240131", "NEW/20240201"}) fs::create_directories(dir.File(folder));
  TempDir::WriteFile(dir.File("NEW/20240131/kept.doc"), "still named");
  TempDir::WriteFile(dir.File("NEW/20240201/old.doc"), "retired");
  StoredFile kept;
  kept.stored = "20240131\\kept.doc";
  kept.size = 11;
  AddDocumentWithFile(980, 10, &kept, 1, "OLD\\");
  const StoredFile free = WriteStored("20240131/free.txt", "main folder");
  const time_t now = VClock::NowSeconds();
  {
    VDBTransaction tx(db);
    VRetiredFiles::Retire(tx.Connection(), "OLD\\", "20240201\\old.doc", now - 10 * 3600);
    VRetiredFiles::Retire(tx.Connection(), "", free.stored, now - 9 * 3600);
    tx.Commit();
  }
  ASSERT_TRUE(VUncommittedFiles::Note(db, "OLD\\", "20240201\\moving.doc", "0a1b2c3d").IsOk());
  paths.SetVolumeRoots({dir.File("NEW/")});
  VRetiredFiles::Drained done;
  ASSERT_TRUE(placement.RemoveRetiredFiles(now, 5, 1, reporter, done));
  EXPECT_EQ(done.removed, 1u) << "the note out of reach takes no place in the pass";
  EXPECT_EQ(done.waiting, 1u);
  EXPECT_FALSE(fs::exists(free.path));
  EXPECT_TRUE(fs::exists(dir.File("NEW/20240201/old.doc")));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 1) << "its note waits";
  EXPECT_FALSE(reporter.Has(LOG_CRITICAL, ERR_FILE_DELETE));

  Exec("INSERT INTO PendingFileRemoval (hDocument,hSubVersion,SubVersionFile,FileVolumePath) VALUES "
       "(981,1,'20240201\\cut.doc','OLD\\')");
  ASSERT_TRUE(versions.MoveStoredFiles("OLD\\", "NEW\\").IsOk());
  for (const char* table : {"SubVersion", "RetiredFile", "UncommittedFile", "PendingFileRemoval"})
    EXPECT_EQ(Scalar(std::string("SELECT COUNT(*) FROM ") + table + " WHERE FileVolumePath='NEW\\'"), 1) << table;
  ASSERT_TRUE(placement.RemoveRetiredFiles(now, 5, 100, reporter, done));
  EXPECT_EQ(done.removed, 1u);
  EXPECT_EQ(done.waiting, 0u);
  EXPECT_FALSE(fs::exists(dir.File("NEW/20240201/old.doc"))) << "removed at its new path";
  EXPECT_TRUE(fs::exists(dir.File("NEW/20240131/kept.doc")));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 0);
}

TEST_P(DocumentStore, AVersionLoadsWithTheRightsItsClassGrants) {
  AddClass(20, {{8, kReader, 1}});
  AddFolder(10, 0, 20);
  const StoredFile one = WriteStored("20240131/a.txt", "one");
  const StoredFile two = WriteStored("20240201/a.txt", "two!");
  AddDocumentWithFile(500, 10, &one, 1);
  AddVersion(500, 2, two);
  Exec("UPDATE DocumentInfo SET hCurrentSubVersion=2 WHERE hDocument=500");

  VCacheDocumentInfo record;
  EXPECT_TRUE(records.LoadByKey(VURL("D500"), kReader, 8, true, true, reporter, record));
  EXPECT_EQ(record.hSubVersion, 2);
  EXPECT_EQ(record.SubVersionFileSize, 4);
  EXPECT_EQ(record.Verdict, "вердикт");
  EXPECT_EQ(record.DocumentName, "Отчёт");  // trimmed
  EXPECT_TRUE(record.Type & VCacheDocumentInfo::TYPE_INDEXED);
  EXPECT_EQ(record.ClientFileName, "Отчёт.txt");

  const VStoreResult refused = records.LoadByKey(VURL("D500"), kStranger, 8, true, true, reporter, record);
  EXPECT_EQ(refused.Code(), ERR_ACCESS_DENIED);
  EXPECT_TRUE(refused.IsReported());
  EXPECT_TRUE(reporter.Has(LOG_ERROR, ERR_ACCESS_DENIED));
  EXPECT_TRUE(records.LoadByKey(VURL("D500"), kStranger, 0, true, true, reporter, record));
  EXPECT_TRUE(records.LoadByKey(VURL("D500"), VPrincipals::ADMINISTRATOR_USER, 8, true, true, reporter, record));

  // An older version by its key, held in the version cache.
  ASSERT_TRUE(records.LoadByKey(VURL("D500-V1"), kReader, 8, true, true, reporter, record));
  EXPECT_EQ(record.hSubVersion, 1);
  EXPECT_EQ(record.SubVersionFile, one.path);
  VCacheDocumentInfo cached;
  EXPECT_TRUE(memory.GetDocumentVersionInfo(VDocumentHandle(500), 1, cached));
  EXPECT_EQ(records.LoadByKey(VURL("F10"), kReader, 0, true, true, reporter, record).Code(), ERR_ACCESS_DENIED);
  EXPECT_EQ(records.LoadByKey(VURL("D500-V9"), kReader, 0, true, true, reporter, record).Code(),
            ERR_SUBVERSION_NOT_FOUND);
  EXPECT_TRUE(reporter.Has(LOG_ERROR, ERR_SUBVERSION_NOT_FOUND));
}

TEST_P(DocumentStore, AStoredPathThatLeavesItsVolumeIsNeitherOpenedNorDeleted) {
  AddFolder(10, 0, 0);
  TempDir::WriteFile(dir.File("outside.txt"), "not an archive file");
  StoredFile escape;
  escape.stored = "..\\outside.txt";
  AddDocumentWithFile(600, 10, &escape);

  VCacheDocumentInfo record;
  ASSERT_TRUE(records.Load(VDocumentHandle(600), 0, true, reporter, record));
  EXPECT_FALSE(record.HasFile());
  EXPECT_FALSE(record.FileRefusal.empty());
  EXPECT_TRUE(reporter.Has(LOG_ERROR, ERR_BAD_FILE_PATH));
  std::string text;
  EXPECT_EQ(files.GetDocumentText(record, true, text, reporter).Code(), ERR_NO_FILE);

  ASSERT_TRUE(Destroy(10, 600));
  EXPECT_EQ(Rows("DocumentInfo", 600), 0);
  // Its keep time over, the file is still not deleted, and is named.
  VRetiredFiles::Drained removed;
  ASSERT_TRUE(placement.RemoveRetiredFiles(VClock::NowSeconds() + 25 * 3600, 24, 100, reporter, removed));
  EXPECT_TRUE(fs::exists(dir.File("outside.txt")));
  EXPECT_TRUE(reporter.Has(LOG_CRITICAL, ERR_FILE_DELETE));
}

// A statement that fails under an operation given a handler: the failure is
// reported to it once (type 5, number 1) and answered as already reported,
// so whoever acts on the answer logs it no second time.
TEST_P(DocumentStore, APlacementFailureIsReportedOnceAndAnsweredAsReported) {
  AddFolder(10, 0, 0);
  AddFolder(11, 0, 0);
  AddDocumentWithFile(800, 10, nullptr);
  const VDocumentHandle document(800);
  VDocumentPlacement::Place place = VDocumentPlacement::Place::None;
  VDocumentPlacement::Removal removal;
  removal.document = document;
  removal.files.push_back({1, "", ""});
  const std::pair<const char*, std::function<VStoreResult(VEventHandler&)>> cases[] = {
      {"FindPlace", [&](VEventHandler& r) { return placement.FindPlace(VFolderHandle(10), document, place, r); }},
      {"LinkDocument", [&](VEventHandler& r) { return placement.LinkDocument(VFolderHandle(11), document, r); }},
      {"MoveDocument",
       [&](VEventHandler& r) { return placement.MoveDocument(document, VFolderHandle(10), VFolderHandle(11), r); }},
      {"UnplaceDocument", [&](VEventHandler& r) { return placement.UnplaceDocument(nullptr, document, r); }},
      {"DeleteDocumentDependents", [&](VEventHandler& r) { return placement.DeleteDocumentDependents(document, r); }},
      {"RemoveFiles", [&](VEventHandler& r) { return placement.RemoveFiles(removal, r); }},
  };
  Exec("ALTER TABLE DocStruct RENAME TO DocStructAway");
  Exec("ALTER TABLE PendingFileRemoval RENAME TO PendingFileRemovalAway");
  for (const auto& [name, run] : cases) {
    RecordingHandler own;
    const VStoreResult result = run(own);
    EXPECT_EQ(result.Code(), ERR_DATABASE) << name;
    EXPECT_TRUE(result.IsReported()) << name;
    int failures = 0;
    for (const auto& record : own.Records()) failures += record.type == LOG_EXCEPTION && record.number == ERR_DATABASE;
    EXPECT_EQ(failures, 1) << name;
  }
  Exec("ALTER TABLE PendingFileRemovalAway RENAME TO PendingFileRemoval");
  Exec("ALTER TABLE DocStructAway RENAME TO DocStruct");
  EXPECT_EQ(Rows("DocStruct", 800), 1) << "nothing changed";
}

TEST_P(DocumentStore, ALostFileIsFoundAgainOnlyWhenItsCrcMatches) {
  AddFolder(10, 0, 0);
  // The rows name 20240131\; the files were moved below archive\.
  StoredFile same = WriteStored("archive/20240131/a.txt", "the same bytes");
  StoredFile decoy = WriteStored("archive/20240131/b.txt", "other  bytes!!");
  StoredFile rowA = same, rowB = decoy;
  rowA.stored = "20240131\\a.txt";
  rowB.stored = "20240131\\b.txt";
  rowB.crc = same.crc;  // the row's CRC is that of b's own (lost) content
  ASSERT_EQ(decoy.size, same.size);
  ASSERT_NE(decoy.crc, same.crc);
  AddDocumentWithFile(700, 10, &rowA);
  AddDocumentWithFile(701, 10, &rowB);
  auto now = std::chrono::steady_clock::now();
  lostFiles.SetClock([&] { return now; });

  VCacheDocumentInfo a, b;
  ASSERT_TRUE(records.Load(VDocumentHandle(700), 0, true, reporter, a));
  ASSERT_TRUE(records.Load(VDocumentHandle(701), 0, true, reporter, b));
  EXPECT_EQ(files.RestoreLostFile(b, reporter).Code(), ERR_FILE_IO);
  EXPECT_TRUE(files.RestoreLostFile(a, reporter).IsOk());
  EXPECT_EQ(a.SubVersionFile, same.path);
  EXPECT_TRUE(reporter.Has(LOG_INFORMATION, ERR_FILE_RESTORED));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=700 AND SubVersionFile='archive\\20240131\\a.txt'"),
            1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=701 AND SubVersionFile='20240131\\b.txt'"), 1);
  // The repaired row loads at the new place.
  ASSERT_TRUE(records.Load(VDocumentHandle(700), 0, true, reporter, a));
  EXPECT_EQ(a.SubVersionFile, same.path);

  // Requests that miss do not list the volume again until its index is old.
  const int scans = lostFiles.ScanCount();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(files.RestoreLostFile(b, reporter).IsOk());
  EXPECT_EQ(lostFiles.ScanCount(), scans);
  now += VLostFileFinder::kRescanAfter + std::chrono::seconds(1);
  EXPECT_FALSE(files.RestoreLostFile(b, reporter).IsOk());
  EXPECT_EQ(lostFiles.ScanCount(), scans + 1);
}

TEST_P(DocumentStore, AFailureBetweenTheStepsOfDestructionLeavesNoRowWithoutItsFile) {
  using Step = VDocumentPlacement::DestroyStep;
  AddFolder(10, 0, 0);
  const Step steps[] = {Step::VersionsRead,    Step::PlacementsDeleted, Step::DocumentDeleted,
                        Step::VersionsDeleted, Step::Committed,         Step::FileRemoved};
  int32_t document = 800;
  for (Step stop : steps) {
    ++document;
    const StoredFile file = WriteStored("20240131/d" + std::to_string(document) + ".txt", "content");
    AddDocumentWithFile(document, 10, &file);
    AddVersion(document, 2, WriteStored("20240131/e" + std::to_string(document) + ".txt", "more"));
    placement.SetStepHook([stop](Step step) {
      if (step != stop) return;
      // A database failure before the commit, a crash after it.
      if (step == Step::Committed || step == Step::FileRemoved) throw std::runtime_error("crash");
      throw MyDBException("injected failure", "");
    });
    bool destroyed = false;
    try {
      destroyed = Destroy(10, document);
    } catch (const std::runtime_error&) {
    }
    placement.SetStepHook(nullptr);
    EXPECT_FALSE(destroyed) << static_cast<int>(stop);
    const bool committed = stop == Step::Committed || stop == Step::FileRemoved;
    EXPECT_EQ(Rows("DocumentInfo", document), committed ? 0 : 1) << static_cast<int>(stop);
    EXPECT_EQ(Rows("DocStruct", document), committed ? 0 : 1) << static_cast<int>(stop);
    EXPECT_EQ(Rows("SubVersion", document), committed ? 0 : 2) << static_cast<int>(stop);
    // Whatever row is left names a file that is there.
    if (!committed) {
      VCacheDocumentInfo record;
      memory.InvalidateDocument(VDocumentHandle(document));
      ASSERT_TRUE(records.Load(VDocumentHandle(document), 0, false, reporter, record));
      EXPECT_TRUE(fs::exists(record.SubVersionFile));
      ASSERT_TRUE(Destroy(10, document));
    }
  }
}

TEST_P(DocumentStore, AMissingDocumentLeavesTheIndexButAFailedReadRemovesNothing) {
  AddFolder(10, 0, 0);
  const StoredFile file = WriteStored("20240131/a.txt", "a");
  AddDocumentWithFile(900, 10, &file);
  VCacheDocumentInfo record;
  EXPECT_EQ(records.Load(VDocumentHandle(899), 0, true, reporter, record).Code(), ERR_DOCUMENT_ROW_MISSING);
  EXPECT_TRUE(reporter.Has(LOG_ERROR, ERR_DOCUMENT_ROW_MISSING));
  EXPECT_TRUE(IndexRemoved("D899"));

  Exec("ALTER TABLE SubVersion RENAME TO SubVersionAway");
  const VStoreResult failed = records.Load(VDocumentHandle(900), 0, true, reporter, record);
  Exec("ALTER TABLE SubVersionAway RENAME TO SubVersion");
  EXPECT_EQ(failed.Code(), ERR_DATABASE);
  EXPECT_TRUE(failed.IsReported()) << "its record went to the reporter";
  EXPECT_TRUE(reporter.Has(LOG_EXCEPTION, ERR_DATABASE));
  EXPECT_FALSE(IndexRemoved("D900"));
  // The next load reads in full again.
  ASSERT_TRUE(records.Load(VDocumentHandle(900), 0, true, reporter, record));
  EXPECT_EQ(record.Verdict, "вердикт");
  EXPECT_EQ(record.SubVersionFile, file.path);
}

namespace {

std::string Stamp(const TIMESTAMP_STRUCT& t) {
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
         std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) + "." +
         std::to_string(t.fraction);
}

// Every member a load fills, to compare two records.
std::string Describe(const VCacheDocumentInfo& r) {
  std::string out;
  for (int32_t n : {r.hDocument.GetValue(),
                    r.hSubVersion,
                    r.hCurrentSubVersion,
                    r.RealFileAttr,
                    r.Type,
                    r.TypeEx,
                    r.hAuthor,
                    r.hParentFolder.GetValue(),
                    r.SubVersionFileSize,
                    r.hCreator,
                    r.hKeeper,
                    r.Cost,
                    r.Edition,
                    r.hSignUser,
                    static_cast<int32_t>(r.FileCRC),
                    r.Category,
                    r.PageCount,
                    r.CopyCount,
                    r.hSecurity,
                    r.Indexing})
    out += std::to_string(n) + "|";
  for (const TIMESTAMP_STRUCT* t : {&r.Created, &r.VersionCreated, &r.Modified, &r.SignDate, &r.SenderDate,
                                    &r.ReplyDocReceiveDate, &r.CheckOutDate, &r.ReturnDate})
    out += Stamp(*t) + "|";
  for (const std::string* t : {&r.DocumentName,
                               &r.OriginalFileName,
                               &r.RealFileName,
                               &r.SubVersionFile,
                               &r.StoredFile,
                               &r.FileRoot,
                               &r.FileRefusal,
                               &r.DocDescr,
                               &r.UserComment,
                               &r.AutoKeyWord,
                               &r.AutoComment,
                               &r.ClientFileName,
                               &r.CmdLineForRead,
                               &r.CmdLineForEdit,
                               &r.ShortComment,
                               &r.DocumentType,
                               &r.Sender,
                               &r.SenderRegNum,
                               &r.RegNum,
                               &r.MasterDocRegNum,
                               &r.Residence,
                               &r.ReplyDocRegNum,
                               &r.OnApproval,
                               &r.DocumentCodePage,
                               &r.CheckOutComment,
                               &r.Verdict,
                               &r.FileVolumePath,
                               &r.ClientRecord.DocumentName,
                               &r.ClientRecord.FileExtension})
    out += *t + "|";
  return out;
}

}  // namespace

// Every column of the two rows lands in its member, texts trimmed (the
// check-out comment as stored), NULL columns leave the members as a new
// record has them, an older version reads its own row, a document without
// a current version reads none, and a missing row fails with its error.
TEST_P(DocumentStore, ALoadFillsEveryMemberFromItsColumn) {
  AddFolder(10, 0, 0);
  const StoredFile a = WriteStored("20240131/a.txt", "a");
  const StoredFile b = WriteStored("20240201/b.txt", "bb");
  AddDocumentWithFile(600, 10, &a, 1);
  AddVersion(600, 2, b);
  Exec(
      "UPDATE DocumentInfo SET hCurrentSubVersion=2, DocumentName=' Имя ', OriginalFileName='orig.doc', Type=16, "
      "TypeEx=3, hAuthor=7, Created='2024-01-02 03:04:05', Cost=11, hSecurity=0, DocDescr='описание', hSignUser=8, "
      "SignDate='2024-02-03 04:05:06', CmdLineForRead='read %s', CmdLineForEdit='edit %s', ShortComment=' кратко ', "
      "Category=4, DocumentType='Письмо', Sender='Иванов', SenderDate='2024-03-04 05:06:07', SenderRegNum='С-1', "
      "PageCount=12, CopyCount=2, MasterDocRegNum='М-1', Residence='Шкаф', ReplyDocRegNum='О-1', "
      "ReplyDocReceiveDate='2024-04-05 06:07:08', OnApproval='да', DocumentCodePage='1251', RegNum='Р-1', "
      "Verdict='вердикт' WHERE hDocument=600");
  Exec(
      "UPDATE SubVersion SET hCreator=9, Created='2024-05-06 07:08:09', hKeeper=100, Modified='2024-06-07 08:09:10', "
      "AutoComment='авто', AutoKeyWord='слова', UserComment='заметка', Edition=5, RealFileName='real.doc', "
      "RealFileAttr=32, CheckOutComment=' взят ', CheckOutDate='2024-07-08 09:10:11', "
      "ReturnDate='2024-08-09 10:11:12', Indexing=1 WHERE hDocument=600 AND hSubVersion=2");
  Exec("UPDATE SubVersion SET UserComment='первая', Indexing=2 WHERE hDocument=600 AND hSubVersion=1");
  // Every column that may be NULL is.
  Exec("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion) VALUES (601, 1)");
  Exec("INSERT INTO SubVersion (hDocument, hSubVersion) VALUES (601, 1)");
  AddDocumentWithFile(602, 10, nullptr);  // no current version
  AddVersion(602, 3, a);                  // a row of a version that is not current
  AddDocumentWithFile(603, 10, &a);
  Exec("DELETE FROM SubVersion WHERE hDocument=603");

  const std::string root = Storage();
  const auto described = [&](const VCacheDocumentInfo& record) {
    std::string text = Describe(record);
    for (size_t at = text.find(root); at != std::string::npos; at = text.find(root))
      text.replace(at, root.size(), "<root>/");
    return text;
  };
  // As Describe lists the members: numbers, dates, texts.
  const std::string current =
      "600|2|2|32|50|3|7|10|2|9|100|11|5|8|-1246880850|4|12|2|0|1|"
      "2024-1-2 3:4:5.0|2024-5-6 7:8:9.0|2024-6-7 8:9:10.0|2024-2-3 4:5:6.0|2024-3-4 5:6:7.0|2024-4-5 6:7:8.0|"
      "2024-7-8 9:10:11.0|2024-8-9 10:11:12.0|"
      "Имя|orig.doc|real.doc|<root>/20240201/b.txt|20240201\\b.txt|<root>/||описание|заметка|слова|авто|Имя.doc|"
      "read %s|edit %s|кратко|Письмо|Иванов|С-1|Р-1|М-1|Шкаф|О-1|да|1251| взят |вердикт||Имя|.doc|";
  const auto older = [](const char* attribute) {
    return std::string("600|1|2|") + attribute +
           "|65586|3|7|10|1|0|0|11|0|8|-390611389|4|12|2|0|2|"
           "2024-1-2 3:4:5.0|0-0-0 0:0:0.0|0-0-0 0:0:0.0|2024-2-3 4:5:6.0|2024-3-4 5:6:7.0|2024-4-5 6:7:8.0|"
           "0-0-0 0:0:0.0|0-0-0 0:0:0.0|"
           "Имя|orig.doc|report.txt|<root>/20240131/a.txt|20240131\\a.txt|<root>/||описание|первая|||Имя.txt|"
           "read %s|edit %s|кратко|Письмо|Иванов|С-1|Р-1|М-1|Шкаф|О-1|да|1251||вердикт||Имя|.txt|";
  };
  const std::string noDates =
      "0-0-0 0:0:0.0|0-0-0 0:0:0.0|0-0-0 0:0:0.0|0-0-0 0:0:0.0|0-0-0 0:0:0.0|0-0-0 0:0:0.0|"
      "0-0-0 0:0:0.0|0-0-0 0:0:0.0|";
  const auto nulls = [&](const char* attribute, const char* folder) {
    return std::string("601|1|1|") + attribute + "|0|0|0|" + folder + "|0|0|0|0|0|0|0|0|0|0|0|0|" + noDates +
           std::string(29, '|');  // every text empty
  };
  const std::string unversioned = "602|0|0|-1|0|0|0|10|0|0|0|0|0|0|0|0|0|0|0|0|" + noDates +
                                  "Отчёт|report.txt|report.txt|||||||||Отчёт.txt||||||||||||||вердикт||Отчёт|.txt|";
  // SQLite's driver writes 0 into the buffer of a NULL number; PostgreSQL's
  // leaves it as it was.
  const bool file = GetParam().file;
  const struct {
    int32_t document, version;
    std::string expected;  // empty: the load fails
    uint32_t error;
  } cases[] = {
      {600, 0, current, 0},
      {600, 2, current, 0},
      {600, 1, older(file ? "0" : "-1"), 0},
      {601, 0, file ? nulls("0", "0") : nulls("-1", "-1"), 0},
      {602, 0, unversioned, 0},
      {602, 3, unversioned, 0},
      {603, 0, "", ERR_SUBVERSION_NOT_FOUND},
      {600, 4, "", ERR_SUBVERSION_NOT_FOUND},
      {604, 0, "", ERR_DOCUMENT_ROW_MISSING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.document) + " version " + std::to_string(c.version));
    RecordingHandler own;
    VCacheDocumentInfo record;
    const VStoreResult loaded = records.Load(VDocumentHandle(c.document), c.version, false, own, record);
    ASSERT_EQ(loaded.IsOk(), !c.expected.empty());
    if (loaded) {
      EXPECT_EQ(described(record), c.expected);
      EXPECT_TRUE(own.Records().empty());
    } else {
      EXPECT_TRUE(own.Has(LOG_ERROR, c.error));
      EXPECT_EQ(loaded.Code(), static_cast<int32_t>(c.error));
      EXPECT_TRUE(loaded.IsReported());
    }
  }
}

// The documents of the reads together (for a run of search hits), and the
// keys the tests look them up by.
void DocumentStore::AddDocumentsOfEveryKind() {
  AddClass(20, {{8, kReader, 1}});
  AddClass(21, {{8, kStranger, 1}});
  AddFolder(10, 0, 20);
  AddFolder(11, 0, 21);  // the reader may not view it
  const StoredFile a = WriteStored("20240131/a.txt", "a");
  const StoredFile b = WriteStored("20240201/b.txt", "bb");
  AddDocumentWithFile(500, 10, &a);
  AddDocumentWithFile(501, 10, &a, 1);
  AddVersion(501, 2, b);
  Exec(
      "UPDATE DocumentInfo SET hCurrentSubVersion=2, Sender='Иванов', DocDescr='описание', "
      "SignDate='2024-02-01 10:20:30', PageCount=7 WHERE hDocument=501");
  Exec(
      "UPDATE SubVersion SET UserComment='заметка', CheckOutComment=' взят ', hKeeper=100 WHERE hDocument=501 AND "
      "hSubVersion=2");
  AddDocumentWithFile(502, 11, &b);       // in the denied folder
  AddDocumentWithFile(503, 10, nullptr);  // no version at all
  AddDocumentWithFile(504, 10, &a);
  Exec("DELETE FROM SubVersion WHERE hDocument=504");  // its current version is gone
  AddDocumentWithFile(506, 11, &a);
  Exec("UPDATE DocumentInfo SET hSecurity=20 WHERE hDocument=506");  // its own class lets the reader in
  AddDocumentWithFile(507, 10, &b, 3, "/no/such/volume");            // a stored path that is refused
  AddDocumentWithFile(508, 10, &a);
  Exec("UPDATE DocumentInfo SET hSecurity=21 WHERE hDocument=508");  // its own class keeps the reader out
  // 505 was never stored (or deleted since).
}

const std::vector<int32_t> kEveryKind{500, 501, 502, 503, 504, 505, 506, 507, 508};
const std::vector<std::string> kEveryKey{"D500-V1", "D501-V2", "D501-V1", "D501",    "D502-V1", "D503",
                                         "D504-V1", "D505-V1", "D506-V1", "D507-V3", "D508-V1"};

// What a walk's check answers where a load by key succeeds or not.
VDocumentWalk::Verdict Decided(bool ok) {
  return ok ? VDocumentWalk::Verdict::Passed : VDocumentWalk::Verdict::Refused;
}

std::vector<DocumentStore::Outcome> DocumentStore::LoadsOneByOne() {
  DocumentTestCache otherMemory;
  VMemoryDocumentCache<DocumentTestCache> otherCache{otherMemory};
  VDocumentRecords alone{db, otherCache, checks, locks, paths, indexClient};
  std::vector<Outcome> outcomes;
  for (const std::string& key : kEveryKey) {
    VCacheDocumentInfo record;
    const bool ok = alone.LoadByKey(VURL(key.c_str()), kReader, 8, true, false, reporter, record).IsOk();
    outcomes.push_back({ok, ok ? Describe(record) : ""});
  }
  return outcomes;
}

std::vector<VURL> DocumentStore::EveryKindOnEmptyCaches(std::vector<Outcome>& expected) {
  AddDocumentsOfEveryKind();
  expected = LoadsOneByOne();
  cache.ClearAll();
  memory.ClearAll();
  std::vector<VURL> urls;
  for (const std::string& key : kEveryKey) urls.emplace_back(key.c_str());
  return urls;
}

// Documents read together (for a run of search hits) must come out as each
// read alone, with the same right decisions, and cached the same way; so
// must the few columns a walk's checks read of them.
TEST_P(DocumentStore, RecordsReadTogetherEqualRecordsReadOneByOne) {
  AddDocumentsOfEveryKind();
  const std::vector<int32_t>& all = kEveryKind;
  std::vector<VDocumentHandle> handles;
  for (int32_t d : all) handles.emplace_back(d);
  std::vector<VCacheDocumentInfo> together;
  std::vector<VDocumentRecords::Brief> briefs;
  ASSERT_TRUE(records.LoadCurrentFromDB(handles, reporter, together));
  ASSERT_TRUE(records.LoadCurrentBriefsFromDB(handles, reporter, briefs));
  for (int32_t d : all) {
    SCOPED_TRACE(d);
    VCacheDocumentInfo alone;
    const bool loaded = records.LoadFromDB(VDocumentHandle(d), 0, reporter, alone).IsOk();
    const auto found = std::find_if(together.begin(), together.end(),
                                    [&](const VCacheDocumentInfo& r) { return r.hDocument.GetValue() == d; });
    const auto brief = std::find_if(briefs.begin(), briefs.end(),
                                    [&](const VDocumentRecords::Brief& b) { return b.hDocument.GetValue() == d; });
    // Every document that loads is read together, a card without a
    // version too; one whose current version's row is gone is left to its
    // own load. A card has no version for a walk's checks: no brief.
    ASSERT_EQ(found != together.end(), loaded);
    ASSERT_EQ(brief != briefs.end(), loaded && alone.hCurrentSubVersion != 0);
    if (found == together.end()) continue;
    EXPECT_EQ(Describe(*found), Describe(alone));
    if (brief == briefs.end()) continue;
    EXPECT_EQ(brief->hCurrentSubVersion, alone.hCurrentSubVersion);
    EXPECT_EQ(brief->hSecurity, alone.hSecurity);
    EXPECT_EQ(brief->hParentFolder.GetValue(), alone.hParentFolder.GetValue());
  }
  EXPECT_EQ(together.size(), 7u);

  const std::vector<std::string>& keys = kEveryKey;
  const std::vector<Outcome> expected = LoadsOneByOne();
  EXPECT_TRUE(expected[0].ok && expected[1].ok && expected[3].ok && expected[8].ok);
  EXPECT_FALSE(expected[4].ok || expected[6].ok || expected[7].ok || expected[10].ok);
  cache.ClearAll();

  std::vector<VURL> urls;
  for (const std::string& key : keys) urls.emplace_back(key.c_str());
  const auto loadsAsAlone = [&](size_t i) {
    SCOPED_TRACE(keys[i]);
    VCacheDocumentInfo record;
    const bool ok = records.LoadByKey(urls[i], kReader, 8, true, false, reporter, record).IsOk();
    EXPECT_EQ(ok, expected[i].ok);
    if (ok) {
      EXPECT_EQ(Describe(record), expected[i].record);
    }
  };
  // The keys of current versions that were found (and of the card without
  // one) load from the caches alone after a read ahead, records and
  // classes both: even without the table. So they do when the records stayed cached but the classes went:
  // the read ahead works the classes out of the cached records, the
  // documents' rows unread.
  for (const bool classesWent : {false, true}) {
    SCOPED_TRACE(classesWent ? "classes worked out of the cached records" : "classes read with the records");
    if (classesWent) Exec("ALTER TABLE DocumentInfo RENAME TO DocumentInfoAway");
    const VStoreResult ahead = records.LoadAhead(urls, reporter);
    if (!classesWent) {
      EXPECT_TRUE(ahead.IsOk());
    }
    if (!classesWent) Exec("ALTER TABLE DocumentInfo RENAME TO DocumentInfoAway");
    for (size_t i : {0, 1, 3, 4, 5, 8, 9, 10}) loadsAsAlone(i);
    Exec("ALTER TABLE DocumentInfoAway RENAME TO DocumentInfo");
    cache.ClearAll();
  }
  // Every key, the ones left to their own loads too, as before.
  for (size_t i = 0; i < keys.size(); ++i) loadsAsAlone(i);
  EXPECT_TRUE(IndexRemoved("D504-V1"));
  EXPECT_TRUE(IndexRemoved("D505-V1"));
}

// A walk over search hits reads only what its checks need, yet decides as
// the loads by key decide; what it read never enters the document cache, so
// a later load gives the whole record.
TEST_P(DocumentStore, AWalkDecidesAsLoadsByKeyAndCachesNoPartialRecord) {
  std::vector<Outcome> expected;
  std::vector<VURL> urls = EveryKindOnEmptyCaches(expected);
  const auto check = [&](VDocumentWalk& walk, size_t i) {
    SCOPED_TRACE(kEveryKey[i]);
    VDocumentWalk::Found found;
    const bool ok = walk.Check(urls[i], reporter, found) == VDocumentWalk::Verdict::Passed;
    EXPECT_EQ(ok, expected[i].ok);
    if (!ok) return;
    VCacheDocumentInfo record;
    ASSERT_TRUE(records.LoadByKey(urls[i], kReader, 8, true, false, reporter, record));
    EXPECT_EQ(found.hSubVersion, record.hSubVersion);
    EXPECT_EQ(found.hCurrentSubVersion, record.hCurrentSubVersion);
    EXPECT_EQ(found.hParentFolder.GetValue(), record.hParentFolder.GetValue());
  };
  {
    VDocumentWalk walk(records, checks, kReader, 8);
    walk.ReadAhead(urls, reporter);
    // The keys of current versions found are decided from what was read:
    // even without the tables, and without caching a record.
    Exec("ALTER TABLE DocumentInfo RENAME TO DocumentInfoAway");
    for (size_t i : {0, 1, 3, 4, 8, 9, 10}) {
      SCOPED_TRACE(kEveryKey[i]);
      VDocumentWalk::Found found;
      EXPECT_EQ(walk.Check(urls[i], reporter, found), Decided(expected[i].ok));
      VDocumentHandle document;
      int32_t version = 0;
      urls[i].GetDocument(document);
      urls[i].GetVersion(version);
      EXPECT_FALSE(documentCache.Contains(document, 0));
      EXPECT_FALSE(documentCache.Contains(document, version));
    }
    Exec("ALTER TABLE DocumentInfoAway RENAME TO DocumentInfo");
    // Every key, those left to their own loads too; later loads read whole records.
    for (size_t i = 0; i < urls.size(); ++i) check(walk, i);
    for (size_t i = 0; i < urls.size(); ++i) {
      VCacheDocumentInfo record;
      if (expected[i].ok && records.LoadByKey(urls[i], kReader, 8, true, false, reporter, record)) {
        EXPECT_EQ(Describe(record), expected[i].record) << kEveryKey[i];
      }
    }
  }
  EXPECT_TRUE(IndexRemoved("D504-V1"));
  EXPECT_TRUE(IndexRemoved("D505-V1"));

  // A record and class the caches hold are not read again; after a failed
  // read every key loads on its own.
  {
    VDocumentWalk walk(records, checks, kReader, 8);
    Exec("ALTER TABLE DocumentInfo RENAME TO DocumentInfoAway");
    RecordingHandler failures;
    walk.ReadAhead({urls[0]}, failures);
    check(walk, 0);
    EXPECT_FALSE(failures.Has(LOG_EXCEPTION, ERR_DATABASE));
    walk.ReadAhead(urls, failures);
    Exec("ALTER TABLE DocumentInfoAway RENAME TO DocumentInfo");
    EXPECT_TRUE(failures.Has(LOG_EXCEPTION, ERR_DATABASE));
    for (size_t i = 0; i < urls.size(); ++i) check(walk, i);
  }
  // The Administrator passes; no rights asked passes.
  {
    VDocumentWalk admin(records, checks, VPrincipals::ADMINISTRATOR_USER, 8);
    VDocumentWalk none(records, checks, kStranger, 0);
    admin.ReadAhead(urls, reporter);
    none.ReadAhead(urls, reporter);
    VDocumentWalk::Found found;
    EXPECT_EQ(admin.Check(VURL("D502-V1"), reporter, found), Decided(true));
    EXPECT_EQ(none.Check(VURL("D502-V1"), reporter, found), Decided(true));
    EXPECT_EQ(admin.Check(VURL("D505-V1"), reporter, found), Decided(false));
  }
}

// A walk tells a key the user may not see (no right, no such document) from
// a key it could not decide because a read of its load or check failed:
// that one is reported (number 1) and answered as a failure, whether the
// key was read ahead (its brief's check) or loads alone.
TEST_P(DocumentStore, AWalkTellsAFailedReadFromARefusal) {
  std::vector<Outcome> expected;
  const std::vector<VURL> urls = EveryKindOnEmptyCaches(expected);
  using V = VDocumentWalk::Verdict;
  const struct {
    const char* key;
    bool readAhead;
    const char* table;  // unreadable during the check; null: none
    V verdict;
  } cases[] = {
      {"D500-V1", true, nullptr, V::Passed},
      {"D508-V1", true, nullptr, V::Refused},   // its own class keeps the reader out
      {"D502-V1", false, nullptr, V::Refused},  // its home folder does
      {"D505-V1", false, nullptr, V::Refused},  // no such document
      {"D500-V1", true, "SecurityClassInfo", V::Failed},
      {"D500-V1", true, "FolderInfo", V::Failed},  // the home folder's class
      {"D508-V1", true, "SecurityClassInfo", V::Failed},
      {"D500-V1", false, "DocumentInfo", V::Failed},
      {"D502-V1", false, "SecurityClassInfo", V::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.readAhead ? " read ahead" : " alone") + " " +
                 (c.table != nullptr ? c.table : "every table readable"));
    cache.ClearAll();
    memory.ClearAll();
    VDocumentWalk walk(records, checks, kReader, 8);
    if (c.readAhead) walk.ReadAhead(urls, reporter);
    if (c.table != nullptr) Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO Unreadable");
    RecordingHandler own;
    VDocumentWalk::Found found;
    const V verdict = walk.Check(VURL(c.key), own, found);
    if (c.table != nullptr) Exec(std::string("ALTER TABLE Unreadable RENAME TO ") + c.table);
    EXPECT_EQ(verdict, c.verdict);
    const auto records = own.Records();
    const bool reported = std::any_of(records.begin(), records.end(),
                                      [](const RecordingHandler::Record& r) { return r.number == ERR_DATABASE; });
    EXPECT_EQ(reported, c.verdict == V::Failed);
  }
}

// What one walk read serves the walks after it without a read, until the
// document changes: a new class, a move and a new current version are seen
// by the next walk.
TEST_P(DocumentStore, WalksShareWhatTheyReadUntilTheDocumentChanges) {
  std::vector<Outcome> expected;
  const std::vector<VURL> urls = EveryKindOnEmptyCaches(expected);
  {
    VDocumentWalk first(records, checks, kReader, 8);
    first.ReadAhead(urls, reporter);
  }
  // The keys of current versions found before: no statement, no failure.
  Exec("ALTER TABLE DocumentInfo RENAME TO DocumentInfoAway");
  {
    RecordingHandler failures;
    VDocumentWalk walk(records, checks, kReader, 8);
    const std::vector<size_t> read{0, 1, 3, 4, 8, 9, 10};
    std::vector<VURL> keys;
    for (size_t i : read) keys.push_back(urls[i]);
    walk.ReadAhead(keys, failures);
    for (size_t i : read) {
      VDocumentWalk::Found found;
      EXPECT_EQ(walk.Check(urls[i], failures, found), Decided(expected[i].ok)) << kEveryKey[i];
    }
    EXPECT_FALSE(failures.Has(LOG_EXCEPTION, ERR_DATABASE));
  }
  Exec("ALTER TABLE DocumentInfoAway RENAME TO DocumentInfo");

  {
    // As a change of the document's class writes it: shuts the reader out.
    VDBTransaction transaction(db);
    placement.SetDocumentSecurityOn(transaction, VDocumentHandle(500), 21);
    transaction.Commit();
  }
  documentCache.InvalidateDocumentSecurityClass(VDocumentHandle(500));
  cache.InvalidateDocumentClass(VDocumentHandle(500));
  ASSERT_TRUE(placement.MoveDocument(VDocumentHandle(502), VFolderHandle(11), VFolderHandle(10), reporter));
  Exec("UPDATE DocumentInfo SET hCurrentSubVersion=1 WHERE hDocument=501");
  documentCache.InvalidateDocument(VDocumentHandle(501));
  VDocumentWalk walk(records, checks, kReader, 8);
  walk.ReadAhead(urls, reporter);
  VDocumentWalk::Found found;
  EXPECT_EQ(walk.Check(VURL("D500-V1"), reporter, found), Decided(false));
  ASSERT_EQ(walk.Check(VURL("D502-V1"), reporter, found), Decided(true));
  EXPECT_EQ(found.hParentFolder.GetValue(), 10);
  ASSERT_EQ(walk.Check(VURL("D501"), reporter, found), Decided(true));
  EXPECT_EQ(found.hCurrentSubVersion, 1);
  EXPECT_EQ(found.hSubVersion, 1);
}

TEST_P(DocumentStore, WorkingDirectoriesComeFromTheDocumentElseItsFolderAndAreCachedPerUser) {
  AddFolder(10, 0, 0);
  AddDocumentWithFile(950, 10, nullptr);
  AddDocumentWithFile(951, 0, nullptr);
  Exec("INSERT INTO DocWorkingDir (hUser, hDocument, path) VALUES (100, 950, ' C:\\Work\\Own ')");
  int folderCalls = 0;
  records.SetFolderWorkingDir([&](const VFolderHandle& folder, int32_t user, VWorkingDir& out, VEventHandler&) {
    ++folderCalls;
    out.SetPath(("D:\\F" + std::to_string(folder.GetValue()) + "U" + std::to_string(user)).c_str());
    return true;
  });
  VCacheDocumentInfo doc, rootDoc;
  ASSERT_TRUE(records.Load(VDocumentHandle(950), 0, true, reporter, doc));
  ASSERT_TRUE(records.Load(VDocumentHandle(951), 0, true, reporter, rootDoc));
  VWorkingDir own, inherited, none;
  ASSERT_TRUE(records.GetWorkingDir(doc, 100, own, reporter));
  EXPECT_EQ(own.GetPath(), "C:\\Work\\Own");
  ASSERT_TRUE(records.GetWorkingDir(doc, 101, inherited, reporter));
  EXPECT_EQ(inherited.GetPath(), "D:\\F10U101");
  ASSERT_TRUE(records.GetWorkingDir(rootDoc, 100, none, reporter));
  EXPECT_TRUE(none.IsEmpty());
  VDocumentInfo exported;
  ASSERT_TRUE(records.ExportDocumentInfo(doc, 100, reporter, exported));
  EXPECT_EQ(exported.WorkingDir, "C:\\Work\\Own");

  // Served from the cache until the document changes.
  Exec("DELETE FROM DocWorkingDir");
  VWorkingDir again;
  ASSERT_TRUE(records.GetWorkingDir(doc, 100, again, reporter));
  EXPECT_EQ(again.GetPath(), "C:\\Work\\Own");
  EXPECT_EQ(folderCalls, 1);
  memory.InvalidateDocument(VDocumentHandle(950));
  VWorkingDir fresh;
  ASSERT_TRUE(records.GetWorkingDir(doc, 100, fresh, reporter));
  EXPECT_EQ(fresh.GetPath(), "D:\\F10U100");
}

// A page's working directories read together come out as those read one by
// one, and are cached per document and user the same way.
TEST_P(DocumentStore, WorkingDirectoriesReadTogetherEqualThoseReadOneByOne) {
  AddWorkingDirDocuments();
  std::vector<VCacheDocumentInfo> page;
  for (int32_t d : {960, 961, 962, 963, 960, 964}) {
    VCacheDocumentInfo record;
    ASSERT_TRUE(records.Load(VDocumentHandle(d), 0, true, reporter, record));
    page.push_back(record);
  }
  // One by one, on caches of their own.
  DocumentTestCache otherMemory;
  VMemoryDocumentCache<DocumentTestCache> otherCache{otherMemory};
  VDocumentRecords alone{db, otherCache, checks, locks, paths, indexClient};
  alone.SetFolderWorkingDir(FolderDir());
  std::vector<VWorkingDir> expected;
  for (const VCacheDocumentInfo& record : page) {
    expected.emplace_back();
    ASSERT_TRUE(alone.GetWorkingDir(record, 100, expected.back(), reporter));
  }
  // 964's directory is cached already and stays as it is.
  VWorkingDir kept;
  kept.SetPath("E:\\Kept");
  memory.m_documentWorkingDirCache.SetAt(DocumentForUser(VDocumentHandle(964), 100), kept);
  expected.back() = kept;

  ASSERT_TRUE(records.LoadWorkingDirsAhead(page, 100, reporter));
  // From the cache alone now.
  Exec("DELETE FROM DocWorkingDir");
  m_folderFails = true;
  for (size_t i = 0; i < page.size(); ++i) {
    SCOPED_TRACE(page[i].hDocument.GetValue());
    VWorkingDir together;
    ASSERT_TRUE(records.GetWorkingDir(page[i], 100, together, reporter));
    EXPECT_EQ(together.GetPath(), expected[i].GetPath());
    EXPECT_EQ(together.Type, expected[i].Type);
  }
  VWorkingDir own;
  ASSERT_TRUE(records.GetWorkingDir(page[0], 100, own, reporter));
  EXPECT_EQ(own.GetPath(), "C:\\Own");
  EXPECT_EQ(own.Type, 3);

  // A folder whose directory cannot be read leaves its documents uncached.
  memory.ClearWorkingDirs();
  ASSERT_TRUE(records.LoadWorkingDirsAhead(page, 100, reporter));
  VWorkingDir none;
  EXPECT_FALSE(memory.m_documentWorkingDirCache.Lookup(DocumentForUser(VDocumentHandle(962), 100), none));
  EXPECT_TRUE(memory.m_documentWorkingDirCache.Lookup(DocumentForUser(VDocumentHandle(961), 100), none));

  // Rows that cannot be read: each read answers the failure it reported,
  // and nothing is cached or exported.
  memory.ClearWorkingDirs();
  m_folderFails = false;
  Exec("ALTER TABLE DocWorkingDir RENAME TO DocWorkingDirAway");
  VWorkingDir unread;
  VDocumentInfo exported;
  const VStoreResult failures[] = {records.LoadWorkingDirsAhead(page, 100, reporter),
                                   records.GetWorkingDir(page[0], 100, unread, reporter),
                                   records.ExportDocumentInfo(page[0], 100, reporter, exported)};
  Exec("ALTER TABLE DocWorkingDirAway RENAME TO DocWorkingDir");
  for (const VStoreResult& failed : failures) {
    EXPECT_EQ(failed.Code(), ERR_DATABASE);
    EXPECT_TRUE(failed.IsReported());
  }
  EXPECT_FALSE(memory.m_documentWorkingDirCache.Lookup(DocumentForUser(VDocumentHandle(960), 100), none));
  EXPECT_EQ(exported.hDocument.GetValue(), VDocumentInfo().hDocument.GetValue());
}

// A page's records read with the user's working directories in one
// statement: records and directories as those read one by one, a document
// with two rows of its own once, a directory cached already kept.
TEST_P(DocumentStore, PageRecordsAndWorkingDirectoriesReadTogetherEqualThoseReadOneByOne) {
  AddWorkingDirDocuments();
  const std::vector<int32_t> documents{960, 961, 962, 963, 964, 965};  // 965: no such document
  // One by one, on caches of their own.
  DocumentTestCache otherMemory;
  VMemoryDocumentCache<DocumentTestCache> otherCache{otherMemory};
  VDocumentRecords alone{db, otherCache, checks, locks, paths, indexClient};
  alone.SetFolderWorkingDir(FolderDir());
  std::vector<std::string> expectedRecords;
  std::vector<VWorkingDir> expectedDirs;
  for (int32_t d : documents) {
    VCacheDocumentInfo record;
    expectedDirs.emplace_back();
    if (!alone.Load(VDocumentHandle(d), 0, false, reporter, record)) {
      expectedRecords.emplace_back();
      continue;
    }
    expectedRecords.push_back(Describe(record));
    ASSERT_TRUE(alone.GetWorkingDir(record, 100, expectedDirs.back(), reporter));
  }
  // 964's directory is cached already and stays as it is.
  VWorkingDir kept;
  kept.SetPath("E:\\Kept");
  memory.m_documentWorkingDirCache.SetAt(DocumentForUser(VDocumentHandle(964), 100), kept);
  expectedDirs[4] = kept;

  std::vector<VURL> keys;
  for (int32_t d : documents) keys.emplace_back(("D" + std::to_string(d)).c_str());
  // With the classes cached, the records and directories take one statement.
  for (int32_t d : documents) checks.GetDocumentSecurity(VDocumentHandle(d), 0);
  const long statements = g_SqlStatementCount.load();
  ASSERT_TRUE(records.LoadAhead(keys, 100, reporter));
  EXPECT_EQ(g_SqlStatementCount.load() - statements, 1);
  // From the caches alone now.
  Exec("DELETE FROM DocWorkingDir");
  m_folderFails = true;
  for (size_t i = 0; i + 1 < documents.size(); ++i) {
    SCOPED_TRACE(documents[i]);
    VCacheDocumentInfo record;
    ASSERT_TRUE(documentCache.Get(VDocumentHandle(documents[i]), 0, record));
    EXPECT_EQ(Describe(record), expectedRecords[i]);
    VWorkingDir together;
    ASSERT_TRUE(memory.m_documentWorkingDirCache.Lookup(DocumentForUser(VDocumentHandle(documents[i]), 100), together));
    EXPECT_EQ(together.GetPath(), expectedDirs[i].GetPath());
    EXPECT_EQ(together.Type, expectedDirs[i].Type);
  }
  EXPECT_TRUE(expectedRecords.back().empty());
  // The directories of another user were not read.
  VWorkingDir none;
  EXPECT_FALSE(memory.m_documentWorkingDirCache.Lookup(DocumentForUser(VDocumentHandle(962), 101), none));
}

TEST_P(DocumentStore, TextComesFromTheCompanionWhenAllowedElseIsExtractedAndStoredThere) {
  AddFolder(10, 0, 0);
  const StoredFile file = WriteStored("20240131/a.txt", "строка один\nстрока два\n");
  AddDocumentWithFile(960, 10, &file);
  VCacheDocumentInfo record;
  ASSERT_TRUE(records.Load(VDocumentHandle(960), 0, true, reporter, record));
  ASSERT_TRUE(VStoredText::WriteCompanion(VStoredText::CompanionPath(file.path), "из спутника"));
  std::string text;
  ASSERT_TRUE(files.GetDocumentText(record, true, text, reporter).IsOk());
  EXPECT_EQ(text, "из спутника");
  ASSERT_TRUE(files.GetDocumentText(record, false, text, reporter).IsOk());
  EXPECT_NE(text.find("строка два"), std::string::npos) << text;
  std::string companion;
  ASSERT_TRUE(VStoredText::ReadCompanion(VStoredText::CompanionPath(file.path), companion));
  EXPECT_EQ(companion, text);

  AddDocumentWithFile(961, 10, nullptr);
  Exec("UPDATE DocumentInfo SET ShortComment='кратко' WHERE hDocument=961");
  ASSERT_TRUE(records.Load(VDocumentHandle(961), 0, true, reporter, record));
  EXPECT_EQ(files.GetDocumentText(record, true, text, reporter).Code(), ERR_NO_FILE);
  EXPECT_EQ(text, "кратко");
}

// A page's snippet reads the window of a companion; without one the page
// extracts within its bounds, but never a version the indexing thread set
// aside, never again a file that gave no text (until the file changes),
// and nothing once its deadline has passed.
TEST_P(DocumentStore, APageExtractsAVersionsTextAtMostOnceWithinItsBounds) {
  AddFolder(10, 0, 0);
  const StoredFile plain = WriteStored("20240131/a.txt", "строка один\nстрока два\n");
  const StoredFile odd = WriteStored("20240131/b.bin", "no reader takes this");
  const StoredFile aside = WriteStored("20240131/c.txt", "отложенный текст");
  const StoredFile late = WriteStored("20240131/d.txt", "поздно");
  AddDocumentWithFile(960, 10, &plain);
  AddDocumentWithFile(961, 10, &odd);
  AddDocumentWithFile(962, 10, &aside);
  AddDocumentWithFile(963, 10, &late);
  Exec("UPDATE SubVersion SET Indexing=" + std::to_string(VDocumentVersions::INDEXING_UNREADABLE) +
       " WHERE hDocument=962");
  auto load = [&](int32_t document) {
    VCacheDocumentInfo record;
    EXPECT_TRUE(records.Load(VDocumentHandle(document), 0, true, reporter, record));
    return record;
  };
  VDocumentFiles::SessionBounds bounds;
  bounds.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  VTextAnalysis::TextWindow window;
  const uint64_t started = files.ExtractionsStarted();
  auto around = [&](int32_t document) {
    VCacheDocumentInfo record = load(document);
    return files.GetTextAround(record, 13, 80, bounds, window, reporter).Code();
  };

  EXPECT_EQ(around(962), ERR_FILE_IO);
  EXPECT_EQ(files.ExtractionsStarted(), started) << "a version set aside is not extracted";

  for (int page = 0; page < 2; ++page) {
    ASSERT_EQ(around(960), 0);
    EXPECT_EQ(window.text, "строка один\nстрока два\n");
    EXPECT_EQ(window.position, 13);
    EXPECT_EQ(files.ExtractionsStarted(), started + 1) << "then read from its companion";
  }

  for (int page = 0; page < 3; ++page) EXPECT_EQ(around(961), ERR_FILE_IO);
  EXPECT_EQ(files.ExtractionsStarted(), started + 2) << "a file that gave no text is tried once";
  TempDir::WriteFile(odd.path, "still no reader, but another file");
  EXPECT_EQ(around(961), ERR_FILE_IO);
  EXPECT_EQ(files.ExtractionsStarted(), started + 3);

  bounds.deadline = std::chrono::steady_clock::now();
  EXPECT_EQ(around(963), ERR_FILE_IO);
  EXPECT_EQ(files.ExtractionsStarted(), started + 3) << "no time left";
  bounds.deadline += std::chrono::minutes(5);
  EXPECT_EQ(around(963), 0) << "a page past its deadline is no failure of the file";
}

// A store write of several statements on the connection of a transaction
// gives back only the hold it was handed: each statement's close returns
// one, so a write that ran two statements on one hold left the open
// transaction's connection idle, and another session took it mid-write.
TEST_P(DocumentStore, WritesOfSeveralStatementsKeepTheTransactionsConnectionLent) {
  AddFolder(10, 0, 0);
  VDocumentInfo card;
  card.hDocument = VDocumentHandle(970);
  card.hParentFolder = VFolderHandle(10);
  card.DocumentName = "Карточка";
  VDocumentVersions::StoredFile file;
  file.storedPath = "a\\card.txt";
  file.realName = "card.txt";
  file.modified = TIMESTAMP_STRUCT{2025, 1, 31, 9, 0, 0, 0};
  const std::vector<std::pair<const char*, std::function<void(VDBConnection*)>>> writes = {
      {"a new card and its place", [&](VDBConnection* c) { EXPECT_TRUE(StoreStatementsProbe::InsertCard(c, card)); }},
      {"a first version made current",
       [&](VDBConnection* c) { StoreStatementsProbe::WriteFirstVersion(c, card.hDocument, "v", file); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    VDBTransaction tx(db);
    VDBConnection* held = tx.Connection();  // the hold the write gives back
    const long holds = held->GetRefCount();
    write(held);
    EXPECT_EQ(held->GetRefCount(), holds - 1);
    EXPECT_EQ(db.GetBusyConnectionCount(), 1);
    tx.Commit();
  }
  EXPECT_EQ(Rows("DocStruct", 970), 1);
  EXPECT_EQ(Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=970"), 1);
}

// Whether files are stored on a volume, as the start-up asks it of a storage
// folder it finds missing: by the rows' volume (none or empty is the main
// folder), and only for rows that name a file.
TEST_P(DocumentStore, TheRowsTellWhichVolumesHoldStoredFiles) {
  VDocumentVersions versions(db, documentCache, paths);
  auto has = [&versions](const std::string& volume) {
    bool found = true;
    EXPECT_TRUE(versions.HasStoredFilesOn(volume, found).IsOk()) << volume;
    return found;
  };
  EXPECT_FALSE(has(""));
  Exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, FileVolumePath) VALUES (980, 1, '', NULL)");
  Exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, FileVolumePath) VALUES (980, 2, NULL, '')");
  Exec(
      "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, FileVolumePath) VALUES (981, 1, "
      "'20240131\\a.1.doc', 'E:\\Store\\')");
  EXPECT_FALSE(has("")) << "rows without a file";
  EXPECT_TRUE(has("E:\\Store\\"));
  EXPECT_FALSE(has("F:\\Other\\"));
  Exec(
      "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, FileVolumePath) VALUES (982, 1, "
      "'20240131\\b.1.doc', NULL)");
  EXPECT_TRUE(has(""));
}

// The start's sample of a storage root spreads over all of its rows (the
// handles are random, so "the last 64" would be a few documents whose lost
// files decide the whole root); the counts by volume path and a moved
// volume's rows, as the start reads and moves them.
TEST_P(DocumentStore, ARootsSampleSpreadsOverItsRowsAndAMovedVolumesRowsFollowIt) {
  VDocumentVersions versions(db, documentCache, paths);
  const auto sample = [&versions](const std::string& volume, int limit) {
    std::vector<VDocumentVersions::StoredFile> files;
    EXPECT_TRUE(versions.SampleStoredFilesOn(volume, limit, files).IsOk()) << volume;
    std::vector<int> handles;
    for (const auto& file : files) handles.push_back(std::stoi(file.storedPath.substr(2)));
    return handles;
  };
  EXPECT_TRUE(sample("V\\", 64).empty());
  for (int h = 1; h <= 200; ++h)
    Exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, FileVolumePath) VALUES (" +
         std::to_string(h) + ", 1, 'd\\" + std::to_string(h) + "', 'V\\')");
  Exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, FileVolumePath) VALUES (500, 1, 'd\\500', "
       "'W\\')");
  Exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, FileVolumePath) VALUES (501, 1, NULL, "
       "'X\\')");
  struct Case {
    int limit;
    size_t size;
  } cases[] = {{64, 64}, {200, 200}, {300, 200}, {1, 1}, {0, 0}};
  for (const Case& c : cases) {
    const std::vector<int> taken = sample("V\\", c.limit);
    ASSERT_EQ(taken.size(), c.size) << c.limit;
    if (taken.empty()) continue;
    EXPECT_EQ(taken.front(), 1) << c.limit;
    EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
    EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end()) << "no row twice";
    if (c.size > 1) {
      EXPECT_GE(taken.back(), 200 - 200 / static_cast<int>(c.size)) << "the last rows too";
    }
    for (size_t i = 1; i < taken.size(); ++i)
      EXPECT_LE(taken[i] - taken[i - 1], 200 / static_cast<int>(c.size) + 1) << "evenly apart";
  }

  std::vector<std::pair<std::string, long>> counts;
  ASSERT_TRUE(versions.CountStoredFilesByVolume(counts).IsOk());
  const std::vector<std::pair<std::string, long>> expected{{"V\\", 200}, {"W\\", 1}};
  EXPECT_EQ(counts, expected) << "only rows that name a file";
  ASSERT_TRUE(versions.MoveStoredFiles("V\\", "NEW\\").IsOk());
  ASSERT_TRUE(versions.CountStoredFilesByVolume(counts).IsOk());
  const std::vector<std::pair<std::string, long>> moved{{"NEW\\", 200}, {"W\\", 1}};
  EXPECT_EQ(counts, moved);
  EXPECT_EQ(sample("NEW\\", 64).size(), 64u);
}

// A new card is answered from the values written, not from a read of its
// row: the record must come out as the read gives it, byte for byte in the
// client's image, with the texts and dates a database stores otherwise
// than sent (cut, trimmed, without fractions, refused) read back instead.
TEST_P(DocumentStore, ANewCardsRecordIsTheOneItsRowReadsBackAs) {
  AddClass(20, {{8, kReader, 1}});
  AddFolder(10, 0, 20);
  const auto image = [&](const VCacheDocumentInfo& record) {
    VByteBuffer buffer;
    VDocumentInfo exported;
    EXPECT_TRUE(records.ExportDocumentInfo(record, kReader, reporter, exported, true));
    EXPECT_TRUE(exported.WriteTo(buffer));
    return std::string(buffer.GetData(), static_cast<size_t>(buffer.GetSize()));
  };
  struct Case {
    const char* name;
    std::function<void(VDocumentInfo&)> change;
    bool built;  // made from the values, not read
  };
  const std::vector<Case> cases = {
      {"plain", [](VDocumentInfo&) {}, true},
      {"every column set",
       [](VDocumentInfo& c) {
         c.Cost = 12;
         c.Type = 0x4 | 0x8 | 0x20000;
         c.Category = 2;
         c.RegNum = "  №17/'б'  ";
         c.PageCount = -1;
         c.CopyCount = 2147483647;
         c.MasterDocRegNum = "М-1";
         c.ReplyDocRegNum = "О-2";
         c.OnApproval = "да";
         c.DocumentCodePage = "1251";
         c.ReplyDocReceiveDate = TIMESTAMP_STRUCT{2024, 2, 29, 23, 59, 59, 0};
       },
       true},
      {"dates with fractions and at the ends of the years",
       [](VDocumentInfo& c) {
         c.Created = TIMESTAMP_STRUCT{2025, 1, 31, 9, 0, 0, 999000000};
         c.SenderDate = TIMESTAMP_STRUCT{1, 1, 1, 0, 0, 0, 0};
         c.ReplyDocReceiveDate = TIMESTAMP_STRUCT{9999, 12, 31, 23, 59, 59, 0};
       },
       true},
      {"dates that are no dates, stored as none",
       [](VDocumentInfo& c) {
         c.SenderDate = TIMESTAMP_STRUCT{2025, 13, 1, 0, 0, 0, 0};
         c.ReplyDocReceiveDate = TIMESTAMP_STRUCT{2025, 0, 0, 0, 0, 0, 0};
       },
       true},
      {"texts of the longest length read whole, spaces and tabs around",
       [](VDocumentInfo& c) {
         c.ShortComment = std::string(127, 'x') + std::string(127, 'y');
         std::string cyrillic;
         while (cyrillic.size() < VCacheDocumentInfo::kMaxText) cyrillic += "ж";
         c.Sender = cyrillic;
         c.Residence = " \tполка 'В'\t ";
       },
       true},
      {"a text longer than a record reads", [](VDocumentInfo& c) { c.ShortComment = std::string(255, 'z'); }, false},
      {"a Cyrillic text longer than a record reads",
       [](VDocumentInfo& c) {
         c.DocumentType.clear();
         while (c.DocumentType.size() <= VCacheDocumentInfo::kMaxText) c.DocumentType += "щ";
       },
       false},
      {"a day its month does not have",
       [](VDocumentInfo& c) { c.SenderDate = TIMESTAMP_STRUCT{2025, 2, 29, 0, 0, 0, 0}; }, false},
      {"midnight as the 24th hour", [](VDocumentInfo& c) { c.SenderDate = TIMESTAMP_STRUCT{2025, 3, 1, 24, 0, 0, 0}; },
       false},
  };
  int32_t document = 980;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    VDocumentInfo card;
    card.hDocument = VDocumentHandle(++document);
    card.hParentFolder = VFolderHandle(10);
    card.DocumentName = "Акт приёмки 'финал' №" + std::to_string(document);
    card.hAuthor = kReader;
    card.Created = TIMESTAMP_STRUCT{2025, 1, 31, 9, 0, 0, 0};
    card.Category = 3;
    card.ShortComment = "Договор с ООО 'Ромашка'";
    card.DocumentType = "Акт";
    card.Sender = "О'Брайен";
    card.SenderRegNum = "вх-12";
    card.SenderDate = TIMESTAMP_STRUCT{2025, 1, 30, 9, 0, 0, 0};
    card.Residence = "Шкаф №2";
    card.PageCount = 3;
    test.change(card);
    bool inserted = false;
    try {
      VDBTransaction tx(db);
      inserted = StoreStatementsProbe::InsertCard(tx.Connection(), card);
      tx.Commit();
    } catch (const MyDBException&) {
      // A database that refuses the card has nothing to answer from.
    }
    VCacheDocumentInfo built;
    EXPECT_EQ(VDocumentRecords::InsertedRow(card, built), test.built);
    if (!inserted) continue;
    VCacheDocumentInfo read;
    ASSERT_TRUE(records.LoadFromDB(card.hDocument, 0, reporter, read));
    VCacheDocumentInfo answered;
    ASSERT_TRUE(records.LoadInserted(card, kReader, 0, true, reporter, answered));
    EXPECT_EQ(Describe(answered), Describe(read));
    EXPECT_EQ(image(answered), image(read));
    // Neither is cached: the next load reads the row.
    VCacheDocumentInfo cached;
    EXPECT_FALSE(documentCache.Get(card.hDocument, 0, cached));
  }
  // The same right decisions as a load by key.
  VDocumentInfo card;
  card.hDocument = VDocumentHandle(980);
  card.hParentFolder = VFolderHandle(10);
  card.DocumentName = "Без прав";
  card.Created = TIMESTAMP_STRUCT{2025, 1, 31, 9, 0, 0, 0};
  {
    VDBTransaction tx(db);
    ASSERT_TRUE(StoreStatementsProbe::InsertCard(tx.Connection(), card));
    tx.Commit();
  }
  VURL key;
  key.SetDocument(card.hDocument, 0);
  for (const int32_t user : {kReader, kStranger}) {
    SCOPED_TRACE(user);
    VCacheDocumentInfo answered, loaded;
    const bool granted = records.LoadInserted(card, user, 8, false, reporter, answered).IsOk();
    EXPECT_EQ(granted, user == kReader);
    EXPECT_EQ(granted, records.LoadByKey(key, user, 8, false, false, reporter, loaded).IsOk());
  }
}

// The indexing queue names who stored each queued version (0 when the row
// names nobody) and can leave out given users' versions, so that one
// user's long run does not hide the versions of others queued behind it;
// taken, indexed and set-aside versions are never listed, and the limit
// holds.
TEST_P(DocumentStore, QueuedVersionsComeWithWhoStoredThemAndAUsersRunCanBeLeftOut) {
  VDocumentVersions versions{db, documentCache, paths};
  // hDocument, creator (-1: NULL), indexing state
  const int rows[][3] = {{700, 7, 0}, {701, 7, 0}, {702, 7, 0}, {703, 7, 1}, {704, 8, 0},
                         {705, -1, 0}, {706, 9, 2}, {707, 9, 3}, {708, 9, 0}};
  for (const auto& row : rows)
    Exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, hCreator, Indexing) VALUES (" +
         std::to_string(row[0]) + ", 1, 'q.txt', " + (row[1] < 0 ? std::string("NULL") : std::to_string(row[1])) +
         ", " + std::to_string(row[2]) + ")");
  using Found = std::set<std::pair<int32_t, int32_t>>;  // document, uploader
  auto list = [&](size_t limit, const std::vector<int32_t>& skip) {
    std::vector<VDocumentVersions::QueuedVersion> out{{{VDocumentHandle(1), 1}, 1}};  // cleared first
    EXPECT_TRUE(versions.ListQueuedForIndexing(limit, skip, out).IsOk());
    Found found;
    for (const auto& q : out) {
      EXPECT_EQ(q.version.version, 1);
      found.insert({q.version.document.GetValue(), q.uploader});
    }
    EXPECT_EQ(found.size(), out.size()) << "each once";
    return found;
  };
  const Found all{{700, 7}, {701, 7}, {702, 7}, {704, 8}, {705, 0}, {708, 9}};
  EXPECT_EQ(list(100, {}), all);
  EXPECT_EQ(list(2, {}).size(), 2u);
  EXPECT_TRUE(list(0, {}).empty());
  EXPECT_EQ(list(100, {7}), (Found{{704, 8}, {705, 0}, {708, 9}}));
  EXPECT_EQ(list(100, {7, 0, 9}), (Found{{704, 8}}));
  EXPECT_EQ(list(100, {7, 8, 9, 0}), Found{});
  // Even with a limit below one user's run, another's version is found.
  EXPECT_EQ(list(1, {7, 0, 9}), (Found{{704, 8}}));
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentStore, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });
