#pragma once
// VDocumentCache: what the document records and the document placement need
// of the cache manager: the current-version and version caches of document
// records, the per-user document working directories, the briefs a search's
// right checks read, and the invalidations a change of documents or folders
// calls for. VMemoryDocumentCache adapts
// the cache manager to it; tests may give a manager over records of their
// own.
//
// Thread rules: implementations are called from any thread at once.
#include <cstdint>
#include <limits>
#include <utility>

#include "cache/DocumentForUser.h"
#include "cache/VDocumentBrief.h"
#include "cache/VCacheDocumentInfo.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"
#include "wire/VWorkingDir.h"

class VDocumentCache {
 public:
  virtual ~VDocumentCache() = default;
  // Subversion 0: the document cache; any other: the version cache.
  virtual bool Get(const VDocumentHandle& document, int32_t subVersion, VCacheDocumentInfo& record) = 0;
  // Whether Get would find the record (the entry is not copied).
  virtual bool Contains(const VDocumentHandle& document, int32_t subVersion) {
    VCacheDocumentInfo record;
    return Get(document, subVersion, record);
  }
  // Stores a record loaded for `subVersion` (0: the current version).
  virtual void Put(const VCacheDocumentInfo& record, int32_t subVersion) = 0;
  // The same for a record the caller gives up (moved in, not copied).
  virtual void Put(VCacheDocumentInfo&& record, int32_t subVersion) { Put(record, subVersion); }
  // The document's record, all its versions and all document working directories.
  virtual void InvalidateDocument(const VDocumentHandle& document) = 0;
  // One cached version of the document (0: every one).
  virtual void InvalidateDocumentVersion(const VDocumentHandle& document, int32_t subVersion) = 0;
  virtual void InvalidateDocumentSecurityClass(const VDocumentHandle& document) = 0;
  // The folder's record, lists and working directories.
  virtual void InvalidateFolder(const VFolderHandle& folder) = 0;
  // Every cached right result per class and user.
  virtual void ClearSecurityRights() = 0;
  virtual bool GetWorkingDir(const VDocumentHandle& document, int32_t user, VWorkingDir& out) = 0;
  virtual void PutWorkingDir(const VDocumentHandle& document, int32_t user, const VWorkingDir& dir) = 0;
  // The caches a listing of many records fills, with how many entries each
  // takes before a put evicts one and how many it holds: a listing whose
  // entries alone would overflow a cache puts only what still fits.
  enum class Filled { Records, Versions, WorkingDirs };
  struct Bound {
    std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
    std::int64_t entries = 0;
  };
  // Without a bound (the default) every entry is put.
  virtual Bound BoundOf(Filled /*cache*/) { return Bound(); }
  // Briefs of documents (VDocumentWalk). A brief read from the database is
  // put with the generation taken before the read and is not kept when a
  // document was invalidated since. Without a brief cache nothing is kept.
  virtual std::uint64_t GetBriefGeneration() { return 0; }
  virtual bool GetBrief(const VDocumentHandle& /*document*/, VDocumentBrief& /*brief*/) { return false; }
  virtual void PutBrief(const VDocumentHandle& /*document*/, const VDocumentBrief& /*brief*/,
                        std::uint64_t /*generation*/) {}
};

// The adapter over a VMemoryCache whose document records are VCacheDocumentInfo.
template <class MemoryCache>
class VMemoryDocumentCache : public VDocumentCache {
 public:
  // `cache` must outlive this object.
  explicit VMemoryDocumentCache(MemoryCache& cache) : m_cache(cache) {}

  bool Get(const VDocumentHandle& document, int32_t subVersion, VCacheDocumentInfo& record) override {
    return subVersion == 0 ? m_cache.GetDocumentInfo(document, record)
                           : m_cache.GetDocumentVersionInfo(document, subVersion, record);
  }
  bool Contains(const VDocumentHandle& document, int32_t subVersion) override {
    return subVersion == 0 ? m_cache.IsDocumentInfoCached(document)
                           : m_cache.IsDocumentVersionCached(document, subVersion);
  }
  void Put(const VCacheDocumentInfo& record, int32_t subVersion) override { PutRecord(record, subVersion); }
  void Put(VCacheDocumentInfo&& record, int32_t subVersion) override { PutRecord(std::move(record), subVersion); }
  void InvalidateDocument(const VDocumentHandle& document) override { m_cache.InvalidateDocument(document); }
  void InvalidateDocumentVersion(const VDocumentHandle& document, int32_t subVersion) override {
    m_cache.InvalidateDocumentVersion(document, subVersion);
  }
  void InvalidateDocumentSecurityClass(const VDocumentHandle& document) override {
    m_cache.InvalidateDocumentSecurityClass(document);
  }
  void InvalidateFolder(const VFolderHandle& folder) override { m_cache.InvalidateFolder(folder); }
  void ClearSecurityRights() override { m_cache.m_securityRightsCache.Clear(); }
  bool GetWorkingDir(const VDocumentHandle& document, int32_t user, VWorkingDir& out) override {
    return m_cache.m_documentWorkingDirCache.Lookup(DocumentForUser(document, user), out);
  }
  void PutWorkingDir(const VDocumentHandle& document, int32_t user, const VWorkingDir& dir) override {
    m_cache.m_documentWorkingDirCache.SetAt(DocumentForUser(document, user), dir);
  }
  Bound BoundOf(Filled cache) override {
    switch (cache) {
      case Filled::Records:
        return Measured(m_cache.m_documentInfoCache);
      case Filled::Versions:
        return Measured(m_cache.m_documentVersionCache);
      case Filled::WorkingDirs:
        return Measured(m_cache.m_documentWorkingDirCache);
    }
    return Bound();
  }
  std::uint64_t GetBriefGeneration() override { return m_cache.GetDocumentGeneration(); }
  bool GetBrief(const VDocumentHandle& document, VDocumentBrief& brief) override {
    return m_cache.GetDocumentBrief(document, brief);
  }
  void PutBrief(const VDocumentHandle& document, const VDocumentBrief& brief, std::uint64_t generation) override {
    m_cache.PutDocumentBrief(document, brief, generation);
  }

 private:
  template <class Record>
  void PutRecord(Record&& record, int32_t subVersion) {
    if (subVersion == 0) {
      m_cache.PutDocumentInfo(std::forward<Record>(record));
    } else {
      m_cache.InvalidateDocumentVersion(record.hDocument, record.hSubVersion);
      m_cache.PutDocumentVersionInfo(std::forward<Record>(record));
    }
  }

  template <class Cache>
  static Bound Measured(const Cache& cache) {
    return Bound{cache.GetMaxSize(), cache.GetCount()};
  }

  MemoryCache& m_cache;
};
