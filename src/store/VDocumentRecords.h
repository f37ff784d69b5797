#pragma once
// VDocumentRecords: document version records as the rest of the server
// loads them: from the cache manager's document or version cache, else from
// the database (then cached), with the document right check; the file
// statistics of a version; and a user's working directory of a document.
//
// A miss takes the document's key lock, looks again, and reads the two rows
// (DocumentInfo, then SubVersion). A document or version that has no row is
// reported (402, 500) and its key is removed from the full-text index, since
// nothing can be found through it any more; a database failure is reported
// (type 5, number 1) and fails this load alone: it removes nothing and the
// next load reads as before.
//
// The stored file's path is resolved through the storage path layer; a
// stored path that would leave its volume loads a record without a file
// (reported as 104) rather than a path outside the archive.
//
// Reports go to the caller's event handler, so their numbers become the
// session's error code. An operation that fails answers the code of what it
// reported (VStoreResult::Reported: nobody logs it again); a refusal that
// reported nothing answers 600, as a folder caller's Failed does. Thread rules: any thread at once; the objects given
// must outlive this one. The folder working-directory fallback is set once
// before sessions start.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ErrorCodes.h"
#include "cache/VCacheDocumentInfo.h"
#include "store/VSecuredObjects.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"
#include "wire/VWorkingDir.h"

class VDB;
class VDocumentCache;
class VEventHandler;
class VFullTextIndexClient;
class VLockTables;
class VSecurityChecks;
class VStoragePaths;
class VURL;

class VDocumentRecords {
 public:
  static constexpr int32_t RIGHTS_VIEW = 8;

  // A folder's working directory for a user (its own or inherited), as the
  // folder records give it; false after a database failure (a folder gone
  // or hidden from the user, or one whose directory would be inherited
  // through a folder hidden from the user, has none: true, `out` unchanged).
  using FolderWorkingDir =
      std::function<bool(const VFolderHandle& folder, int32_t user, VWorkingDir& out, VEventHandler& reporter)>;

  // How a load went, where a missing document is passed over and a failure
  // is not (a listing).
  enum class ReadResult { Loaded, Missing, Failed };

  // What the right checks of a walk over many documents' hits need of
  // each: its current version, its own class and its home folder. Never a
  // record of the caches: those hold whole records only.
  struct Brief {
    VDocumentHandle hDocument;
    int32_t hCurrentSubVersion = 0;
    int32_t hSecurity = 0;
    VFolderHandle hParentFolder{-1};
  };

  VDocumentRecords(VDB& db, VDocumentCache& cache, VSecurityChecks& checks, VLockTables& locks,
                   const VStoragePaths& paths, VFullTextIndexClient& index);
  VDocumentRecords(const VDocumentRecords&) = delete;
  VDocumentRecords& operator=(const VDocumentRecords&) = delete;

  void SetFolderWorkingDir(FolderWorkingDir folderWorkingDir) { m_folderWorkingDir = std::move(folderWorkingDir); }

  // The version `subVersion` (0: the current one) of the document; a
  // missing row answers 402 or 500, a database failure 1.
  [[nodiscard]] VStoreResult Load(const VDocumentHandle& document, int32_t subVersion, bool putInCache, VEventHandler& reporter,
            VCacheDocumentInfo& out);
  // The document and version a key names, then the right check for `user`
  // (rights 0: none). A key that names no document answers 600, as a
  // refusal does.
  [[nodiscard]] VStoreResult LoadByKey(const VURL& key, int32_t user, int32_t rights, bool putInCache, bool report, VEventHandler& reporter,
                 VCacheDocumentInfo& out);
  // The record of a card the caller has just inserted
  // (VDocumentPlacement::InsertCard), as LoadByKey gives it with `rights`
  // for `user`: made from the values written where they read back as they
  // stand, else read; not cached either way.
  [[nodiscard]] VStoreResult LoadInserted(const VDocumentInfo& card, int32_t user, int32_t rights, bool report, VEventHandler& reporter,
                    VCacheDocumentInfo& out);
  // The row VDocumentPlacement::InsertCard writes for `card` as a load
  // reads it back (the columns' values alone: nothing derived yet). False
  // when a value's stored form is the database's to tell (a text longer
  // than a record reads or holding a NUL, a date the calendar does not
  // have): that row must be read.
  static bool InsertedRow(const VDocumentInfo& card, VCacheDocumentInfo& out);
  // Rights 0 passes; otherwise the document right check.
  bool CheckRights(const VCacheDocumentInfo& record, int32_t user, int32_t rights, bool report,
                   VEventHandler& reporter);
  // What the right checks read of a document.
  static VSecuredObjects::Document Secured(const VDocumentHandle& document, int32_t securityClass,
                                           const VFolderHandle& parent);
  // The rows alone, bypassing the caches and the index; answers as Load.
  [[nodiscard]] VStoreResult LoadFromDB(const VDocumentHandle& document, int32_t subVersion, VEventHandler& reporter,
                        VCacheDocumentInfo& out);

  // The current versions of `documents` as LoadFromDB(document, 0) reads
  // them, with one statement: a record for each document whose row is
  // found and, when it names a current version (a card without a file names
  // none), whose current version row is found, in no set order. A document
  // without them is left out (its own LoadFromDB tells why). A database
  // failure answers 1 (reported).
  [[nodiscard]] VStoreResult LoadCurrentFromDB(const std::vector<VDocumentHandle>& documents, VEventHandler& reporter,
                         std::vector<VCacheDocumentInfo>& out);
  // Warms the caches for keys about to be loaded one by one (LoadByKey):
  // the records of the documents they name, read together
  // (LoadCurrentFromDB) and cached as Load caches them, and the documents'
  // security classes. Each document is read while its key lock is held;
  // a key of an older version, a key already cached with its document's
  // class, a document whose lock another thread holds, and a document not
  // found are left to LoadByKey. A database failure answers 1 (reported):
  // what it could not read is still left to LoadByKey.
  [[nodiscard]] VStoreResult LoadAhead(const std::vector<VURL>& keys, VEventHandler& reporter);
  // LoadAhead for records about to be exported to `user`: the same
  // statement reads their DocWorkingDir rows of `user`, cached as
  // LoadWorkingDirsAhead caches them, under the keys it takes without
  // waiting (a record it leaves out is left to LoadWorkingDirsAhead).
  [[nodiscard]] VStoreResult LoadAhead(const std::vector<VURL>& keys, int32_t user, VEventHandler& reporter);
  // One record of a listing: the key's position in the keys asked for, the
  // client record as ExportDocumentInfo gives it and, when the listing was
  // asked for whole records, the record as LoadByKey gives it but for its
  // client record, which has moved to `client`.
  struct Listed {
    size_t key = 0;
    std::unique_ptr<VCacheDocumentInfo> record;  // whole records only
    VDocumentInfo client;
  };
  // The records of `keys` for `user`, in their order, as LoadByKey(key,
  // user, rights, true, report) and then ExportDocumentInfo would give them
  // one by one, for listings of many records: what the caches lack is read
  // together (LoadAhead with the user's working directories) and cached,
  // and the records read are used as read, however small the caches are.
  // A listing whose records (or working directories) alone would overflow
  // their cache puts only as many as the cache has room for; the rest are
  // read without key locks and moved into the listing, not cached.
  // The right checks take each document's class from its record
  // (CheckReadDocumentRight), each pair of own class and home folder
  // granted once for the whole listing. A key the joint read leaves out (an
  // older version, a key another thread holds, a document not found) loads
  // alone as LoadByKey loads it. A key that does not load or is refused is
  // left out; a database failure on a key's load, check or working
  // directory ends the listing with that failure (reported to `reporter` as
  // the load reports it). `wholeRecords`: each Listed keeps its record
  // (else only its client record is copied, and a record read is moved into
  // the cache).
  [[nodiscard]] VStoreResult LoadListing(const std::vector<VURL>& keys, int32_t user, int32_t rights, bool report,
                                         VEventHandler& reporter, std::vector<Listed>& out,
                                         bool wholeRecords = false);
  // The briefs of the documents with a current version whose row and
  // current version row are found (a card without a file has no version to
  // check), with one statement of those few columns, in no set order. A
  // database failure answers 1 (reported).
  [[nodiscard]] VStoreResult LoadCurrentBriefsFromDB(const std::vector<VDocumentHandle>& documents, VEventHandler& reporter,
                               std::vector<Brief>& out);

  // The version's file statistics, read on the first call for this record
  // that succeeds; its version row gone answers 500, a database failure 1.
  [[nodiscard]] VStoreResult GetDocumentFileInfo(VCacheDocumentInfo& record, VEventHandler& reporter,
                                                 VDocumentFileInfo& out);

  // The user's working directory of the document: its DocWorkingDir row,
  // else its home folder's (not for the root or no folder). Results, empty
  // ones too, are cached per document and user. A database failure answers
  // 1 (nothing cached); `out` keeps what it held when none is found.
  // `noRow`: the caller knows the document has no row for the user (a card
  // it has just stored without one), so the row is not looked for.
  [[nodiscard]] VStoreResult GetWorkingDir(const VCacheDocumentInfo& record, int32_t user, VWorkingDir& out, VEventHandler& reporter,
                     bool noRow = false);
  // Warms the working-directory cache for records about to be exported to
  // `user` one by one: their DocWorkingDir rows read with one statement,
  // the folders' directories for the rest, cached as GetWorkingDir caches
  // them, each under its key taken without waiting. A record whose key
  // another thread holds, or whose read fails, is left to GetWorkingDir; a
  // database failure answers 1 (reported).
  [[nodiscard]] VStoreResult LoadWorkingDirsAhead(const std::vector<VCacheDocumentInfo>& records, int32_t user, VEventHandler& reporter);
  // The client record with the user's working directory (`noRow` as for
  // GetWorkingDir); `out` is set when the directory could be worked out.
  [[nodiscard]] VStoreResult ExportDocumentInfo(const VCacheDocumentInfo& record, int32_t user,
                                                VEventHandler& reporter, VDocumentInfo& out, bool noRow = false);

  const VStoragePaths& Paths() const { return m_paths; }
  VDocumentCache& Cache() { return m_cache; }

 private:
  bool ReadVersion(const VDocumentHandle& document, VEventHandler& reporter, VCacheDocumentInfo& out);
  void ResolvePath(VEventHandler& reporter, VCacheDocumentInfo& out);
  // A document's DocWorkingDir row of one user, read beside its record.
  struct DirRow {
    int32_t hDocument = 0;
    VWorkingDir dir;  // as constructed when the document has no row
  };
  // Which documents' working directories of which user a read adds.
  struct DirRead {
    int32_t user = 0;
    std::vector<int32_t> documents;
    std::vector<DirRow> rows;  // one for each of `documents` read
  };
  // What a listing takes of LoadAheadFor's work as it goes: the records
  // found cached (by key position), the records read (before they are
  // cached), the working directories found cached or worked out.
  class Sink {
   public:
    virtual ~Sink() = default;
    // `record` is the sink's to keep (it may be moved from).
    virtual void Cached(size_t key, VCacheDocumentInfo& record) = 0;
    // `keep`: `record` is the sink's to keep (it may be moved from: it is
    // not cached); otherwise it is cached after the call, so it is copied,
    // not moved from.
    virtual void Read(VCacheDocumentInfo& record, bool keep) = 0;
    virtual void Dir(const VDocumentHandle& document, const VWorkingDir& dir) = 0;
  };
  // A listing's keys as LoadAheadFor fills them (LoadListing).
  class ListingSlots;
  // A document and its home folder: what finding its working directory
  // needs.
  struct Home {
    VDocumentHandle document;
    VFolderHandle folder{-1};
  };
  // How many more records, versions and working directories a listing
  // puts into the caches: all of its entries when they fit within a
  // cache's maximum (a put then evicts older entries as it always has);
  // when they alone would overflow it, only the room it has left, so that a
  // listing larger than the cache does not copy every record into it only
  // to evict it again. Without a listing: no bound.
  struct Room {
    size_t records = static_cast<size_t>(-1);
    size_t versions = static_cast<size_t>(-1);
    size_t dirs = static_cast<size_t>(-1);
  };
  // Both LoadAheads: the working directories of *dirUser when given; what
  // it finds and reads also goes to *sink when given. The documents are
  // read in slices, each under its own key locks, so neither the records
  // in hand nor the keys held grow with the listing. With *room, what is
  // read past it is not cached: it is read without key locks and moved
  // into the sink.
  void LoadAheadFor(const std::vector<VURL>& keys, const int32_t* dirUser, VEventHandler& reporter,
                    Sink* sink = nullptr, Room* room = nullptr);
  // The room the caches have for the listing (its keys as they stand).
  Room RoomOf(ListingSlots& listing);
  // LoadWorkingDirsAhead; the directories it works out also go to *out
  // when given, by document; with *room, those past it go to *out alone.
  void ReadWorkingDirs(const std::vector<Home>& homes, int32_t user, VEventHandler& reporter,
                       std::unordered_map<int32_t, VWorkingDir>* out, size_t* room = nullptr);
  // GetWorkingDir of a document by its home.
  VStoreResult GetWorkingDir(const Home& home, int32_t user, VWorkingDir& out, VEventHandler& reporter, bool noRow);
  // The right check as a result: the refusal's reported number, else 600.
  VStoreResult Checked(const VCacheDocumentInfo& record, int32_t user, int32_t rights, bool report,
                       VEventHandler& reporter);
  // Load with how the read went (Loaded also for a cache hit).
  ReadResult LoadRecord(const VDocumentHandle& document, int32_t subVersion, bool putInCache, VEventHandler& reporter,
                        VCacheDocumentInfo& out);
  // LoadCurrentFromDB, with the working directories of `dirs` when given.
  VStoreResult LoadCurrentFromDB(const std::vector<VDocumentHandle>& documents, VEventHandler& reporter,
                                 std::vector<VCacheDocumentInfo>& out, DirRead* dirs);
  // What LoadAheadFor's reads are to cache (the versions asked of each
  // document, the room left in each cache).
  struct JointRead;
  // LoadAhead's reads and Puts of one slice of `documents`, under the key
  // locks it can take at once; each record read goes to *sink first when
  // given. A record's last Put moves it into the cache, and a record read
  // for the listing alone (past the cache's room) moves into the sink: what
  // is left in `loaded` is its numbers (handles, class, versions), its texts
  // no more. `cached` tells, for each of `loaded`, whether it was put.
  void CacheUnderLocks(const std::vector<VDocumentHandle>& documents, JointRead& joint, VEventHandler& reporter,
                       std::vector<VCacheDocumentInfo>& loaded, std::vector<bool>& cached, DirRead* dirs,
                       Sink* sink);

  VDB& m_db;
  VDocumentCache& m_cache;
  VSecurityChecks& m_checks;
  VLockTables& m_locks;
  const VStoragePaths& m_paths;
  VFullTextIndexClient& m_index;
  FolderWorkingDir m_folderWorkingDir;
};
