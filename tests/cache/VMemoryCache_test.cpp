/*
 * Tests VMemoryCache built on a small record policy: how it sizes its caches from registry
 * settings, when puts and invalidations succeed, how invalidating one record cascades into the
 * other caches, and how generation numbers keep a stale read out of the cache. Each fixture test
 * points the registry store at a file in its own temporary directory, so every test starts with no
 * settings, and LoadSizes writes its defaults there. The tests read and seed the manager's member
 * caches (m_folderInfoCache and the others) directly, to check counts, capacities and what a
 * cascade left behind.
 */
#include "cache/VMemoryCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>
#include <string>

#include "platform/VRegistryStore.h"
#include "support/TempDir.h"

namespace {

// Record stand-ins: the manager only needs what the Records policy names.
struct TestFolder {
  VFolderHandle hFolder;
  // The parent handle is stored with the record; FolderCascade caches folders 7 and 9 under parent
  // 3 when it checks that a folder's invalidation drops the subfolder lists.
  VFolderHandle hParentFolder;
  std::string Name;
};
struct TestUser {
  std::int32_t hUG = 0;
  std::string Name;
};
struct TestDocument {
  VDocumentHandle hDocument;
  std::int32_t SubVersion = 0;
  std::string Name;
  // Set only by TestRecords::CompactStrings, so a cached copy with this flag set shows the manager
  // compacted the record before storing it.
  bool Compacted = false;
};
struct TestFolderStruct {
  VFolderHandle hFolder;
  char Name[40] = {};
};

// Policy the manager is instantiated with: it names the four record types and says how to take
// each cache's key from a record; a document version is keyed by DocumentKey together with
// VersionKey.
struct TestRecords {
  using FolderInfo = TestFolder;
  using UserInfo = TestUser;
  using DocumentInfo = TestDocument;
  using FolderStruct = TestFolderStruct;
  static VFolderHandle FolderKey(const TestFolder& f) { return f.hFolder; }
  static std::int32_t UserKey(const TestUser& u) { return u.hUG; }
  static VDocumentHandle DocumentKey(const TestDocument& d) { return d.hDocument; }
  static std::int32_t VersionKey(const TestDocument& d) { return d.SubVersion; }
  static void CompactStrings(TestDocument& d) { d.Compacted = true; }
};

struct Manager : VMemoryCache<TestRecords> {};

// Builds a working-directory value for seeding the folder and document working-directory caches
// directly with SetAt.
VWorkingDir Dir(const char* path) {
  VWorkingDir dir;
  dir.SetPath(path);
  return dir;
}

class MemoryCache : public ::testing::Test {
 protected:
  // SetUp gives each test a registry file of its own, so no setting from an earlier test is seen;
  // TearDown detaches the store again.
  void SetUp() override { VRegistryStore::Instance().SetPath(temp.File("registry.reg")); }
  void TearDown() override { VRegistryStore::Instance().SetPath(""); }

  // Reads a setting back with a default of 12345, so an absent value can be told apart from any
  // size LoadSizes writes.
  std::uint32_t Setting(const char* name) {
    VRegKey key(std::string(kServerRegistryRoot) + "MemoryCache");
    std::uint32_t value = 0;
    key.GetDWORD(name, value, 12345);
    return value;
  }
  void SetSetting(const char* name, std::uint32_t value) {
    VRegKey key(std::string(kServerRegistryRoot) + "MemoryCache");
    key.SetDWORD(name, value);
  }

  TempDir temp;
};

// With no settings, LoadSizes writes the defaults back (5 MB for folders, users and subfolders, 20
// MB for documents) and turns each budget into an entry count.
TEST_F(MemoryCache, SizesFromMissingSettingsAreWrittenBackAndApplied) {
  Manager m;
  m.LoadSizes();
  EXPECT_EQ(Setting("Folder Cache Size"), 5u);
  EXPECT_EQ(Setting("User cache size"), 5u);
  EXPECT_EQ(Setting("SubFolder cache size"), 5u);
  EXPECT_EQ(Setting("Document cache size"), 20u);

  // Budget in entries: megabytes times 1048576, divided by the bytes of one key plus one value,
  // e.g. 5 MB of 40-byte entries gives 5242880 / 40 = 131072.
  const auto entries = [](std::uint64_t mb, std::size_t bytes) {
    return static_cast<std::int32_t>(mb * 1048576 / bytes);
  };
  EXPECT_EQ(m.m_folderInfoCache.GetMaxSize(), entries(5, sizeof(VFolderHandle) + sizeof(TestFolder)));
  EXPECT_EQ(m.m_userInfoCache.GetMaxSize(), entries(5, sizeof(std::int32_t) + sizeof(TestUser)));
  EXPECT_EQ(m.m_subFoldersCache.GetMaxSize(),
            entries(5, sizeof(FolderForUser) + sizeof(VSimpleArray<TestFolderStruct>)));
  const std::int32_t documents = entries(20, sizeof(VDocumentHandle) + sizeof(TestDocument));
  EXPECT_EQ(m.m_documentInfoCache.GetMaxSize(), documents);
  // The version cache gets twice the document count, and it evicts a fifth of that at a time.
  EXPECT_EQ(m.m_documentVersionCache.GetMaxSize(), 2 * documents);
  EXPECT_EQ(m.m_documentVersionCache.GetEvictBatch(), 2 * documents / 5);
  // These six caches take no budget from the registry and keep the built-in maximum of 5000
  // entries.
  for (std::int32_t fixed : {m.m_folderDocumentsCache.GetMaxSize(), m.m_securityRightsCache.GetMaxSize(),
                             m.m_documentSecurityClassCache.GetMaxSize(), m.m_folderSecurityClassCache.GetMaxSize(),
                             m.m_folderWorkingDirCache.GetMaxSize(), m.m_documentWorkingDirCache.GetMaxSize()})
    EXPECT_EQ(fixed, 5000);
}

// A setting of zero leaves the cache at its built-in 5000 entries; the version cache follows the
// document setting, so it stays at 5000 too.
TEST_F(MemoryCache, ZeroKeepsTheBuiltInCapacity) {
  SetSetting("Document cache size", 0);
  SetSetting("Folder Cache Size", 0);
  Manager m;
  m.LoadSizes();
  EXPECT_EQ(m.m_documentInfoCache.GetMaxSize(), 5000);
  EXPECT_EQ(m.m_documentVersionCache.GetMaxSize(), 5000);
  EXPECT_EQ(m.m_folderInfoCache.GetMaxSize(), 5000);
  // The user setting is still absent here, so it gets the 5 MB default and a computed capacity,
  // not 5000.
  EXPECT_NE(m.m_userInfoCache.GetMaxSize(), 5000);
}

TEST(MemoryCacheCapacity, LargeBudgetsStayPositive) {
  // 4096 MB is 2^32 bytes, past what 32-bit arithmetic holds, so the product must be taken in 64
  // bits before dividing: 4294967296 / 1024 = 4194304 entries.
  EXPECT_EQ(Manager::CapacityFor(4096, 1024), 4096 * 1024);     // past 2^31 bytes: 64-bit arithmetic
  // 0xFFFFFFFF MB of 4-byte entries would be far above the largest int32, so the count is capped
  // at 0x7FFFFFFF.
  EXPECT_EQ(Manager::CapacityFor(0xFFFFFFFFu, 4), 0x7FFFFFFF);  // capped
  // A 4 MiB entry does not fit in 1 MB, yet the count is one, not zero.
  EXPECT_EQ(Manager::CapacityFor(1, 4u << 20), 1);              // an entry above the budget: one
}

// A put over a valid record returns false and keeps the old value; only after the record is
// invalidated does a put replace it.
TEST_F(MemoryCache, PutNeverReplacesAValidRecord) {
  Manager m;
  TestFolder folder{VFolderHandle(7), VFolderHandle(0), "old"};
  EXPECT_TRUE(m.PutFolderInfo(folder));
  folder.Name = "new";
  EXPECT_FALSE(m.PutFolderInfo(folder));
  TestFolder out;
  ASSERT_TRUE(m.GetFolderInfo(VFolderHandle(7), out));
  EXPECT_EQ(out.Name, "old");
  EXPECT_TRUE(m.InvalidateFolderInfo(VFolderHandle(7)));
  EXPECT_TRUE(m.PutFolderInfo(folder));
  ASSERT_TRUE(m.GetFolderInfo(VFolderHandle(7), out));
  EXPECT_EQ(out.Name, "new");

  TestDocument doc{VDocumentHandle(3), 2, "d", false};
  EXPECT_TRUE(m.PutDocumentInfo(doc));
  TestDocument cached;
  ASSERT_TRUE(m.GetDocumentInfo(VDocumentHandle(3), cached));
  EXPECT_TRUE(cached.Compacted) << "texts are compacted before caching";
}

// Seeds working directories of folders 7 and 8 for users 1 and 2: four entries.
TEST_F(MemoryCache, FolderInvalidationDropsItsWorkingDirectoriesOnlyWhenItWasCached) {
  Manager m;
  for (std::int32_t user : {1, 2}) {
    m.m_folderWorkingDirCache.SetAt(FolderForUser(VFolderHandle(7), user), Dir("/w7"));
    m.m_folderWorkingDirCache.SetAt(FolderForUser(VFolderHandle(8), user), Dir("/w8"));
  }
  // Invalidating a folder whose record is not cached returns false and leaves its working
  // directories alone.
  EXPECT_FALSE(m.InvalidateFolderInfo(VFolderHandle(7))) << "not cached";
  EXPECT_EQ(m.m_folderWorkingDirCache.GetValidCount(), 4);

  m.PutFolderInfo(TestFolder{VFolderHandle(7), VFolderHandle(0), "f"});
  // With the record cached, the invalidation drops folder 7's working directories for both users,
  // and folder 8's two remain.
  EXPECT_TRUE(m.InvalidateFolderInfo(VFolderHandle(7)));
  EXPECT_EQ(m.m_folderWorkingDirCache.GetValidCount(), 2);
  VWorkingDir dir;
  EXPECT_TRUE(m.m_folderWorkingDirCache.Lookup(FolderForUser(VFolderHandle(8), 2), dir));
  EXPECT_STREQ(dir.path, "/w8");
}

// Invalidating subfolder lists, folder document lists or security rights for one folder and user
// drops the whole cache, here the entries of all three folders, and the cache still takes new puts
// afterwards.
TEST_F(MemoryCache, ListAndRightsInvalidationsDropTheWholeCache) {
  Manager m;
  VSimpleArray<TestFolderStruct> subfolders;
  subfolders.Add(TestFolderStruct{});
  VSimpleArray<DocumentInFolderStruct> documents;
  documents.Add(DocumentInFolderStruct{VDocumentHandle(4)});
  for (std::int32_t f : {1, 2, 3}) {
    m.PutSubFolders(VFolderHandle(f), 5, subfolders);
    m.PutFolderDocuments(VFolderHandle(f), 5, documents);
    m.PutSecurityRights(f, 5, VCacheSecurityRightsInfo{});
  }
  const VFolderHandle one(1);
  const std::int32_t user = 5;
  m.InvalidateSubFolders(&one, &user);
  m.InvalidateFolderDocuments(one, &user);
  m.InvalidateSecurityRights(&user, nullptr);
  EXPECT_EQ(m.m_subFoldersCache.GetValidCount(), 0);
  EXPECT_EQ(m.m_folderDocumentsCache.GetValidCount(), 0);
  EXPECT_EQ(m.m_securityRightsCache.GetValidCount(), 0);
  // Dropped, not kept as invalid entries that every later invalidation
  // would go through again.
  EXPECT_EQ(m.m_subFoldersCache.GetCount(), 0);
  EXPECT_EQ(m.m_folderDocumentsCache.GetCount(), 0);
  EXPECT_EQ(m.m_securityRightsCache.GetCount(), 0);

  VSimpleArray<DocumentInFolderStruct> out;
  EXPECT_TRUE(m.PutFolderDocuments(VFolderHandle(2), 5, documents)) << "put again";
  ASSERT_TRUE(m.GetFolderDocuments(VFolderHandle(2), 5, out));
  ASSERT_EQ(out.GetSize(), 1);
  EXPECT_EQ(out.GetAt(0)->hDocument.GetValue(), 4);
}

// Seeds versions 1 to 3 of documents 10 and 11, their document records, a working directory of
// document 11 and a security class of document 10.
TEST_F(MemoryCache, DocumentCascadeAndVersionInvalidation) {
  Manager m;
  for (std::int32_t d : {10, 11})
    for (std::int32_t v : {1, 2, 3}) m.PutDocumentVersionInfo(TestDocument{VDocumentHandle(d), v, "", false});
  m.PutDocumentInfo(TestDocument{VDocumentHandle(10), 3, "", false});
  m.PutDocumentInfo(TestDocument{VDocumentHandle(11), 3, "", false});
  m.m_documentWorkingDirCache.SetAt(DocumentForUser(VDocumentHandle(11), 1), Dir("/d11"));
  m.PutDocumentSecurityClass(VDocumentHandle(10), 77);

  // Invalidating one version leaves the document's other versions cached.
  EXPECT_TRUE(m.InvalidateDocumentVersion(VDocumentHandle(11), 2));
  TestDocument out;
  EXPECT_FALSE(m.GetDocumentVersionInfo(VDocumentHandle(11), 2, out));
  EXPECT_TRUE(m.GetDocumentVersionInfo(VDocumentHandle(11), 3, out));

  // Invalidating document 10 drops its record and all its versions, and every document's working
  // directories, while document 11's record and versions and document 10's security class stay.
  EXPECT_TRUE(m.InvalidateDocument(VDocumentHandle(10)));
  EXPECT_EQ(m.m_documentWorkingDirCache.GetCount(), 0) << "every document's working directories go";
  EXPECT_FALSE(m.IsDocumentInfoCached(VDocumentHandle(10)));
  EXPECT_TRUE(m.IsDocumentInfoCached(VDocumentHandle(11)));
  for (std::int32_t v : {1, 2, 3}) EXPECT_FALSE(m.GetDocumentVersionInfo(VDocumentHandle(10), v, out)) << v;
  EXPECT_TRUE(m.GetDocumentVersionInfo(VDocumentHandle(11), 1, out));
  std::int32_t security = 0;
  EXPECT_TRUE(m.GetDocumentSecurityClass(VDocumentHandle(10), security)) << "left to the caller";
  EXPECT_EQ(security, 77);
}

// Subfolder lists of folders 3 and 9, a document list of folder 7, records of folders 7 and 9
// (both under parent 3) and a working directory of folder 7.
TEST_F(MemoryCache, FolderCascade) {
  Manager m;
  VSimpleArray<TestFolderStruct> list;
  m.PutSubFolders(VFolderHandle(3), 1, list);
  m.PutSubFolders(VFolderHandle(9), 1, list);
  m.PutFolderDocuments(VFolderHandle(7), 1, VSimpleArray<DocumentInFolderStruct>());
  m.PutFolderInfo(TestFolder{VFolderHandle(7), VFolderHandle(3), "f"});
  m.PutFolderInfo(TestFolder{VFolderHandle(9), VFolderHandle(3), "g"});
  m.m_folderWorkingDirCache.SetAt(FolderForUser(VFolderHandle(7), 1), Dir("/w"));

  const std::uint64_t generation = m.GetFolderGeneration();
  // Drops folder 7's record, every subfolder and folder-document list, folder 7's working
  // directory, and moves the folder generation on; folder 9's record stays.
  m.InvalidateFolder(VFolderHandle(7));
  EXPECT_FALSE(m.IsFolderInfoCached(VFolderHandle(7)));
  EXPECT_TRUE(m.IsFolderInfoCached(VFolderHandle(9)));
  EXPECT_EQ(m.m_subFoldersCache.GetValidCount(), 0) << "the parent's lists go without its record being read";
  EXPECT_EQ(m.m_folderDocumentsCache.GetValidCount(), 0);
  EXPECT_EQ(m.m_folderWorkingDirCache.GetValidCount(), 0);
  EXPECT_NE(m.GetFolderGeneration(), generation);

  // Documents added: the record and every list go, the working directories stay.
  m.PutSubFolders(VFolderHandle(3), 1, list);
  m.PutFolderDocuments(VFolderHandle(7), 1, VSimpleArray<DocumentInFolderStruct>());
  m.PutFolderInfo(TestFolder{VFolderHandle(7), VFolderHandle(3), "f"});
  m.m_folderWorkingDirCache.SetAt(FolderForUser(VFolderHandle(7), 1), Dir("/w"));
  const std::uint64_t before = m.GetFolderGeneration();
  // A change of folder 7's document count drops its record and every list, but keeps its working
  // directory, and also moves the generation on.
  m.InvalidateFolderDocumentCount(VFolderHandle(7));
  EXPECT_FALSE(m.IsFolderInfoCached(VFolderHandle(7)));
  EXPECT_TRUE(m.IsFolderInfoCached(VFolderHandle(9)));
  EXPECT_EQ(m.m_subFoldersCache.GetValidCount(), 0);
  EXPECT_EQ(m.m_folderDocumentsCache.GetValidCount(), 0);
  EXPECT_EQ(m.m_folderWorkingDirCache.GetValidCount(), 1);
  EXPECT_NE(m.GetFolderGeneration(), before) << "a record read before the change is not put";
}

// IsUserInfoCached goes through the cache's counters: two checks make two lookups, of which the
// cached user 5 is the one hit.
TEST_F(MemoryCache, UserPresenceCountsAsALookup) {
  Manager m;
  m.PutUserInfo(TestUser{5, "u"});
  EXPECT_TRUE(m.IsUserInfoCached(5));
  EXPECT_FALSE(m.IsUserInfoCached(6));
  EXPECT_EQ(m.m_userInfoCache.GetHitCount(), 1u);
  EXPECT_EQ(m.m_userInfoCache.GetLookupCount(), 2u);
  EXPECT_TRUE(m.InvalidateUserInfo(5));
  EXPECT_FALSE(m.IsUserInfoCached(5));
}

// ClearAll empties all twelve caches, including the document briefs, but keeps the capacities
// LoadSizes set.
TEST_F(MemoryCache, ClearAllEmptiesEveryCacheAndKeepsCapacities) {
  Manager m;
  m.LoadSizes();
  const std::int32_t documentCapacity = m.m_documentInfoCache.GetMaxSize();
  m.PutFolderInfo(TestFolder{VFolderHandle(1), VFolderHandle(0), ""});
  m.PutUserInfo(TestUser{1, ""});
  m.PutSubFolders(VFolderHandle(1), 1, VSimpleArray<TestFolderStruct>());
  m.PutDocumentInfo(TestDocument{VDocumentHandle(1), 0, "", false});
  m.PutFolderDocuments(VFolderHandle(1), 1, VSimpleArray<DocumentInFolderStruct>());
  m.PutDocumentVersionInfo(TestDocument{VDocumentHandle(1), 1, "", false});
  m.PutSecurityRights(1, 1, VCacheSecurityRightsInfo{});
  m.PutDocumentSecurityClass(VDocumentHandle(1), 1);
  m.PutFolderSecurityClass(VFolderHandle(1), 1);
  m.m_folderWorkingDirCache.SetAt(FolderForUser(VFolderHandle(1), 1), Dir("/a"));
  m.m_documentWorkingDirCache.SetAt(DocumentForUser(VDocumentHandle(1), 1), Dir("/b"));
  // The brief is put with the current document generation, so it is kept and ClearAll has
  // something to drop.
  m.PutDocumentBrief(VDocumentHandle(1), VDocumentBrief{}, m.GetDocumentGeneration());
  m.ClearAll();
  const std::int32_t counts[] = {m.m_folderInfoCache.GetCount(),          m.m_userInfoCache.GetCount(),
                                 m.m_subFoldersCache.GetCount(),          m.m_documentInfoCache.GetCount(),
                                 m.m_folderDocumentsCache.GetCount(),     m.m_documentVersionCache.GetCount(),
                                 m.m_securityRightsCache.GetCount(),      m.m_documentSecurityClassCache.GetCount(),
                                 m.m_folderSecurityClassCache.GetCount(), m.m_folderWorkingDirCache.GetCount(),
                                 m.m_documentWorkingDirCache.GetCount(),  m.m_documentBriefCache.GetCount()};
  for (std::int32_t n : counts) EXPECT_EQ(n, 0);
  EXPECT_EQ(m.m_documentInfoCache.GetMaxSize(), documentCapacity);
}

// A record read before a change must not outlive the invalidation that
// follows the change, whichever of the two reaches the cache first.
TEST_F(MemoryCache, RecordReadBeforeAnInvalidationIsNotKept) {
  // The caller takes the generation before reading a row; an invalidation in between moves it on,
  // and a put carrying the older generation is refused and leaves nothing cached.
  Manager m;
  const TestFolder stale{VFolderHandle(7), VFolderHandle(0), "old"};
  const std::uint64_t before = m.GetFolderGeneration();
  m.InvalidateFolderInfo(VFolderHandle(7));  // the change lands while the row is being read
  EXPECT_FALSE(m.PutFolderInfo(stale, before));
  TestFolder out;
  EXPECT_FALSE(m.GetFolderInfo(VFolderHandle(7), out));

  const std::uint64_t now = m.GetFolderGeneration();
  // A put carrying the generation taken after the invalidation is kept.
  EXPECT_TRUE(m.PutFolderInfo(stale, now));
  EXPECT_TRUE(m.GetFolderInfo(VFolderHandle(7), out));

  const std::uint64_t listRead = m.GetFolderGeneration();
  m.InvalidateSubFolders();
  // The same guard holds for subfolder lists: InvalidateSubFolders moves the folder generation on.
  EXPECT_FALSE(m.PutSubFolders(VFolderHandle(7), 5, VSimpleArray<TestFolderStruct>(), listRead));
  VSimpleArray<TestFolderStruct> list;
  EXPECT_FALSE(m.GetSubFolders(VFolderHandle(7), 5, list));
  EXPECT_TRUE(m.PutSubFolders(VFolderHandle(7), 5, VSimpleArray<TestFolderStruct>()))
      << "a put that names no generation is kept";
}

// A brief read before a document changed must not outlive the invalidation
// that follows the change, whichever invalidation it is; one read after it
// is kept until the next.
TEST_F(MemoryCache, BriefReadBeforeADocumentChangeIsNotKept) {
  // Four changes, each tried on a fresh manager: invalidating the document, its security class,
  // another document, or everything.
  const VDocumentHandle document(7);
  const std::vector<std::pair<const char*, std::function<void(Manager&)>>> changes{
      {"the document", [&](Manager& m) { m.InvalidateDocument(document); }},
      {"its class", [&](Manager& m) { m.InvalidateDocumentSecurityClass(document); }},
      {"another document", [](Manager& m) { m.InvalidateDocument(VDocumentHandle(8)); }},
      {"everything", [](Manager& m) { m.ClearAll(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    Manager m;
    // The second field is hSecurity, which the test reads back to check the cached brief.
    const VDocumentBrief read{1, 20, 10};
    const std::uint64_t before = m.GetDocumentGeneration();
    change(m);  // lands while the row is being read
    // Refused even when another document changed: one document generation covers all documents, so
    // any document invalidation turns away a brief read before it.
    EXPECT_FALSE(m.PutDocumentBrief(document, read, before));
    VDocumentBrief out;
    EXPECT_FALSE(m.GetDocumentBrief(document, out));

    ASSERT_TRUE(m.PutDocumentBrief(document, read, m.GetDocumentGeneration()));
    ASSERT_TRUE(m.GetDocumentBrief(document, out));
    EXPECT_EQ(out.hSecurity, 20);
    change(m);
    // After a kept brief, each change except the other document's invalidation drops it.
    EXPECT_EQ(m.GetDocumentBrief(document, out), std::string(name) == "another document");
  }
}

// Readers put what they read of a row while a writer changes it and
// invalidates after each change: once the writer is done, the brief cached,
// if any, is the last row.
TEST_F(MemoryCache, NoBriefOutlivesTheChangesOfManyThreads) {
  // Each reader takes the generation before it reads the row; the writer stores a new row and then
  // invalidates, so a reader holding row v < 3000 took its generation before the invalidation
  // after row v+1, and its put is refused or later dropped.
  Manager m;
  const VDocumentHandle document(7);
  std::atomic<std::int32_t> row{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::uint64_t generation = m.GetDocumentGeneration();
        m.PutDocumentBrief(document, VDocumentBrief{1, row.load(), 10}, generation);
        VDocumentBrief out;
        m.GetDocumentBrief(document, out);
      }
    });
  }
  constexpr std::int32_t kChanges = 3000;
  for (std::int32_t value = 1; value <= kChanges; ++value) {
    row.store(value);
    // Even rows invalidate the document and odd rows its security class, so both paths must move
    // the generation on.
    if (value % 2 == 0) {
      m.InvalidateDocument(document);
    } else {
      m.InvalidateDocumentSecurityClass(document);
    }
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  VDocumentBrief out;
  // Either no brief is left or it holds the last row, 3000.
  if (m.GetDocumentBrief(document, out)) {
    EXPECT_EQ(out.hSecurity, kChanges);
  }
}

// A document's versions are found by their keys, listed under the document
// as they are put: the lists follow the cache's evictions, so a long run that
// caches the versions of ever new documents keeps them no larger than about
// twice the cache, and a version that was evicted, or put again after an
// invalidation, is still invalidated with its document.
TEST_F(MemoryCache, VersionListsStayBoundedAndFollowEvictions) {
  Manager m;
  // With room for 100 versions, 100000 version puts force evictions throughout the run.
  m.m_documentVersionCache.SetMaxSize(100);
  constexpr std::int32_t kDocuments = 50000;
  for (std::int32_t d = 1; d <= kDocuments; ++d)
    for (std::int32_t v : {1, 2}) m.PutDocumentVersionInfo(TestDocument{VDocumentHandle(d), v, "", false});
  EXPECT_LE(m.m_documentVersionCache.GetCount(), 100);
  // At most the stripes' least limits (64 documents of 2 versions in each
  // of 64) or twice the cache.
  EXPECT_LE(m.ListedVersionCount(), 64u * 64u * 2u);

  TestDocument out;
  const VDocumentHandle last(kDocuments);
  // Version 2 of the last document was put last, so it is still cached.
  ASSERT_TRUE(m.GetDocumentVersionInfo(last, 2, out));
  m.InvalidateDocument(last);
  EXPECT_FALSE(m.GetDocumentVersionInfo(last, 1, out));
  EXPECT_FALSE(m.GetDocumentVersionInfo(last, 2, out));
  // Put again after its invalidation: listed anew, invalidated again.
  m.PutDocumentVersionInfo(TestDocument{last, 2, "", false});
  ASSERT_TRUE(m.GetDocumentVersionInfo(last, 2, out));
  // A call with version 0 leaves version 2 of the document, put again after its invalidation, no
  // longer found.
  m.InvalidateDocumentVersion(last, 0);
  EXPECT_FALSE(m.GetDocumentVersionInfo(last, 2, out));
  m.ClearAll();
  // ClearAll also empties the per-document version lists.
  EXPECT_EQ(m.ListedVersionCount(), 0u);
}

// Threads putting versions of a few documents while others invalidate them:
// once the last invalidation of each document is done, none of its versions
// is found, whatever the order in which puts and invalidations met.
TEST_F(MemoryCache, NoVersionOutlivesTheLastInvalidationOfItsDocument) {
  Manager m;
  // Keys run over documents 1 to 40 and versions 1 to 3, 120 keys against 50 places.
  m.m_documentVersionCache.SetMaxSize(50);  // evictions and prunings meet the puts
  constexpr std::int32_t kDocuments = 40;
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (std::int32_t n = 0; !done.load(); ++n)
        m.PutDocumentVersionInfo(TestDocument{VDocumentHandle(1 + (n + t) % kDocuments), 1 + n % 3, "", false});
    });
  // Invalidations run while the writers are still putting, so puts and invalidations of the same
  // document interleave.
  for (int round = 0; round < 2000; ++round) m.InvalidateDocument(VDocumentHandle(1 + round % kDocuments));
  done.store(true);
  for (std::thread& writer : writers) writer.join();
  // This last round of invalidations runs after every writer has joined; none of the 120 versions
  // may be found afterwards.
  for (std::int32_t d = 1; d <= kDocuments; ++d) m.InvalidateDocument(VDocumentHandle(d));
  TestDocument out;
  for (std::int32_t d = 1; d <= kDocuments; ++d)
    for (std::int32_t v : {1, 2, 3}) EXPECT_FALSE(m.GetDocumentVersionInfo(VDocumentHandle(d), v, out)) << d << "/" << v;
}

}  // namespace
