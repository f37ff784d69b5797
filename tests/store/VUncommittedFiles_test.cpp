// New stored files between the moment they take their name and the commit
// of their rows, on both databases: what a killed server leaves at each
// step is decided at the next start as this archive's own or not, and a
// writer that gives up never leaves a note that would make another
// writer's file look like its own.
#include "store/VUncommittedFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "db/VDBTransaction.h"
#include "platform/VClock.h"
#include "platform/VFileStream.h"
#include "store/DocumentFixture.h"
#include "store/VDocumentVersions.h"
#include "store/VFileAllocator.h"
#include "store/VPendingFile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "0a1b2c3d";

class UncommittedFiles : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    if (IsSkipped()) return;
    allocator.SetMainPath(Storage());
    allocator.SetOwnerTag(kTag);
    allocator.SetToday([] { return std::string("20240131"); });
  }
  long Notes() { return Scalar("SELECT COUNT(*) FROM UncommittedFile"); }
  long Retired(const std::string& stored) {
    return Scalar("SELECT COUNT(*) FROM RetiredFile WHERE SubVersionFile='" + stored + "'");
  }
  // A file written as a writer writes it: placed, filled, flushed.
  void Write(VPendingFile& pending, const std::string& name, VFileAllocator::Placement& placement) {
    VFileStream out;
    const auto create = [&out](const std::string& path) { return out.CreateNew(path) ? 0 : out.Error(); };
    std::string why;
    ASSERT_TRUE(pending.Place(name, 1, 5, create, placement, why)) << why;
    ASSERT_TRUE(out.Write("bytes", 5) && out.Sync() && out.Close());
  }
  void Move(VPendingFile& pending, const std::string& name, VFileAllocator::Placement& placement) {
    std::string why;
    ASSERT_TRUE(pending.MoveIntoPlace(name, 1, 5, placement, why)) << why;
  }

  VFileAllocator allocator{paths, &db};
  VDocumentVersions versions{db, documentCache, paths};
};

// Each state a killed server can leave a note in, and what the next start
// makes of it: only a file the note shows this archive moved to its name
// is retired (and goes after the keep time); a temporary still there means
// the name is not this file's, whatever holds it now.
TEST_P(UncommittedFiles, ANoteLeftByAKilledServerRetiresOnlyAFileItsWriterMovedThere) {
  AddFolder(10, 0, 0);
  enum Step { kNotMoved, kMoved, kMovedBackAndGone, kRowCommitted, kVolumeOutOfReach, kSharedWithSameTag };
  struct Case {
    const char* name;
    Step step;
    bool temporaryLeft;  // the temporary is there afterwards
    bool fileLeft;       // whatever has the name is there afterwards
    bool retired;
    bool noteLeft;
  } cases[] = {
      {"killed between the note and the move", kNotMoved, false, true, false, false},
      {"killed between the move and the rows", kMoved, false, true, true, false},
      {"killed after giving the name back", kMovedBackAndGone, false, false, false, false},
      {"the rows committed", kRowCommitted, false, true, false, false},
      {"its volume not connected", kVolumeOutOfReach, true, true, false, true},
      {"a root shared with an archive of the same tag", kSharedWithSameTag, true, true, false, true},
  };
  const auto volumeOf = [](Step step) -> std::string {
    return step == kVolumeOutOfReach ? "GONE" : step == kSharedWithSameTag ? "SHARED" : "";
  };
  const auto pathOf = [&](size_t n) {
    const std::string volume = volumeOf(cases[n].step);
    return dir.File((volume.empty() ? "DOCBASE" : volume) + "/20240131/c" + std::to_string(n) + ".doc");
  };
  const std::string suffix = VUncommittedFiles::TemporarySuffix(kTag);
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    const std::string path = pathOf(n);
    fs::create_directories(fs::path(path).parent_path());
    TempDir::WriteFile(path, "bytes");  // this writer's, or another's
    const std::string volume = volumeOf(c.step).empty() ? "" : volumeOf(c.step) + "\\";
    const std::string stored = "20240131\\c" + std::to_string(n) + ".doc";
    ASSERT_TRUE(VUncommittedFiles::Note(db, volume, stored, kTag).IsOk());
    if (c.step == kNotMoved || c.step == kVolumeOutOfReach || c.step == kSharedWithSameTag)
      TempDir::WriteFile(path + suffix, "this archive's temporary");
    if (c.step == kMovedBackAndGone) fs::remove(path);
    if (c.step == kRowCommitted) {
      StoredFile file;
      file.stored = stored;
      file.size = 5;
      AddDocumentWithFile(900, 10, &file);
    }
  }
  paths.SetVolumeRoots({dir.File("SHARED/")});
  VUncommittedFiles::Leftovers done;
  const auto decidable = [](const std::string& volume) { return volume != "SHARED\\"; };
  ASSERT_TRUE(VUncommittedFiles::RetireLeftovers(db, paths, VClock::NowSeconds(), decidable, done).IsOk());
  EXPECT_EQ(done.retired, 1u);
  EXPECT_EQ(done.temporary, 1u);
  EXPECT_EQ(done.waiting, 2u);
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const std::string stored = "20240131\\c" + std::to_string(n) + ".doc";
    EXPECT_EQ(fs::exists(pathOf(n) + suffix), c.temporaryLeft);
    EXPECT_EQ(fs::exists(pathOf(n)), c.fileLeft);
    EXPECT_EQ(Retired(stored), c.retired ? 1 : 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UncommittedFile WHERE SubVersionFile='" + stored + "'"),
              c.noteLeft ? 1 : 0);
  }
  // The retired one goes after the keep time, as any file no row names.
  VRetiredFiles::Drained drained;
  ASSERT_TRUE(placement.RemoveRetiredFiles(VClock::NowSeconds() + 3600, 1, 100, reporter, drained).IsOk());
  EXPECT_EQ(drained.removed, 1u);
  EXPECT_FALSE(fs::exists(pathOf(1)));
}

// A writer's file from its placement to its rows: the move is noted before
// the file takes its name and the rows' transaction drops the note; a
// name taken meanwhile keeps no note; a writer that gives up leaves no
// file and no note, and when its note cannot be dropped it leaves the
// temporary, so the next start neither retires the name (which another
// writer may have taken since) nor keeps the temporary.
TEST_P(UncommittedFiles, AWritersNoteLastsFromBeforeItsMoveToItsRowsAndNeverOutlivesItsTemporary) {
  AddFolder(10, 0, 0);
  AddDocumentWithFile(700, 10, nullptr);
  {
    // Kept: the rows' transaction drops the note.
    VPendingFile pending(allocator);
    VFileAllocator::Placement placement;
    Write(pending, "kept.doc", placement);
    EXPECT_TRUE(pending.Temp().ends_with(std::string(".") + kTag + ".~dkpart")) << pending.Temp();
    EXPECT_EQ(Notes(), 0) << "nothing noted before the move";
    // Another writer takes the name before the move: the file moves on,
    // and only its own name is noted.
    const std::string taken = placement.fullPath;
    TempDir::WriteFile(taken, "another writer's");
    Move(pending, "kept.doc", placement);
    EXPECT_EQ(TempDir::ReadFile(taken), "another writer's");
    EXPECT_NE(placement.fullPath, taken);
    EXPECT_EQ(Notes(), 1);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UncommittedFile WHERE SubVersionFile='" + placement.storedPath + "'"), 1);
    VCacheDocumentInfo record;
    ASSERT_TRUE(records.Load(VDocumentHandle(700), 0, true, reporter, record));
    VDocumentVersions::StoredFile file;
    file.storedPath = placement.storedPath;
    file.size = 5;
    file.user = 5;
    file.modified = {2024, 1, 31, 10, 0, 0, 0};
    VProtocolRow row;
    row.user = 5;
    row.objectKey = "D700";
    row.operation = 212;
    const VStoreResult added = versions.AddVersion(record, 1, file, row, reporter);
    ASSERT_TRUE(added.IsOk()) << added.Text();
    pending.Keep();
    EXPECT_EQ(Notes(), 0) << "dropped with the rows";
  }
  const auto stored = [this] {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(Storage()))
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), Storage()).string());
    std::sort(files.begin(), files.end());
    return files;
  };
  const std::vector<std::string> before = stored();
  {
    // Given up after the move (its rows failed).
    VPendingFile pending(allocator);
    VFileAllocator::Placement placement;
    Write(pending, "given up.doc", placement);
    Move(pending, "given up.doc", placement);
    EXPECT_EQ(Notes(), 1);
  }
  EXPECT_EQ(stored(), before) << "nothing left";
  EXPECT_EQ(Notes(), 0);

  // Given up while the database cannot drop its note.
  std::string name;
  {
    VPendingFile pending(allocator);
    VFileAllocator::Placement placement;
    Write(pending, "stuck.doc", placement);
    Move(pending, "stuck.doc", placement);
    name = placement.fullPath;
    Exec("ALTER TABLE UncommittedFile RENAME TO UncommittedAway");
  }
  Exec("ALTER TABLE UncommittedAway RENAME TO UncommittedFile");
  EXPECT_FALSE(fs::exists(name)) << "the name is given back";
  EXPECT_TRUE(fs::exists(name + VUncommittedFiles::TemporarySuffix(kTag))) << "its temporary waits for the start";
  TempDir::WriteFile(name, "taken since by another writer");
  VUncommittedFiles::Leftovers done;
  ASSERT_TRUE(VUncommittedFiles::RetireLeftovers(db, paths, VClock::NowSeconds(), {}, done).IsOk());
  EXPECT_EQ(done.retired, 0u);
  EXPECT_EQ(done.temporary, 1u);
  EXPECT_EQ(TempDir::ReadFile(name), "taken since by another writer");
  EXPECT_FALSE(fs::exists(name + VUncommittedFiles::TemporarySuffix(kTag)));
  EXPECT_EQ(Notes(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 0);
}

class UncommittedFilesConcurrent : public UncommittedFiles {};

// Writers of one name at once: each notes its own move and its rows'
// transaction (or its giving up) drops that note alone; no name is shared
// or overwritten, and nothing is left but the kept files.
TEST_P(UncommittedFilesConcurrent, WritersOfOneNameAtOnceNoteAndDropOnlyTheirOwnMoves) {
  constexpr int kWriters = 8;
  std::vector<std::string> kept(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([this, w, &kept] {
      VPendingFile pending(allocator);
      VFileAllocator::Placement placement;
      VFileStream out;
      const auto create = [&out](const std::string& path) { return out.CreateNew(path) ? 0 : out.Error(); };
      std::string why;
      const std::string bytes = "w" + std::to_string(w) + "abc";
      if (!pending.Place("scan.pdf", 1, bytes.size(), create, placement, why) ||
          !out.Write(bytes.data(), bytes.size()) || !out.Sync() || !out.Close() ||
          !pending.MoveIntoPlace("scan.pdf", 1, bytes.size(), placement, why)) {
        ADD_FAILURE() << w << ": " << why;
        return;
      }
      if (w % 2 == 1) return;  // given up
      try {
        // As the transaction that writes the file's rows drops it.
        VDBTransaction tx(db);
        VUncommittedFiles::Drop(tx.Connection(), placement.volumePath, placement.storedPath);
        tx.Commit();
        pending.Keep();
        kept[w] = placement.fullPath;
      } catch (const std::exception& error) {
        ADD_FAILURE() << w << ": " << error.what();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Notes(), 0);
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(Storage()))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::string listed;
  for (const std::string& file : files) listed += file + "\n";
  EXPECT_EQ(files.size(), static_cast<size_t>(kWriters / 2)) << "only the kept files, no temporary:\n" << listed;
  for (int w = 0; w < kWriters; w += 2)
    EXPECT_EQ(TempDir::ReadFile(kept[w]), "w" + std::to_string(w) + "abc") << kept[w];
}

INSTANTIATE_TEST_SUITE_P(Databases, UncommittedFilesConcurrent, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Databases, UncommittedFiles, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
