#pragma once
// VMemoryCache<Records>: the cache manager. It owns the twelve bounded caches
// of the metadata that nearly every command reads (folder, user and document
// records, document versions, subfolder and document lists per user, rights,
// effective security classes, working directories, the brief columns a
// search's right checks read of each hit's document), sizes four of them from
// the "MemoryCache" settings at start-up, and runs the invalidation cascades
// that follow a change to a folder or a document.
//
// The record types live with their loaders; `Records` names them and the few
// things the manager needs to know of them, so the manager never depends on
// their insides:
//   using FolderInfo, UserInfo, DocumentInfo, FolderStruct;   // value types
//   static VFolderHandle FolderKey(const FolderInfo&);        // its own folder
//   static std::int32_t UserKey(const UserInfo&);             // its own handle
//   static VDocumentHandle DocumentKey(const DocumentInfo&);  // its document
//   static std::int32_t VersionKey(const DocumentInfo&);      // the subversion it was loaded for
//   static void CompactStrings(DocumentInfo&);                // before a record is cached
// Values are copied (or moved) in and copied out; callers never hold a
// reference into a cache.
// A record or list read from the database may reach its cache after the row
// changed and the entry was invalidated: every folder invalidation moves the
// folder generation, and a put that names the generation its caller read
// before reading the database takes its entry back out when the generation
// moved meanwhile, so nothing read before a change outlives its invalidation.
// Document briefs work the same way with a document generation, which every
// document and document-class invalidation moves.
// Thread rules: every operation may run on any thread; the manager's only
// locks are those of the version lists (one per stripe of documents, held
// across one version's put or one document's version invalidation and
// taking no other lock of the manager); each cache guards itself, so a
// cascade is not atomic. The
// member caches are public for the few callers that use them directly
// (statistics, presence probes, whole-cache clears).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache/DocumentForUser.h"
#include "cache/DocumentInFolderStruct.h"
#include "cache/FolderForUser.h"
#include "cache/HandleAndVersionStruct.h"
#include "cache/VCacheSecurityRightsInfo.h"
#include "cache/VDocumentBrief.h"
#include "cache/VSecurityForUser.h"
#include "cache/VServerCache.h"
#include "cache/VSimpleArray.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"
#include "wire/VWorkingDir.h"
#include "base/VRegKey.h"

template <class Records>
class VMemoryCache {
  // First member: opened before the caches are built, closed after they are gone.
  VRegKey m_regKey;  // the MemoryCache settings

 public:
  using FolderInfo = typename Records::FolderInfo;
  using UserInfo = typename Records::UserInfo;
  using DocumentInfo = typename Records::DocumentInfo;
  using FolderStruct = typename Records::FolderStruct;

  static constexpr std::uint64_t kMegabyte = 1048576;
  // No generation named: the put keeps its entry whatever happened.
  static constexpr std::uint64_t kAnyGeneration = ~std::uint64_t{0};
  // Briefs are small and a search checks a few hundred documents: their
  // cache holds many more entries than the record caches.
  static constexpr std::int32_t kDocumentBriefEntries = 100000;

  // The settings key is opened by LoadSizes, so building the manager writes
  // no settings (the command-line options that never start a server).
  VMemoryCache() { m_documentBriefCache.SetMaxSize(kDocumentBriefEntries); }
  VMemoryCache(const VMemoryCache&) = delete;
  VMemoryCache& operator=(const VMemoryCache&) = delete;

  // Sizes the folder, user, subfolder-list, document and version caches from
  // the settings (megabytes; 0 keeps 5000 entries). Called once at start-up.
  void LoadSizes() {
    m_regKey.Open(std::string(kServerRegistryRoot) + "MemoryCache");
    SizeFrom("Folder Cache Size", 5, m_folderInfoCache);
    SizeFrom("User cache size", 5, m_userInfoCache);
    SizeFrom("SubFolder cache size", 5, m_subFoldersCache);
    const std::uint32_t documentMegabytes = SizeFrom("Document cache size", 20, m_documentInfoCache);
    if (documentMegabytes != 0) {
      const std::int64_t twice = 2 * static_cast<std::int64_t>(m_documentInfoCache.GetMaxSize());
      m_documentVersionCache.SetMaxSize(
          static_cast<std::int32_t>(std::min<std::int64_t>(twice, std::numeric_limits<std::int32_t>::max())));
    }
  }

  // The number of entries `megabytes` buys at `bytesPerEntry` each, at least
  // 1 and at most the largest signed 32-bit number.
  static std::int32_t CapacityFor(std::uint32_t megabytes, std::size_t bytesPerEntry) {
    const std::uint64_t entries = megabytes * kMegabyte / std::max<std::size_t>(bytesPerEntry, 1);
    return static_cast<std::int32_t>(
        std::clamp<std::uint64_t>(entries, 1, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
  }

  // Read before reading the database for a folder record or list to put.
  std::uint64_t GetFolderGeneration() const { return m_folderGeneration.load(); }

  void ClearAll() {
    NextFolderGeneration();
    m_documentGeneration.fetch_add(1);
    m_documentBriefCache.Clear();
    m_folderInfoCache.Clear();
    m_userInfoCache.Clear();
    m_subFoldersCache.Clear();
    m_documentInfoCache.Clear();
    m_folderDocumentsCache.Clear();
    m_securityRightsCache.Clear();
    m_documentSecurityClassCache.Clear();
    m_folderSecurityClassCache.Clear();
    m_documentVersionCache.Clear();
    for (VersionStripe& stripe : m_versionStripes) {
      std::scoped_lock lock(stripe.lock);
      stripe.versions.clear();
      stripe.limit = VersionStripe::kMinLimit;
    }
    m_folderWorkingDirCache.Clear();
    m_documentWorkingDirCache.Clear();
  }

  bool ClearWorkingDirs() {
    m_folderWorkingDirCache.Clear();
    m_documentWorkingDirCache.Clear();
    return true;
  }

  // Folder records.
  bool PutFolderInfo(const FolderInfo& record, std::uint64_t generation = kAnyGeneration) {
    return PutChecked(m_folderInfoCache, Records::FolderKey(record), record, generation);
  }
  bool GetFolderInfo(const VFolderHandle& folder, FolderInfo& record) {
    return m_folderInfoCache.Lookup(folder, record);
  }
  // A folder whose entry was valid also loses its working directories.
  bool InvalidateFolderInfo(const VFolderHandle& folder) {
    NextFolderGeneration();
    if (!m_folderInfoCache.Invalidate(folder)) return false;
    InvalidateFolderWorkingDirs(folder);
    return true;
  }
  bool IsFolderInfoCached(const VFolderHandle& folder) { return m_folderInfoCache.Contains(folder); }

  // User and group records.
  bool PutUserInfo(const UserInfo& record) { return m_userInfoCache.SetAt(Records::UserKey(record), record); }
  bool GetUserInfo(std::int32_t user, UserInfo& record) { return m_userInfoCache.Lookup(user, record); }
  bool InvalidateUserInfo(std::int32_t user) { return m_userInfoCache.Invalidate(user); }
  // A full lookup: counts as a hit or a miss and refreshes the entry.
  bool IsUserInfoCached(std::int32_t user) {
    UserInfo scratch;
    return m_userInfoCache.Lookup(user, scratch);
  }

  // Subfolder lists per folder and user.
  bool PutSubFolders(const VFolderHandle& folder, std::int32_t user, const VSimpleArray<FolderStruct>& list,
                     std::uint64_t generation = kAnyGeneration) {
    return PutChecked(m_subFoldersCache, FolderForUser(folder, user), list, generation);
  }
  bool GetSubFolders(const VFolderHandle& folder, std::int32_t user, VSimpleArray<FolderStruct>& list) {
    return m_subFoldersCache.Lookup(FolderForUser(folder, user), list);
  }
  // Invalidates every list, whatever the arguments name: a changed folder
  // also shows through links in the lists of other folders.
  void InvalidateSubFolders(const VFolderHandle* = nullptr, const std::int32_t* = nullptr) {
    NextFolderGeneration();
    InvalidateAll(m_subFoldersCache);
  }

  // Current-version document records.
  // (The record is taken by value: a caller that gives it up moves it in,
  // and it is copied at most once.)
  bool PutDocumentInfo(DocumentInfo record) {
    Records::CompactStrings(record);
    const VDocumentHandle key = Records::DocumentKey(record);
    return m_documentInfoCache.SetAt(key, std::move(record));
  }
  bool GetDocumentInfo(const VDocumentHandle& document, DocumentInfo& record) {
    return m_documentInfoCache.Lookup(document, record);
  }
  bool IsDocumentInfoCached(const VDocumentHandle& document) { return m_documentInfoCache.Contains(document); }

  // Document lists per folder and user.
  bool PutFolderDocuments(const VFolderHandle& folder, std::int32_t user,
                          const VSimpleArray<DocumentInFolderStruct>& list, std::uint64_t generation = kAnyGeneration) {
    return PutChecked(m_folderDocumentsCache, FolderForUser(folder, user), list, generation);
  }
  bool GetFolderDocuments(const VFolderHandle& folder, std::int32_t user, VSimpleArray<DocumentInFolderStruct>& list) {
    return m_folderDocumentsCache.Lookup(FolderForUser(folder, user), list);
  }
  // Invalidates every list, whatever the arguments name.
  void InvalidateFolderDocuments(const VFolderHandle&, const std::int32_t* = nullptr) {
    NextFolderGeneration();
    InvalidateAll(m_folderDocumentsCache);
  }

  // Document records per version. Each version put is listed under its
  // document, so that a document's versions are invalidated by their keys:
  // a walk of the whole cache (every key copied and sorted) for each new
  // card or version cost more the fuller the cache grew.
  bool PutDocumentVersionInfo(DocumentInfo record) {
    Records::CompactStrings(record);
    const HandleAndVersionStruct key(Records::DocumentKey(record), Records::VersionKey(record));
    VersionStripe& stripe = StripeOf(key.hDocument);
    // Held across the put: an invalidation of the document either comes
    // before both the listing and the put, or after both and finds the key.
    std::scoped_lock lock(stripe.lock);
    ListVersion(stripe, key);
    return m_documentVersionCache.SetAt(key, std::move(record));
  }
  bool GetDocumentVersionInfo(const VDocumentHandle& document, std::int32_t subVersion, DocumentInfo& record) {
    return m_documentVersionCache.Lookup(HandleAndVersionStruct(document, subVersion), record);
  }
  bool IsDocumentVersionCached(const VDocumentHandle& document, std::int32_t subVersion) {
    return m_documentVersionCache.Contains(HandleAndVersionStruct(document, subVersion));
  }
  // Subversion 0: every cached version of the document.
  bool InvalidateDocumentVersion(const VDocumentHandle& document, std::int32_t subVersion) {
    if (subVersion != 0) {
      m_documentVersionCache.Invalidate(HandleAndVersionStruct(document, subVersion));
      return true;
    }
    VersionStripe& stripe = StripeOf(document);
    std::scoped_lock lock(stripe.lock);
    const auto listed = stripe.versions.find(document.GetValue());
    if (listed == stripe.versions.end()) return true;
    for (const std::int32_t version : listed->second)
      m_documentVersionCache.Invalidate(HandleAndVersionStruct(document, version));
    stripe.versions.erase(listed);
    return true;
  }

  // How many versions are listed under their documents (evicted ones
  // included until the next pruning of their stripe).
  std::size_t ListedVersionCount() {
    std::size_t n = 0;
    for (VersionStripe& stripe : m_versionStripes) {
      std::scoped_lock lock(stripe.lock);
      for (const auto& [document, versions] : stripe.versions) n += versions.size();
    }
    return n;
  }

  // A user's rights under a security class (keyed with mask 0).
  bool PutSecurityRights(std::int32_t security, std::int32_t user, const VCacheSecurityRightsInfo& rights) {
    return m_securityRightsCache.SetAt(VSecurityForUser(security, user, 0), rights);
  }
  bool GetSecurityRights(std::int32_t security, std::int32_t user, VCacheSecurityRightsInfo& rights) {
    return m_securityRightsCache.Lookup(VSecurityForUser(security, user, 0), rights);
  }
  // Invalidates every entry, whatever the arguments name (the members of a
  // group whose membership changed lose theirs too).
  void InvalidateSecurityRights(const std::int32_t* = nullptr, const std::int32_t* = nullptr) {
    InvalidateAll(m_securityRightsCache);
  }

  // Effective security classes of documents and folders.
  bool PutDocumentSecurityClass(const VDocumentHandle& document, std::int32_t security) {
    return m_documentSecurityClassCache.SetAt(document, security);
  }
  bool GetDocumentSecurityClass(const VDocumentHandle& document, std::int32_t& security) {
    return m_documentSecurityClassCache.Lookup(document, security);
  }
  bool InvalidateDocumentSecurityClass(const VDocumentHandle& document) {
    InvalidateDocumentBrief(document);
    return m_documentSecurityClassCache.Invalidate(document);
  }

  // Document briefs. Read the generation before reading the database for a
  // brief to put.
  std::uint64_t GetDocumentGeneration() const { return m_documentGeneration.load(); }
  bool PutDocumentBrief(const VDocumentHandle& document, const VDocumentBrief& brief, std::uint64_t generation) {
    return PutChecked(m_documentBriefCache, document, brief, generation, m_documentGeneration);
  }
  bool GetDocumentBrief(const VDocumentHandle& document, VDocumentBrief& brief) {
    return m_documentBriefCache.Lookup(document, brief);
  }
  bool PutFolderSecurityClass(const VFolderHandle& folder, std::int32_t security) {
    return m_folderSecurityClassCache.SetAt(folder, security);
  }
  bool GetFolderSecurityClass(const VFolderHandle& folder, std::int32_t& security) {
    return m_folderSecurityClassCache.Lookup(folder, security);
  }
  bool InvalidateFolderSecurityClass(const VFolderHandle& folder) {
    return m_folderSecurityClassCache.Invalidate(folder);
  }

  // Every user's working directory of one folder.
  bool InvalidateFolderWorkingDirs(const VFolderHandle& folder) {
    m_folderWorkingDirCache.ForEachEntry([&](const FolderForUser& key) {
      if (key.hFolder.GetValue() == folder.GetValue()) m_folderWorkingDirCache.Invalidate(key);
    });
    return true;
  }

  // After documents were added to a folder and nothing else of it changed:
  // its record (the count) and all subfolder and document lists; its working
  // directories stay.
  void InvalidateFolderDocumentCount(const VFolderHandle& folder) {
    NextFolderGeneration();
    m_folderInfoCache.Invalidate(folder);
    InvalidateSubFolders(&folder);
    InvalidateFolderDocuments(folder);
  }

  // Before documents are added to a folder whose cached record its writer
  // then corrects itself (VFolderRecords): moves the folder generation and
  // returns the value it moved to, so that a record read with a smaller
  // generation is known to be read before the change began.
  std::uint64_t BeginFolderChange() { return m_folderGeneration.fetch_add(1) + 1; }
  // After documents were added to a folder whose cached record its writer
  // corrected: all subfolder and document lists (they show the count); the
  // record and its working directories stay.
  void InvalidateFolderLists(const VFolderHandle& folder) {
    NextFolderGeneration();
    InvalidateSubFolders(&folder);
    InvalidateFolderDocuments(folder);
  }

  // After any change to a folder, its contents or its place in the tree: its
  // record and working directories, and all subfolder and document lists
  // (its parent's among them). No record is read to find the parent: every
  // list goes, whichever folder it belongs to.
  void InvalidateFolder(const VFolderHandle& folder) {
    InvalidateFolderInfo(folder);
    InvalidateSubFolders(&folder);
    InvalidateFolderDocuments(folder);
  }

  // After any change to a document or one of its versions: all document
  // working directories, the document's record and all its versions. The
  // folder lists and the security class are the callers' to invalidate.
  bool InvalidateDocument(const VDocumentHandle& document) {
    InvalidateDocumentBrief(document);
    m_documentWorkingDirCache.Clear();
    m_documentInfoCache.Invalidate(document);
    InvalidateDocumentVersion(document, 0);
    return true;
  }

  VServerCache<VFolderHandle, FolderInfo> m_folderInfoCache;
  VServerCache<std::int32_t, UserInfo> m_userInfoCache;
  VServerCache<FolderForUser, VSimpleArray<FolderStruct>> m_subFoldersCache;
  VServerCache<VDocumentHandle, DocumentInfo> m_documentInfoCache;
  VServerCache<FolderForUser, VSimpleArray<DocumentInFolderStruct>> m_folderDocumentsCache;
  VServerCache<HandleAndVersionStruct, DocumentInfo> m_documentVersionCache;
  VServerCache<VSecurityForUser, VCacheSecurityRightsInfo> m_securityRightsCache;
  VServerCache<VDocumentHandle, std::int32_t> m_documentSecurityClassCache;
  VServerCache<VFolderHandle, std::int32_t> m_folderSecurityClassCache;
  VServerCache<FolderForUser, VWorkingDir> m_folderWorkingDirCache;
  VServerCache<DocumentForUser, VWorkingDir> m_documentWorkingDirCache;
  VServerCache<VDocumentHandle, VDocumentBrief> m_documentBriefCache;

 private:
  void NextFolderGeneration() { m_folderGeneration.fetch_add(1); }

  // Stores a copy as SetAt does; takes it back out when the generation moved
  // since the caller's read.
  template <class Cache, class Key, class Value>
  bool PutChecked(Cache& cache, const Key& key, const Value& value, std::uint64_t generation) {
    return PutChecked(cache, key, value, generation, m_folderGeneration);
  }
  template <class Cache, class Key, class Value>
  static bool PutChecked(Cache& cache, const Key& key, const Value& value, std::uint64_t generation,
                         const std::atomic<std::uint64_t>& current) {
    if (generation != kAnyGeneration && generation != current.load()) return false;
    const bool stored = cache.SetAt(key, value);
    if (generation != kAnyGeneration && generation != current.load()) {
      cache.Invalidate(key);
      return false;
    }
    return stored;
  }

  // The generation moves before the entry goes, so a put racing the
  // invalidation either sees the move or is taken out by it.
  void InvalidateDocumentBrief(const VDocumentHandle& document) {
    m_documentGeneration.fetch_add(1);
    m_documentBriefCache.Invalidate(document);
  }

  std::atomic<std::uint64_t> m_folderGeneration{0};
  std::atomic<std::uint64_t> m_documentGeneration{0};

  // The versions put into m_documentVersionCache, by document, in stripes
  // by the document's handle. A version the cache evicted stays listed
  // until its stripe outgrows its limit; then every version the cache no
  // longer holds leaves, and the limit becomes twice what is left, so the
  // lists never grow past twice the cache and are pruned only now and then.
  struct VersionStripe {
    static constexpr std::size_t kMinLimit = 64;
    std::mutex lock;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> versions;  // guarded by lock
    std::size_t limit = kMinLimit;                                         // guarded by lock
  };
  static constexpr std::size_t kVersionStripes = 64;
  std::array<VersionStripe, kVersionStripes> m_versionStripes;

  VersionStripe& StripeOf(const VDocumentHandle& document) {
    return m_versionStripes[static_cast<std::uint32_t>(document.GetValue()) % kVersionStripes];
  }
  // Lists the key under its document (the stripe's lock held), first
  // pruning the stripe when it has outgrown its limit.
  void ListVersion(VersionStripe& stripe, const HandleAndVersionStruct& key) {
    if (stripe.versions.size() >= stripe.limit) {
      for (auto it = stripe.versions.begin(); it != stripe.versions.end();) {
        std::vector<std::int32_t>& versions = it->second;
        const VDocumentHandle document(it->first);
        versions.erase(std::remove_if(versions.begin(), versions.end(),
                                      [&](std::int32_t version) {
                                        return !m_documentVersionCache.Holds(HandleAndVersionStruct(document, version));
                                      }),
                       versions.end());
        it = versions.empty() ? stripe.versions.erase(it) : std::next(it);
      }
      stripe.limit = std::max(VersionStripe::kMinLimit, 2 * stripe.versions.size());
    }
    std::vector<std::int32_t>& versions = stripe.versions[key.hDocument.GetValue()];
    if (std::find(versions.begin(), versions.end(), key.SubVersion) == versions.end())
      versions.push_back(key.SubVersion);
  }

  // Reads one size setting (written back with its default when missing) and
  // sizes `cache` from it; returns the megabytes read.
  template <class Cache>
  std::uint32_t SizeFrom(const char* name, std::uint32_t defaultMegabytes, Cache& cache) {
    std::uint32_t megabytes = defaultMegabytes;
    m_regKey.GetDWORD(name, megabytes, defaultMegabytes);
    if (megabytes != 0) cache.SetMaxSize(CapacityFor(megabytes, Cache::GetKeySize() + Cache::GetValueSize()));
    return megabytes;
  }

  // Drops every entry, so the cache holds only what was put since and the
  // next invalidation has only that to drop. Marking each entry invalid
  // kept them all in the map until a purge, and each invalidation (one per
  // new card for the document lists) walked, copied and sorted the keys of
  // a cache grown to its maximum.
  template <class Cache>
  static void InvalidateAll(Cache& cache) {
    cache.Clear();
  }
};
