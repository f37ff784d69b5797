// The folder records and the folder tree store on both databases: the
// changes and what they leave in the tables and caches, the refusals with
// their codes, cycles through home rows and links, dated subfolders and
// registration numbers drawn by many sessions at once, and 64-bit sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VServerMemoryCache.h"
#include "store/VUserFoldersDB.h"
#include "support/TempDir.h"
#include "SecurityFixture.h"

namespace {

// Fixture for every test below, run once for each entry of kBackends, as the instantiation at the
// end sets up. It builds the folder records and the folder store on the fixture's db, locks,
// cache, checks and reporter. The helpers all act as user 5, which the tests also expect as a new
// folder's author.
class FolderStore : public SecurityFixture {
 protected:
  // A new folder below `parent` made by the store as the Administrator.
  int32_t Create(int32_t parent, const std::string& name) {
    // A failed create is recorded as a test failure that shows the caller's code, but it does not
    // stop the test. The returned handle is then whatever CreateFolder left in out.
    VFolderCaller caller(5, &reporter);
    VFolderHandle out;
    EXPECT_TRUE(folders.CreateFolder(VFolderHandle(parent), name, out, 0, caller)) << caller.Code();
    return out.GetValue();
  }
  // Every load goes through the memory cache. A test that edits rows with SQL must therefore
  // invalidate the folder before calling this, or it reads the record cached earlier.
  VCacheFolderInfo Record(int32_t folder) {
    VFolderCaller caller(5, &reporter);
    VCacheFolderInfo record;
    EXPECT_TRUE(records.Load(VFolderHandle(folder), 5, 0, false, caller, record)) << folder;
    return record;
  }
  // Counts FolderStruct rows for a raw SQL condition. Callers build the condition by joining
  // column names with handle numbers, for example "hSubFolder=" followed by a handle.
  long Rows(const std::string& where) { return Scalar("SELECT COUNT(*) FROM FolderStruct WHERE " + where); }

  // Declaration order matters: members are built in this order, and records and folders keep
  // references to memory. Moving memory below them would hand over an object that is not yet
  // constructed.
  VServerMemoryCache memory;
  VFolderRecords records{db, memory, checks};
  VFolderDB folders{db, memory, records, locks, cache, checks};
};

TEST_P(FolderStore, CreateRenameMoveLinkAndDeleteKeepRowsAndCachesTrue) {
  const int32_t a = Create(2, "A");
  const int32_t b = Create(a, "B");
  const int32_t c = Create(b, "C");
  // The count is one because only b was created directly under a; c sits one level deeper.
  EXPECT_EQ(Record(a).SubFolderCount, 1);
  EXPECT_EQ(Record(c).hParentFolder.GetValue(), b);
  EXPECT_EQ(Record(c).hAuthor, 5);

  VFolderCaller caller(5, &reporter);
  // RenameFolder takes the loaded record rather than a handle. It sets the short comment as well
  // as the name, and both checks below read back through the cache.
  ASSERT_TRUE(folders.RenameFolder(Record(b), "B2", "comment", caller));
  EXPECT_STREQ(Record(b).Name, "B2") << "the cached record went with the rename";
  EXPECT_STREQ(Record(b).ShortComment, "comment");

  // c moves from b to a: the cached counts of both parents follow.
  ASSERT_TRUE(folders.MoveFolder(VFolderHandle(c), VFolderHandle(b), VFolderHandle(a), caller));
  EXPECT_EQ(Record(c).hParentFolder.GetValue(), a);
  EXPECT_EQ(Record(b).SubFolderCount, 0);
  // a now holds b and c, and b holds nothing, so each parent's cached count changed by one in
  // opposite directions.
  EXPECT_EQ(Record(a).SubFolderCount, 2);

  // A link shows c in b as well; deleting c takes every row that shows it.
  ASSERT_TRUE(folders.LinkFolder(Record(c), Record(b), caller));
  bool isLink = false;
  ASSERT_TRUE(folders.IsFolderLink(VFolderHandle(b), VFolderHandle(c), isLink, caller));
  EXPECT_TRUE(isLink);
  VSimpleArray<FolderStruct> list;
  // The last flag before the caller leaves links out when true. Here it is false, so the link row
  // counts and c is b's only entry.
  ASSERT_TRUE(folders.GetSubfolders(Record(b), list, 5, true, false, caller));
  ASSERT_EQ(list.GetSize(), 1);
  EXPECT_EQ(list.GetAt(0)->hFolder.GetValue(), c);
  // With links left out, b lists nothing: c's only row in b is the link.
  ASSERT_TRUE(folders.GetSubfolders(Record(b), list, 5, true, true, caller));
  EXPECT_EQ(list.GetSize(), 0) << "links left out";

  // A working-directory row for c, so the delete can be seen clearing that table too.
  Exec("INSERT INTO FolderWorkingDir (hFolder,hUser,Type,path) VALUES (" + std::to_string(c) + ",5,0,'/w')");
  ASSERT_TRUE(folders.DeleteFolder(VFolderHandle(c), caller));
  // The condition matches both c's home row in a and its link row in b, so zero means both were
  // removed.
  EXPECT_EQ(Rows("hSubFolder=" + std::to_string(c)), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo WHERE hFolder=" + std::to_string(c)), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderWorkingDir WHERE hFolder=" + std::to_string(c)), 0);
  EXPECT_EQ(Record(b).SubFolderCount, 0);
  VCacheFolderInfo gone;
  // The load fails after the delete, so the cache did not keep serving the deleted record.
  EXPECT_FALSE(records.Load(VFolderHandle(c), 5, 0, false, caller, gone));
}

TEST_P(FolderStore, ARecordCarriesItsRowAndBothCounts) {
  const int32_t a = Create(2, "A");
  Create(a, "B");
  Create(a, "C");
  const std::string id = std::to_string(a);
  // These edits bypass the store; the invalidation below makes the next load read them. The padded
  // name checks that the loaded name is trimmed.
  Exec("UPDATE FolderInfo SET Name='  Inbox  ', DocCountLimit=7, ShortComment='note', hSecurity=4 WHERE hFolder=" + id);
  Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + id + ",900001,0)");
  Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + id + ",900002,1)");
  // Two rows in a, one of them a link, and one row in root folder 2. The expected count of 2 takes
  // both of a's rows and ignores the one in 2.
  Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (2,900003,0)");
  memory.InvalidateFolder(VFolderHandle(a));
  VCacheFolderInfo record = Record(a);
  EXPECT_EQ(record.hFolder.GetValue(), a);
  EXPECT_STREQ(record.Name, "Inbox");
  EXPECT_EQ(record.SubFolderCount, 2);
  EXPECT_EQ(record.DocCount, 2) << "links count, other folders' rows do not";
  EXPECT_EQ(record.DocCountLimit, 7);
  EXPECT_EQ(record.hSecurity, 4);
  EXPECT_NE(record.Type & VCacheFolderInfo::FOLDER_TYPE_OWN_SECURITY, 0);
  EXPECT_EQ(record.hParentFolder.GetValue(), 2);
  EXPECT_EQ(record.hAuthor, 5);
  EXPECT_STREQ(record.ShortComment, "note");
  // Created was filled in when the folder was made, so its year is not zero.
  EXPECT_NE(record.Created.year, 0);

  // Empty columns read as nothing.
  Exec(
      "UPDATE FolderInfo SET Name=NULL, DocCountLimit=NULL, ShortComment=NULL, Created=NULL, hSecurity=NULL, "
      "Type=NULL, hAuthor=NULL WHERE hFolder=" +
      id);
  memory.InvalidateFolder(VFolderHandle(a));
  // DocCount stays 2 after every column was nulled, because it comes from DocStruct rows and not
  // from a FolderInfo column.
  record = Record(a);
  EXPECT_STREQ(record.Name, "");
  EXPECT_EQ(record.DocCountLimit, 0);
  EXPECT_STREQ(record.ShortComment, "");
  EXPECT_EQ(record.Created.year, 0);
  EXPECT_EQ(record.Type, 0);
  EXPECT_EQ(record.hAuthor, 0);
  EXPECT_EQ(record.DocCount, 2);

  // The root named after the archive has no row of its own; its counts are still read.
  records.SetServerName("Archive");
  memory.InvalidateFolder(VFolderHandle(0));
  record = Record(0);
  EXPECT_STREQ(record.Name, "Archive");
  EXPECT_EQ(record.hParentFolder.GetValue(), -1);
  EXPECT_EQ(record.SubFolderCount, Rows("hFolder=0"));

  VFolderCaller caller(5, &reporter);
  VCacheFolderInfo gone;
  // An unknown handle fails the load and leaves ERR_FOLDER_NOT_FOUND as the caller's code.
  EXPECT_FALSE(records.Load(VFolderHandle(987654), 5, 0, false, caller, gone));
  EXPECT_EQ(caller.Code(), ERR_FOLDER_NOT_FOUND);
}

// A table of refusals. Each case gets a fresh caller so that the code checked is the one its own
// call left. The checks after the loop show that none of the refused calls changed parents or
// added a link row.
TEST_P(FolderStore, RefusalsCarryTheirCodesAndChangeNothing) {
  const int32_t a = Create(2, "A");
  const int32_t b = Create(a, "B");
  const int32_t c = Create(b, "C");
  struct Case {
    const char* what;
    std::function<bool(VFolderCaller&)> run;
    int32_t code;
  } cases[] = {
      {"delete a folder that holds one",
       [&](VFolderCaller& k) { return folders.DeleteFolder(VFolderHandle(a), k).IsOk(); }, 306},
      {"move into itself",
       [&](VFolderCaller& k) {
         return folders.MoveFolder(VFolderHandle(a), VFolderHandle(2), VFolderHandle(a), k).IsOk();
       },
       313},
      {"move below its own descendant",
       [&](VFolderCaller& k) {
         // c is a's grandchild, so this move would put a inside its own subtree.
         return folders.MoveFolder(VFolderHandle(a), VFolderHandle(2), VFolderHandle(c), k).IsOk();
       },
       313},
      {"move from a folder that does not show it",
       [&](VFolderCaller& k) {
         // c's home is b, not a, so the given source does not show it.
         return folders.MoveFolder(VFolderHandle(c), VFolderHandle(a), VFolderHandle(2), k).IsOk();
       },
       305},
      {"link into its own subtree",
       [&](VFolderCaller& k) { return folders.LinkFolder(Record(a), Record(c), k).IsOk(); }, 313},
      {"subfolders of an empty folder",
       [&](VFolderCaller& k) {
         VSimpleArray<FolderStruct> list;
         // GetSubfolders on c, which has no children, is expected to fail with a code rather than
         // return an empty list.
         return folders.GetSubfolders(Record(c), list, 5, true, false, k);
       },
       309},
  };
  for (const Case& test : cases) {
    VFolderCaller caller(5, &reporter);
    EXPECT_FALSE(test.run(caller)) << test.what;
    EXPECT_EQ(caller.Code(), test.code) << test.what;
  }
  EXPECT_EQ(Record(a).hParentFolder.GetValue(), 2);
  EXPECT_EQ(Record(c).hParentFolder.GetValue(), b);
  EXPECT_EQ(Rows("AsLink=1"), 0);
}

// A database that fails under a new folder's handle search ends it at the
// first failure: one record of it, not one for every candidate handle.
TEST_P(FolderStore, AFailedHandleSearchIsReportedOnce) {
  // Counts reporter records whose number is 1, the code this test expects from CreateFolder when
  // the database fails.
  auto failures = [&] {
    const auto records = reporter.Records();
    return std::count_if(records.begin(), records.end(), [](const auto& r) { return r.number == 1; });
  };
  const auto before = failures();
  // With FolderInfo renamed, every statement that reads it fails. The name is restored before any
  // check runs, so the fixture's later reads find the table again.
  Exec("ALTER TABLE FolderInfo RENAME TO Unreadable");
  VFolderCaller caller(5, &reporter);
  // out starts at 7, so finding 0 afterwards shows that CreateFolder cleared it on failure.
  VFolderHandle out(7);
  const VStoreResult created = folders.CreateFolder(VFolderHandle(2), "A", out, 0, caller);
  Exec("ALTER TABLE Unreadable RENAME TO FolderInfo");
  EXPECT_EQ(created.Code(), 1);
  // IsReported says the failure was already sent to the reporter, which is why exactly one new
  // record is expected.
  EXPECT_TRUE(created.IsReported());
  EXPECT_EQ(out.GetValue(), 0);
  EXPECT_EQ(failures() - before, 1);
}

// A link that a home-parent walk cannot see: c is shown in x, so moving x
// below c would show x inside itself.
TEST_P(FolderStore, ACycleThroughALinkIsRefused) {
  // x and c sit under root 2, and d under c. Walking home parents up from d gives d, c, 2 and
  // never meets x. Only the link from c into x makes d lie inside x.
  const int32_t x = Create(2, "X");
  const int32_t c = Create(2, "C");
  const int32_t d = Create(c, "D");
  VFolderCaller caller(5, &reporter);
  ASSERT_TRUE(folders.LinkFolder(Record(c), Record(x), caller));
  EXPECT_FALSE(folders.MoveFolder(VFolderHandle(x), VFolderHandle(2), VFolderHandle(d), caller));
  EXPECT_EQ(caller.Code(), 313);
  EXPECT_EQ(Record(x).hParentFolder.GetValue(), 2);
  // The walks that follow links still end on a cyclic table.
  Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (" + std::to_string(d) + "," + std::to_string(x) +
       ",1)");
  memory.ClearAll();
  VFolderDB::Statistics sums;
  EXPECT_TRUE(folders.GetFolderStatistics(VFolderHandle(x), sums, caller));
  // Three folders are counted for x: c, d, and x reached back through d's link. Each is taken
  // once, and that is how the walk ends instead of looping.
  EXPECT_EQ(sums.folders, 3);
  std::vector<int32_t> handles;
  folders.CollectSubfolderHandles(VFolderHandle(x), handles, true, caller);
  EXPECT_EQ(handles.size(), 3u);
  // The rights walk over the same cycle is expected to return true rather than run forever.
  EXPECT_TRUE(folders.CheckSubtreeRights(Record(x), 5, 10, caller));
}

TEST_P(FolderStore, ATooDeepTargetIsRefused) {
  // 1000 ancestors below the root, written directly.
  int32_t parent = 2;
  // Only FolderInfo rows with hParentFolder are written, with no FolderStruct rows. The depth
  // limit is therefore reached by following that column.
  for (int32_t i = 0; i < VFolderDB::kMaxDepth; ++i) {
    const int32_t folder = 10000 + i;
    Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder) VALUES (" + std::to_string(folder) + ",'n',0," +
         std::to_string(parent) + ")");
    parent = folder;
  }
  const int32_t a = Create(2, "A");
  VFolderCaller caller(5, &reporter);
  // a is not on the chain, so this refusal can come only from the walk above the target exceeding
  // kMaxDepth.
  EXPECT_FALSE(folders.CheckNoCycle(VFolderHandle(parent), VFolderHandle(a), caller));
  EXPECT_EQ(caller.Code(), 313);
}

TEST_P(FolderStore, ConcurrentFilingIntoTheSameDayMakesOneFolderPerLevel) {
  const int32_t dated = Create(2, "Входящие");
  VFolderCaller setter(5, &reporter);
  // After this call, asking the folder for a date builds two levels below it: a month folder and,
  // inside that, a day folder.
  ASSERT_TRUE(folders.SetFolderType(VFolderHandle(dated), VCacheFolderInfo::FOLDER_TYPE_DATED_DAY, setter));
  TIMESTAMP_STRUCT date{};
  date.year = 2003;
  date.month = 3;
  date.day = 5;
  constexpr int kSessions = 6;
  std::vector<int32_t> results(kSessions, -1);
  std::vector<std::thread> threads;
  // Loaded once and read by every thread. Each session has its own caller, and a failed call
  // leaves -1 in its slot.
  const VCacheFolderInfo record = Record(dated);
  for (int i = 0; i < kSessions; ++i)
    threads.emplace_back([&, i] {
      VFolderCaller caller(5, &reporter);
      VFolderHandle out;
      if (folders.GetDatedSubFolder(record, date, out, caller)) results[i] = out.GetValue();
    });
  for (auto& t : threads) t.join();
  EXPECT_NE(results[0], -1);
  EXPECT_TRUE(std::all_of(results.begin(), results.end(), [&](int32_t r) { return r == results[0]; }));
  // One row under the dated folder, one day folder and one month folder, with the day folder under
  // the month. Sessions racing on the same date created nothing twice.
  EXPECT_EQ(Rows("hFolder=" + std::to_string(dated)), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo WHERE Name='05 марта 2003 г.'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo WHERE Name='Март 2003 г.'"), 1);
  EXPECT_EQ(Record(results[0]).hParentFolder.GetValue(),
            static_cast<int32_t>(Scalar("SELECT hFolder FROM FolderInfo WHERE Name='Март 2003 г.'")));

  // A month outside 1 to 12 names no folder.
  date.month = 13;
  VFolderCaller caller(5, &reporter);
  VFolderHandle out;
  // A month of 13 is refused with code 423. The check after it shows that no folder named with a
  // '?' was written.
  EXPECT_FALSE(folders.GetDatedSubFolder(record, date, out, caller));
  EXPECT_EQ(caller.Code(), 423);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo WHERE Name LIKE '%?%'"), 0);
}

TEST_P(FolderStore, ConcurrentRegistrationNumbersAreAllDifferentAndNeverGoBack) {
  const int32_t root = Create(2, "Регистрация");
  const int32_t below = Create(root, "Отдел");
  VFolderCaller setter(5, &reporter);
  // The type is set on root, but numbers are drawn for the folder below it. GetRegNum finds the
  // counter in a folder above the one it is given.
  ASSERT_TRUE(folders.SetFolderType(VFolderHandle(root), VCacheFolderInfo::FOLDER_TYPE_REGNUM, setter));
  const VCacheFolderInfo record = Record(below);
  constexpr int kClients = 4, kEach = 25;
  // Each client fills only its own vector, so the threads share no container.
  std::vector<std::vector<std::string>> drawn(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      VFolderCaller caller(5, &reporter);
      for (int n = 0; n < kEach; ++n) {
        std::string text;
        if (folders.GetRegNum(record, text, caller)) drawn[i].push_back(text);
      }
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : drawn) all.insert(list.begin(), list.end());
  // 4 clients times 25 draws gives 100, and a set of size 100 means no number was handed out
  // twice.
  EXPECT_EQ(all.size(), static_cast<size_t>(kClients * kEach)) << "every number given once";

  VFolderCaller caller(5, &reporter);
  // 17 is below the 100 already drawn, so the counter is not lowered and the next draw is 101.
  ASSERT_TRUE(folders.SetRegNum(record, "ВХ-17", caller));  // below the counter: it stays
  std::string next;
  ASSERT_TRUE(folders.GetRegNum(record, next, caller));
  EXPECT_EQ(next, std::to_string(kClients * kEach + 1));
  // 500 is above the counter, so it is taken. The next draw is 501, plain digits without the
  // prefix.
  ASSERT_TRUE(folders.SetRegNum(record, "ВХ-500", caller));
  ASSERT_TRUE(folders.GetRegNum(record, next, caller));
  EXPECT_EQ(next, "501");
  // Retyping the folder keeps its counter.
  ASSERT_TRUE(folders.SetFolderType(VFolderHandle(root), 0, caller));
  ASSERT_TRUE(folders.SetFolderType(VFolderHandle(root), VCacheFolderInfo::FOLDER_TYPE_REGNUM, caller));
  ASSERT_TRUE(folders.GetRegNum(record, next, caller));
  EXPECT_EQ(next, "502");
  std::string none;
  // Folder 2 has no registration folder above it. The call still succeeds and leaves the text
  // empty.
  EXPECT_TRUE(folders.GetRegNum(Record(2), none, caller));
  EXPECT_TRUE(none.empty()) << "no counter above";
}

TEST_P(FolderStore, RegistrationNumberTexts) {
  const struct {
    const char* text;
    int64_t number;
  } cases[] = {{"17", 17}, {"А-045", 45}, {"А-Б", 0}, {"12-Б", 12}, {"  +8", 8}, {"-5", 0}, {"99999999999", -1}};
  for (const auto& c : cases) EXPECT_EQ(VFolderDB::ParseRegNum(c.text), c.number) << c.text;
}

TEST_P(FolderStore, StatisticsSumInSixtyFourBits) {
  const int32_t a = Create(2, "A");
  const int32_t b = Create(a, "B");
  // Documents 1 and 2 go in b and document 3 in a, each with a current subversion of 2000000000
  // bytes.
  for (int32_t d = 1; d <= 3; ++d) {
    Exec("INSERT INTO DocumentInfo (hDocument,DocumentName,hParentFolder,hCurrentSubVersion) VALUES (" +
         std::to_string(d) + ",'d'," + std::to_string(d == 3 ? a : b) + ",1)");
    Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFileSize) VALUES (" + std::to_string(d) +
         ",1,2000000000)");
    Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(d == 3 ? a : b) + "," +
         std::to_string(d) + ",0)");
  }
  VFolderCaller caller(5, &reporter);
  VFolderDB::Statistics sums;
  EXPECT_TRUE(folders.GetFolderStatistics(VFolderHandle(a), sums, caller));
  EXPECT_EQ(sums.folders, 1);
  EXPECT_EQ(sums.documents, 3);
  // Three sizes of 2000000000 total 6000000000, above what 32 bits hold. The sum is therefore
  // checked in a 64-bit value. folders is 1 because only b lies below a.
  EXPECT_EQ(sums.bytes, 6000000000LL);
}

TEST_P(FolderStore, WorkingDirectoriesAreInheritedWithTheNamesOnTheWay) {
  const int32_t a = Create(2, "A");
  const int32_t b = Create(a, "B");
  const int32_t c = Create(b, "C");
  const int32_t other = Create(2, "O");
  // Only a gets a row. Its path ends in a backslash, which checks that the inherited path below
  // does not double the separator.
  Exec("INSERT INTO FolderWorkingDir (hFolder,hUser,Type,path) VALUES (" + std::to_string(a) + ",5,0,'D:\\Work\\')");
  VFolderCaller caller(5, &reporter);
  VWorkingDir dir;
  ASSERT_TRUE(records.GetWorkingDir(Record(c), 5, dir, caller));
  // c inherits a's directory with the names of B and C added on the way down.
  EXPECT_EQ(dir.GetPath(), "D:\\Work\\B\\C");
  bool has = false;
  ASSERT_TRUE(records.HasWorkingDir(Record(b), 5, has, caller));
  EXPECT_TRUE(has) << "cached on the way";
  VWorkingDir none;
  ASSERT_TRUE(records.GetWorkingDir(Record(other), 5, none, caller));
  // Folder O has no row of its own and no ancestor with one, so its directory stays empty.
  EXPECT_TRUE(none.IsEmpty());
}

// Documents added keep the folder's cached record with its count raised
// instead of a recount; a record read while they were being added is not
// trusted. Writers and readers at once end with the count the rows give.
// A user's personal folder takes the user's new name (the cached record
// too) and goes to the trash with its contents when the user is deleted;
// one moved out of the users' folder meanwhile stays where it is.
TEST_P(FolderStore, PersonalFolderIsRenamedAndGoesToTheTrashFromTheUsersFolderOnly) {
  // Built on the same folder store, so its renames and moves go through the caches the other tests
  // check.
  VUserFoldersDB personal{folders, objects, checks};
  const int32_t home = Create(VUserFoldersDB::kUsersFolder, "Сидоров");
  const int32_t working = Create(home, "Личное");
  EXPECT_STREQ(Record(home).Name, "Сидоров");
  // The handle given is the working folder below the personal one. The rename lands on its parent,
  // home, and the cached record follows.
  ASSERT_TRUE(personal.RenamePersonalFolder(5, working, "Сидорова"));
  EXPECT_STREQ(Record(home).Name, "Сидорова") << "the cached record went with the rename";
  // Trashing through the working folder moves home and leaves working under it.
  ASSERT_TRUE(personal.MovePersonalFolderToTrash(working));
  EXPECT_EQ(Record(home).hParentFolder.GetValue(), VFolderDB::TRASH_FOLDER);
  EXPECT_EQ(Record(working).hParentFolder.GetValue(), home) << "with its contents";
  // home now sits in the trash, no longer under the users' folder, so a second call finds no
  // personal folder and moves nothing.
  EXPECT_EQ(personal.MovePersonalFolderToTrash(working).Code(), ERR_FOLDER_NOT_FOUND) << "in the trash already";
  EXPECT_EQ(Record(home).hParentFolder.GetValue(), VFolderDB::TRASH_FOLDER);
  EXPECT_EQ(personal.MovePersonalFolderToTrash(987654).Code(), ERR_FOLDER_NOT_FOUND);
  EXPECT_EQ(personal.RenamePersonalFolder(5, 987654, "x").Code(), ERR_FOLDER_NOT_FOUND);
}

// The personal-folder operations tell a folder that is not there (305, or
// none for PersonalFolderOf) and a working folder the user may not open
// (none) from a read or a right check that failed in the database: that
// answers the failure, never "not found", "none" or "access denied".
TEST_P(FolderStore, PersonalFolderOperationsAnswerADatabaseFailureAsSuch) {
  VUserFoldersDB personal{folders, objects, checks};
  const int32_t home = Create(VUserFoldersDB::kUsersFolder, "Сидоров");
  const int32_t working = Create(home, "Личное");
  constexpr int32_t kStranger = 100;
  // The working folder's class grants nothing to anybody.
  Exec("UPDATE FolderInfo SET hSecurity=" + std::to_string(AddClass(50, {})) +
       " WHERE hFolder=" + std::to_string(working));
  memory.ClearAll();
  int32_t found = 0;
  ASSERT_TRUE(personal.PersonalFolderOf(5, working, found));
  EXPECT_EQ(found, home);
  found = 0;
  // An unknown folder is not an error here: the call succeeds and gives -1.
  ASSERT_TRUE(personal.PersonalFolderOf(5, 987654, found));
  EXPECT_EQ(found, -1) << "no folder";
  found = 0;
  // A user without rights also gets success with -1, the same answer as for no folder.
  ASSERT_TRUE(personal.PersonalFolderOf(kStranger, working, found));
  EXPECT_EQ(found, -1) << "refused";
  EXPECT_EQ(personal.RenamePersonalFolder(kStranger, working, "x").Code(), ERR_ACCESS_DENIED);

  struct Case {
    const char* table;
    const char* what;
    std::function<VStoreResult()> call;
    bool givesFolder = false;  // sets `found`
  };
  // The first three cases break the folder read. The last two let the folder read and break only
  // the class lookup of the right check. Only cases marked givesFolder write found.
  const Case cases[] = {
      {"FolderInfo", "personal folder", [&] { return personal.PersonalFolderOf(5, working, found); }, true},
      {"FolderInfo", "rename", [&] { return personal.RenamePersonalFolder(5, working, "Сидорова"); }},
      {"FolderInfo", "trash", [&] { return personal.MovePersonalFolderToTrash(working); }},
      // The folder reads; the right check cannot read the class.
      {"SecurityClassInfo", "personal folder, checked",
       [&] { return personal.PersonalFolderOf(kStranger, working, found); }, true},
      {"SecurityClassInfo", "rename, checked",
       [&] { return personal.RenamePersonalFolder(kStranger, working, "Сидорова"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.what);
    // The store's cache is emptied each round so the call must read the renamed table instead of
    // an answer kept from the round before.
    cache.ClearAll();
    // Reset so that -1 afterwards shows the failed call wrote it.
    found = 0;
    Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO Unreadable");
    const VStoreResult result = c.call();
    Exec(std::string("ALTER TABLE Unreadable RENAME TO ") + c.table);
    // Every case must answer ERR_DATABASE, not not-found, -1 with success, or access denied.
    EXPECT_EQ(result.Code(), ERR_DATABASE);
    if (c.givesFolder) {
      EXPECT_EQ(found, -1) << "no personal folder from a failed read";
    }
  }
  // Nothing renamed and nothing moved across all the failing calls.
  EXPECT_STREQ(Record(home).Name, "Сидоров") << "nothing renamed";
  EXPECT_EQ(Record(home).hParentFolder.GetValue(), VUserFoldersDB::kUsersFolder) << "nothing moved";
}

TEST_P(FolderStore, DocumentsAddedConcurrentlyKeepTheCachedCountRight) {
  const int32_t folder = Create(2, "Inbox");
  const std::string id = std::to_string(folder);
  auto place = [&](int document) {
    Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + id + "," + std::to_string(document) + ",0)");
  };
  EXPECT_EQ(Record(folder).DocCount, 0);
  // The stamp taken before the row is written. DocumentsAdded compares it with when the cached
  // record was read to decide whether it may just raise the count.
  std::uint64_t since = records.BeginAddingDocuments();
  place(800001);
  records.DocumentsAdded(VFolderHandle(folder), 1, since);
  // The record was cached before the stamp, so it is kept and raised to 1 instead of being
  // dropped.
  EXPECT_TRUE(memory.IsFolderInfoCached(VFolderHandle(folder))) << "kept, not dropped";
  EXPECT_EQ(Record(folder).DocCount, 1);

  // Read after the change began: it may count the document already.
  since = records.BeginAddingDocuments();
  place(800002);
  memory.InvalidateFolder(VFolderHandle(folder));
  EXPECT_EQ(Record(folder).DocCount, 2);
  records.DocumentsAdded(VFolderHandle(folder), 1, since);
  EXPECT_EQ(Record(folder).DocCount, 2);

  // Each writer takes a distinct document handle from this counter.
  std::atomic<int> next{800100};
  std::atomic<bool> writing{true};
  // Keeps dropping and reloading the record so that loads race with the writers' stamps and adds.
  std::thread reader([&] {
    while (writing) {
      memory.InvalidateFolder(VFolderHandle(folder));
      (void)Record(folder);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        (void)Record(folder);
        const std::uint64_t begun = records.BeginAddingDocuments();
        place(next++);
        records.DocumentsAdded(VFolderHandle(folder), 1, begun);
      }
    });
  for (std::thread& t : writers) t.join();
  writing = false;
  reader.join();
  // 2 earlier documents plus 4 writers times 20 gives 82. Both the cached record and the rows must
  // show it.
  EXPECT_EQ(Record(folder).DocCount, 82);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE hFolder=" + id), 82);
}

// A cold listing reads its children in one statement: each child comes out
// as its own load and working-directory look-up give it (empty columns,
// counts, a hidden child, a link, own and inherited directories, records
// the cache already holds), in the order of the names.
TEST_P(FolderStore, AColdListingGivesEveryChildAsItsOwnLoadDoes) {
  const int32_t home = Create(2, "Home");
  const int32_t parent = Create(2, "Parent");
  // The names make the listing order a-bare, b-full, c-hidden, d-own, then e-linked, which is
  // shown in Parent through a link. b-full gets a child and two documents, one of them a link.
  const int32_t full = Create(parent, "b-full");
  Create(full, "below");
  const int32_t bare = Create(parent, "a-bare");
  const int32_t hidden = Create(parent, "c-hidden");
  const int32_t own = Create(parent, "d-own");
  const int32_t linked = Create(home, "e-linked");
  Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(full) + ",900001,0)");
  Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(full) + ",900002,1)");
  Exec("UPDATE FolderInfo SET ShortComment=NULL, Created=NULL, DocCountLimit=NULL, hAuthor=NULL WHERE hFolder=" +
       std::to_string(bare));
  // c-hidden's Type is written directly. The expected images leave out any child whose record
  // carries the hidden bit.
  Exec("UPDATE FolderInfo SET Type=268435456 WHERE hFolder=" + std::to_string(hidden));
  // User 5's directories: its own of d-own, e-linked's inherited from its
  // home; a-bare's row is another user's.
  Exec("INSERT INTO FolderWorkingDir (hFolder,hUser,Type,path) VALUES (" + std::to_string(home) + ",5,0,'D:\\Work')");
  // d-own has its own directory for user 5, stored with spaces around the path. a-bare's row
  // belongs to user 6, so for user 5 it must not count.
  Exec("INSERT INTO FolderWorkingDir (hFolder,hUser,Type,path) VALUES (" + std::to_string(own) + ",5,3,' E:\\Own ')");
  Exec("INSERT INTO FolderWorkingDir (hFolder,hUser,Type,path) VALUES (" + std::to_string(bare) + ",6,0,'F:\\Else')");
  VFolderCaller caller(5, &reporter);
  ASSERT_TRUE(folders.LinkFolder(Record(linked), Record(parent), caller));

  // What each child's own load gives, every record read afresh.
  auto expected = [&](bool excludeLinks, std::int32_t user) {
    memory.ClearAll();
    std::vector<std::string> images;
    for (int32_t child : {bare, full, hidden, own, linked}) {
      if (excludeLinks && child == linked) continue;
      const VCacheFolderInfo record = Record(child);
      if ((record.Type & VCacheFolderInfo::FOLDER_TYPE_HIDDEN) != 0) continue;
      bool has = false;
      if (user != 0) {
        EXPECT_TRUE(records.HasWorkingDir(record, user, has, caller));
      }
      FolderStruct element;
      record.ExportFolderStruct(element, has);
      images.emplace_back(reinterpret_cast<const char*>(&element), sizeof element);
    }
    return images;
  };
  // Lists Parent as the given user. With cold set, the memory cache is emptied first so the
  // listing has to read every child from the database.
  auto listed = [&](bool excludeLinks, std::int32_t user, bool cold) {
    if (cold) memory.ClearAll();
    VSimpleArray<FolderStruct> list;
    VFolderCaller lister(user, &reporter);
    EXPECT_TRUE(folders.GetSubfolders(Record(parent), list, user, true, excludeLinks, lister)) << lister.Code();
    std::vector<std::string> images;
    for (int32_t i = 0; i < list.GetSize(); ++i)
      images.emplace_back(reinterpret_cast<const char*>(list.GetAt(i)), sizeof(FolderStruct));
    return images;
  };
  struct Case {
    bool excludeLinks;
    std::int32_t user;
    bool cold;
  };
  // With links, without links, and for user 0. Each run compares the listing byte for byte with
  // the per-child images in name order.
  for (const Case& c : {Case{false, 5, true}, Case{true, 5, true}, Case{false, 0, true}}) {
    SCOPED_TRACE("links left out " + std::to_string(c.excludeLinks) + ", user " + std::to_string(c.user));
    const std::vector<std::string> want = expected(c.excludeLinks, c.user);
    // Five children minus the hidden one gives 4, and leaving out the link gives 3.
    EXPECT_EQ(want.size(), c.excludeLinks ? 3u : 4u);
    EXPECT_EQ(listed(c.excludeLinks, c.user, c.cold), want);
  }
  // A record the cache holds is the one listed, as a load would take it.
  memory.ClearAll();
  // A record changed only in the cache. Because the listing is warm, it must take this record as a
  // load would, not re-read the row.
  VCacheFolderInfo cached = Record(own);
  cached.SetShortComment("from the cache");
  memory.InvalidateFolderInfo(VFolderHandle(own));
  ASSERT_TRUE(memory.PutFolderInfo(cached));
  const std::vector<std::string> withCached = listed(false, 5, false);
  ASSERT_EQ(withCached.size(), 4u);
  // Index 2 is d-own, since the order is a-bare, b-full, d-own, e-linked once the hidden child is
  // dropped.
  EXPECT_STREQ(reinterpret_cast<const FolderStruct*>(withCached[2].data())->ShortComment, "from the cache");
}

// Each instance is named after its backend's name, so a failure shows which database it ran on.
INSTANTIATE_TEST_SUITE_P(Databases, FolderStore, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
