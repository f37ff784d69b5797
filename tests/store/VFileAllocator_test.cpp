#include "store/VFileAllocator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/VRegKey.h"
#include "platform/FileUtils.h"
#include "platform/VPaths.h"
#include "store/VStoragePaths.h"
#include "text/VStoredText.h"
#include "support/DbTestEnv.h"

namespace {

namespace fs = std::filesystem;

// A server folder with its main document folder and volume folders, the
// volumes' settings, and free space that each test sets per root.
class AllocatorFixture : public ::testing::Test {
 protected:
  // Files laid out for a sweep of leftovers (each holding "x"), and
  // whether the sweep is to remove each.
  struct Planted {
    const char* path;
    bool removed;
  };
  void Plant(const std::vector<Planted>& files) {
    for (const Planted& f : files) {
      fs::create_directories(fs::path(dir.File(f.path)).parent_path());
      TempDir::WriteFile(dir.File(f.path), "x");
    }
  }
  void ExpectSwept(const std::vector<Planted>& files) {
    for (const Planted& f : files) EXPECT_EQ(fs::exists(dir.File(f.path)), !f.removed) << f.path;
  }

  AllocatorFixture() {
    TempDir::WriteFile(dir.File("mounts"), "");
    for (const char* folder : {"DOCBASE", "vol1", "vol2"}) fs::create_directories(dir.File(folder));
    allocator.SetFreeSpace([this](const std::string& root, uint64_t& freeBytes) {
      auto it = space.find(root);
      if (it == space.end()) return false;  // cannot tell
      freeBytes = it->second;
      return true;
    });
    allocator.SetToday([] { return std::string("20240131"); });
  }

  // VOLUMEnn with the given id and path.
  void AddVolume(int n, int32_t id, const std::string& path, uint32_t minSize = 0) {
    char name[32];
    std::snprintf(name, sizeof name, "\\VOLUME%02d", n);
    VRegKey key(Area() + name);
    key.SetDWORD("Volume Id", static_cast<uint32_t>(id));
    key.SetString("Volume path", path);
    key.SetString("Login as", "archive");
    key.SetString("Password", "s3cret-Pa55");
    key.SetDWORD("Min size", minSize);
  }
  std::string Area() const { return std::string(kServerRegistryRoot) + "Volumes"; }
  void Load() {
    allocator.SetMainPath(dir.File("DOCBASE/"));
    allocator.LoadVolumes(Area(), [this](const std::string& line) { shown.push_back(line); });
    // As the server's start does: rows may name the volumes' files.
    paths.SetVolumeRoots(allocator.ConfiguredRoots());
  }
  std::string Shown() const {
    std::string all;
    for (const auto& line : shown) all += line + "\n";
    return all;
  }

  // Runs `step(thread, n)` kEach times on each of kThreads threads at once.
  static constexpr int kThreads = 8;
  static constexpr int kEach = 5;
  static void RunAtOnce(const std::function<void(int, int)>& step) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&step, t] {
        for (int n = 0; n < kEach; ++n) step(t, n);
      });
    for (auto& thread : threads) thread.join();
  }

  TestServerDir dir{DKSRV_SOURCE_DIR};
  VMountTable mounts{dir.File("mounts")};
  VStoragePaths paths{dir.Path(), dir.File("DOCBASE/"), mounts};
  VFileAllocator allocator{paths};
  std::map<std::string, uint64_t> space;
  std::vector<std::string> shown;
};

}  // namespace

TEST_F(AllocatorFixture, AFullRootIsPassedOverForTheNextOneWithRoom) {
  AddVolume(1, 7, dir.File("vol1/"), 100);
  AddVolume(2, 8, dir.File("vol2/"));
  Load();
  ASSERT_EQ(allocator.CountUsedVolumes(), 2) << Shown();
  // Main folder full; volume 1 has room for the file but not for its reserve.
  space[dir.File("DOCBASE/")] = 10;
  space[dir.File("vol1/")] = 1050;
  space[dir.File("vol2/")] = 5ull << 40;  // beyond 32 bits
  VFileAllocator::Placement where;
  std::string why;
  ASSERT_TRUE(allocator.AllocateFile("C:\\Users\\me\\report.doc", 3, 1000, where, why)) << why;
  EXPECT_EQ(where.volumePath, dir.File("vol2/"));
  EXPECT_EQ(where.storedPath, "20240131\\report.3.doc");
  EXPECT_EQ(where.fullPath, dir.File("vol2/20240131/report.3.doc"));
  EXPECT_TRUE(fs::exists(where.fullPath));
  // The stored form leads back to the file.
  std::string path;
  ASSERT_TRUE(paths.Resolve(where.volumePath, where.storedPath, path, why)) << why;
  EXPECT_EQ(path, where.fullPath);

  // Every root full: a clear refusal, nothing created.
  space[dir.File("vol2/")] = 999;
  EXPECT_FALSE(allocator.AllocateFile("b.doc", 0, 1000, where, why));
  EXPECT_NE(why.find("Нет места"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(dir.File("vol2/20240131/b.doc")));
}

TEST_F(AllocatorFixture, ARootThatCannotReportItsFreeSpaceIsNotTakenAsHavingRoom) {
  AddVolume(1, 7, dir.File("vol1/"));
  Load();
  VFileAllocator::Placement where;
  std::string why;
  EXPECT_FALSE(allocator.AllocateFile("a.doc", 0, 1, where, why));  // neither root can tell
  space[dir.File("vol1/")] = 100;
  ASSERT_TRUE(allocator.AllocateFile("a.doc", 0, 1, where, why)) << why;
  EXPECT_EQ(where.volumePath, dir.File("vol1/"));
  // The main folder, when it has room, comes first; its rows keep no volume.
  space[dir.File("DOCBASE/")] = 100;
  ASSERT_TRUE(allocator.AllocateFile("a.doc", 0, 1, where, why)) << why;
  EXPECT_EQ(where.volumePath, "");
  EXPECT_EQ(where.storedPath, "20240131\\a.doc");
}

TEST_F(AllocatorFixture, ASecondFileOfOneNameLandsInALetterFolder) {
  Load();
  space[dir.File("DOCBASE/")] = 1000;
  VFileAllocator::Placement first, second;
  std::string why;
  ASSERT_TRUE(allocator.AllocateFile("a.doc", 2, 1, first, why)) << why;
  ASSERT_TRUE(allocator.AllocateFile("a.doc", 2, 1, second, why)) << why;
  EXPECT_EQ(first.storedPath, "20240131\\a.2.doc");
  ASSERT_EQ(second.storedPath.size(), std::string("20240131\\QK\\a.2.doc").size()) << second.storedPath;
  EXPECT_EQ(second.storedPath.substr(0, 9), "20240131\\");
  EXPECT_EQ(second.storedPath.substr(11), "\\a.2.doc");
  EXPECT_TRUE(fs::exists(second.fullPath));
  EXPECT_FALSE(allocator.AllocateFile("..", 0, 1, first, why));
}

// A backup leaves out the files whose names end as an unfinished upload's:
// a client's file named so is stored under another ending, in every form of
// placement (plain, claimed, numbered), and stays in the backup.
TEST_F(AllocatorFixture, NoStoredFileIsNamedAsAnUnfinishedUpload) {
  Load();
  space[dir.File("DOCBASE/")] = 1000;
  const std::string pending = VFileAllocator::kPendingSuffix;
  const auto claim = [](const std::string& path) { return CreateNewFile(path.c_str()) ? 0 : errno; };
  std::vector<std::string> names;
  for (int n = 0; n < 40; ++n) {
    VFileAllocator::Placement where;
    std::string why;
    if (n % 2 == 0) {
      ASSERT_TRUE(allocator.AllocateFile("notes" + pending, n % 4, 1, where, why)) << why;
    } else {
      ASSERT_TRUE(allocator.PlaceFile("notes" + pending, 1, 1, pending, claim, where, why)) << why;
      ASSERT_TRUE(RenameNoReplace((where.fullPath + pending).c_str(), where.fullPath.c_str()));
    }
    names.push_back(where.storedPath);
  }
  EXPECT_EQ(names[0], "20240131\\notes" + pending + "_");
  for (const std::string& name : names) EXPECT_FALSE(name.ends_with(pending)) << name;
}

// A scanner files "scan.pdf" all day: every upload gets a name of its own,
// long after the letter folders are used up, and no file is replaced.
TEST_F(AllocatorFixture, ThousandsOfFilesOfOneNameInOneDayEachGetANameOfTheirOwn) {
  Load();
  space[dir.File("DOCBASE/")] = 1000;
  constexpr int kFiles = 2000;
  std::set<std::string> stored;
  for (int n = 0; n < kFiles; ++n) {
    VFileAllocator::Placement where;
    std::string why;
    const std::string mine = std::to_string(n);
    // Every other one the way an upload places it: "<name>.part", then moved.
    if (n % 2 == 0) {
      ASSERT_TRUE(allocator.AllocateFile("scan.pdf", 1, 1, where, why)) << n << ": " << why;
      TempDir::WriteFile(where.fullPath, mine);
    } else {
      const auto claim = [&](const std::string& path) {
        return CreateNewFile(path.c_str()) && WriteWholeFile(path.c_str(), mine) ? 0 : errno;
      };
      ASSERT_TRUE(allocator.PlaceFile("scan.pdf", 1, 1, ".part", claim, where, why)) << n << ": " << why;
      const std::string temp = where.fullPath + ".part";
      ASSERT_TRUE(RenameNoReplace(temp.c_str(), where.fullPath.c_str())) << where.fullPath;
    }
    EXPECT_EQ(where.storedPath.substr(0, 9), "20240131\\");
    ASSERT_TRUE(stored.insert(where.fullPath).second) << where.fullPath;
  }
  std::set<std::string> contents;
  for (const auto& path : stored) contents.insert(TempDir::ReadFile(path));
  EXPECT_EQ(contents.size(), static_cast<size_t>(kFiles));  // each file still holds its own bytes
}

// What a killed upload leaves ("<name>.part" in a date or letter folder of
// any root, that no row names) goes at the start; every other file stays,
// a client's file that a row names with the same ending too.
TEST_F(AllocatorFixture, LeftoversOfKilledUploadsAreRemovedAndNothingElse) {
  AddVolume(1, 7, dir.File("vol1/"));
  Load();
  const std::vector<Planted> files = {
      {"DOCBASE/20240131/scan.1.pdf.part", true},
      {"DOCBASE/20240131/QK/scan.1.pdf.part", true},
      {"vol1/20231205/report.2.doc.part", true},
      {"DOCBASE/20240131/scan.1.pdf", false},
      {"DOCBASE/20240131/QK/scan.2.pdf", false},
      {"DOCBASE/notes.part", false},
      {"DOCBASE/2024013/a.part", false},
      {"DOCBASE/archive/a.part", false},
      {"DOCBASE/20240131/qk/a.part", false},
      {"DOCBASE/20240131/QK/deeper/a.part", false},
      {"DOCBASE/20240131/a.1.part", false},
      {"vol1/20231205/QK/b.2.part", false},
  };
  Plant(files);
  const std::set<std::pair<std::string, std::string>> rows = {{"", "20240131\\a.1.part"},
                                                              {dir.File("vol1/"), "20231205\\QK\\b.2.part"}};
  const auto named = [&](const std::string& volume, const std::string& stored) {
    return rows.count({volume, stored}) != 0;
  };
  EXPECT_EQ(allocator.RemoveLeftovers(".part", named), 3);
  ExpectSwept(files);
  EXPECT_EQ(allocator.RemoveLeftovers("", named), 0);
}

// What a text companion's writer killed mid-way leaves
// ("<file>.ft.txt.tmp<pid>.<n>" beside its stored file, in a date or letter
// folder of any root) goes at the start; the stored file, its companion and
// every name that is not exactly so, or has no stored file beside it, stay.
TEST_F(AllocatorFixture, LeftoversOfKilledCompanionWritersAreRemovedAndNothingElse) {
  AddVolume(1, 7, dir.File("vol1/"));
  Load();
  const std::vector<Planted> files = {
      {"DOCBASE/20240131/a.1.doc", false},
      {"DOCBASE/20240131/a.1.doc.ft.txt", false},
      {"DOCBASE/20240131/a.1.doc.ft.txt.tmp4242.7", true},
      {"DOCBASE/20240131/a.1.doc.ft.txt.tmp4242.8", true},
      {"DOCBASE/20240131/QK/b.2.pdf", false},
      {"DOCBASE/20240131/QK/b.2.pdf.ft.txt.tmp1.1", true},
      {"vol1/20231205/c.txt", false},
      {"vol1/20231205/c.txt.ft.txt.tmp99.12", true},
      {"DOCBASE/20240131/gone.doc.ft.txt.tmp5.1", false},  // no stored file beside it
      {"DOCBASE/20240131/a.1.doc.ft.txt.tmp4242", false},
      {"DOCBASE/20240131/a.1.doc.ft.txt.tmp4242.7x", false},
      {"DOCBASE/20240131/a.1.doc.ft.txt.tmpx.7", false},
      {"DOCBASE/20240131/a.1.doc.ft.txt.tmp.7", false},
      {"DOCBASE/20240131/a.1.doc.ft.txt.tmp1.2.3", false},
      {"DOCBASE/20240131/a.1.doc.txt.tmp1.2", false},
      {"DOCBASE/a.1.doc", false},
      {"DOCBASE/a.1.doc.ft.txt.tmp1.2", false},  // not in a date folder
      {"DOCBASE/20240131/n.doc", false},
      {"DOCBASE/20240131/n.doc.ft.txt.tmp3.4", false},  // a row names it
  };
  Plant(files);
  const auto named = [](const std::string& volume, const std::string& stored) {
    return volume.empty() && stored == "20240131\\n.doc.ft.txt.tmp3.4";
  };
  EXPECT_EQ(allocator.RemoveLeftovers(VStoredText::IsUnfinishedCompanion, named), 4);
  ExpectSwept(files);
}

TEST_F(AllocatorFixture, LoadingTestsEachVolumeAndNeverShowsItsPassword) {
  AddVolume(1, 7, dir.File("vol1/"));
  AddVolume(2, 7, dir.File("vol2/"));                 // duplicate id
  AddVolume(3, 9, dir.File("vol1/"));                 // duplicate path
  AddVolume(4, 10, dir.File("missing/"));             // cannot be written
  AddVolume(5, 11, "\\\\fs\\notmounted\\archive\\");  // share not mounted
  {
    VRegKey area(Area());
    area.SetDWORD("Use only additional volumes", 1);
  }
  Load();
  EXPECT_EQ(allocator.CountUsedVolumes(), 1) << Shown();
  EXPECT_TRUE(allocator.Volume(1).IsUsed());
  EXPECT_TRUE(allocator.UsesOnlyAdditionalVolumes());
  const std::string all = Shown();
  EXPECT_NE(all.find("не уникален"), std::string::npos) << all;
  EXPECT_NE(all.find("недоступен"), std::string::npos) << all;
  EXPECT_NE(all.find("не смонтирован"), std::string::npos) << all;
  EXPECT_EQ(all.find("s3cret-Pa55"), std::string::npos) << all;
  // The write test leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(dir.File("vol1"))) << all;
}

TEST_F(AllocatorFixture, WithoutAnyVolumeTheMainFolderIsUsedAfterAll) {
  AddVolume(1, 7, dir.File("missing/"));
  {
    VRegKey area(Area());
    area.SetDWORD("Use only additional volumes", 1);
  }
  Load();
  EXPECT_FALSE(allocator.UsesOnlyAdditionalVolumes());
  EXPECT_NE(Shown().find("переключение на основное хранилище"), std::string::npos);
}

TEST_F(AllocatorFixture, SessionsPlacingOneNameAtOnceEachGetAFileOfTheirOwn) {
  Load();
  space[dir.File("DOCBASE/")] = 1000;
  std::vector<std::vector<std::string>> placed(kThreads);
  RunAtOnce([&](int t, int) {
    VFileAllocator::Placement where;
    std::string why;
    if (allocator.AllocateFile("scan.pdf", 1, 1, where, why)) placed[t].push_back(where.fullPath);
  });
  std::set<std::string> distinct;
  for (const auto& mine : placed)
    for (const auto& path : mine) {
      EXPECT_TRUE(fs::exists(path)) << path;
      distinct.insert(path);
    }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
}

// Uploads claim "<name>.part" and move it to "<name>" without replacing; a
// plain placement may take the same name in between. Every file written
// keeps its own name and nothing is overwritten.
TEST_F(AllocatorFixture, WritersClaimingTemporaryNamesAtOnceNeverShareOrOverwriteAName) {
  Load();
  space[dir.File("DOCBASE/")] = 1000;
  std::vector<std::vector<std::pair<std::string, std::string>>> placed(kThreads);  // path, contents
  RunAtOnce([&](int t, int n) {
    VFileAllocator::Placement where;
    std::string why;
    const std::string mine = std::to_string(t) + "/" + std::to_string(n);
    if (t % 4 == 3) {  // a plain placement beside the uploads
      if (allocator.AllocateFile("scan.pdf", 1, 1, where, why)) {
        TempDir::WriteFile(where.fullPath, mine);
        placed[t].emplace_back(where.fullPath, mine);
      }
      return;
    }
    const auto claim = [&](const std::string& path) {
      return CreateNewFile(path.c_str()) && WriteWholeFile(path.c_str(), mine) ? 0 : errno;
    };
    if (!allocator.PlaceFile("scan.pdf", 1, 1, ".part", claim, where, why)) return;
    std::string temp = where.fullPath + ".part";
    while (!RenameFlushedFileNoReplace(temp.c_str(), where.fullPath.c_str())) {
      ASSERT_EQ(errno, EEXIST);
      const auto move = [&](const std::string& path) {
        return RenameNoReplace(temp.c_str(), path.c_str()) ? 0 : errno;
      };
      ASSERT_TRUE(allocator.PlaceFile("scan.pdf", 1, 1, ".part", move, where, why)) << why;
      temp = where.fullPath + ".part";
    }
    placed[t].emplace_back(where.fullPath, mine);
  });
  std::set<std::string> distinct;
  for (const auto& mine : placed)
    for (const auto& [path, contents] : mine) {
      EXPECT_EQ(TempDir::ReadFile(path), contents) << path;
      distinct.insert(path);
    }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& entry : fs::recursive_directory_iterator(dir.File("DOCBASE")))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();

  // A name whose final file exists is passed over even with no ".part".
  VFileAllocator::Placement where;
  std::string why;
  ASSERT_TRUE(allocator.AllocateFile("b.doc", 0, 1, where, why));
  VFileAllocator::Placement next;
  ASSERT_TRUE(allocator.PlaceFile(
      "b.doc", 0, 1, ".part", [](const std::string&) { return 0; }, next, why));
  EXPECT_NE(next.fullPath, where.fullPath);
}
