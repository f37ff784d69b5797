#pragma once
// VDocumentVersions: the versions of documents (the table SubVersion and a
// document's current version in DocumentInfo.hCurrentSubVersion): drawing
// the next version handle, adding a version with its stored file, giving the
// current version another file, listing the version tree, making a version
// current and deleting a version. The commands, the indexing and the
// cleaners go through here.
//
// A new version or a new file changes its rows and writes its protocol row
// in one transaction; the document's cached records are invalidated after
// the commit. A file that is replaced or whose version is deleted is
// retired in the same transaction (VRetiredFiles): it stays on the disk for
// the keep time and goes only while no row names it.
// A stored path that would leave its volume is never deleted: the file
// stays, and is named in the log.
//
// A protocol row that cannot be written is reported to the handler given
// and lost; the change goes on. Every operation answers a VStoreResult: success, a database failure (code
// 1) or the refusal the client is to see. The caller holds the document's
// key lock around operations that must not interleave with others on the
// same document (the commands do).
//
// Thread rules: any thread at once; the objects given must outlive this one.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sqltypes.h>

#include "store/VActivityProtocol.h"
#include "store/VStoreResult.h"
#include "store/VStoredFile.h"
#include "wire/VDocumentHandle.h"
#include "wire/VSubVersionNode.h"

class VCacheDocumentInfo;
class VDB;
class VDBConnection;
class VDocumentFileInfo;
class VDocumentCache;
class VEventHandler;
class VStoragePaths;

class VDocumentVersions {
 public:
  // A version's stored file as its row keeps it.
  using StoredFile = VStoredFile;

  // The texts of a version a client sets one at a time, each written as a
  // bound value of at most MaxLength characters (its column's size): a
  // longer one is refused (107) and the stored text stays.
  enum class VersionText { RealFileName, UserComment };
  static size_t MaxLength(VersionText text);

  VDocumentVersions(VDB& db, VDocumentCache& cache, const VStoragePaths& paths);
  VDocumentVersions(const VDocumentVersions&) = delete;
  VDocumentVersions& operator=(const VDocumentVersions&) = delete;

  // The document's next version handle: its highest plus 1, or 1; refused
  // (506) when the handles are used up.
  VStoreResult NextVersionHandle(const VDocumentHandle& document, int32_t& handle);
  // Adds `version` to the document of `current` (its record as loaded, the
  // current version in hCurrentSubVersion, 0 for none) with `file`, makes
  // it current and passes a check-out of the current version on to it.
  VStoreResult AddVersion(const VCacheDocumentInfo& current, int32_t version, const StoredFile& file,
                          const VProtocolRow& row, VEventHandler& reporter);
  // The current version of `current` gets `file` (and the next edition);
  // the file it had is retired unless it is the same.
  VStoreResult ReplaceFile(const VCacheDocumentInfo& current, const StoredFile& file, const VProtocolRow& row,
                           VEventHandler& reporter);
  // Every version of the document in the order they were made (versions
  // made in one instant in the order they were numbered); refused (402)
  // when the document has none.
  VStoreResult ListVersions(const VDocumentHandle& document, std::vector<VSubVersionNode>& nodes);
  // Makes an existing version current; refused (500) for one the document
  // does not have.
  VStoreResult SetCurrentVersion(const VDocumentHandle& document, int32_t version);
  // Deletes a version that is not the current one (refused 502): its
  // children move to its parent, its row goes and its file (`record`, the
  // version as loaded) is retired, in one transaction.
  VStoreResult DeleteVersion(const VCacheDocumentInfo& record, VEventHandler& reporter);
  // Sets one text of a version and drops the document's cached records.
  VStoreResult SetVersionText(const VDocumentHandle& document, int32_t version, VersionText text,
                              const std::string& value);
  // The keywords indexing found in a version; empty when the version has
  // no row or none were found.
  VStoreResult ReadAutoKeyWords(const VDocumentHandle& document, int32_t version, std::string& text);

  // The versions checked out by `keeper` (0: by anyone), ordered by their
  // documents' names.
  struct CheckedOut {
    VDocumentHandle document{0};
    int32_t version = 0;
    int32_t keeper = 0;
  };
  VStoreResult ListCheckedOut(int32_t keeper, std::vector<CheckedOut>& out);
  // The recognition queue of a version: puts it in (state 1) or takes it
  // out (0), with what the recognition is to make (`strategy`) and who
  // asked, and writes `row` on the same transaction. A version without a
  // row changes nothing and is no failure.
  VStoreResult SetRecognition(const VDocumentHandle& document, int32_t version, int32_t state, int32_t strategy,
                              int32_t user, const VProtocolRow& row, VEventHandler& reporter);
  // A version's recognition state and strategy; both 0 for a version
  // without a row or a column without a value.
  VStoreResult ReadRecognition(const VDocumentHandle& document, int32_t version, int32_t& state, int32_t& strategy);

  // The recognition thread's side of the queue (RecognizeState 1 queued, 2
  // in work, 3 done). Every change of a state is conditional on the state
  // it leaves, so a client that queues a version again (or takes it out)
  // while it is in work is never overwritten. A version left in work when
  // the server stopped is queued again by the database's upgrade at the
  // next start (VDBSchemaUpgrade).
  static constexpr int32_t RECOGNITION_QUEUED = 1;
  static constexpr int32_t RECOGNITION_IN_WORK = 2;
  static constexpr int32_t RECOGNITION_DONE = 3;
  struct Recognition {
    VDocumentHandle document{0};
    int32_t version = 0;
    int32_t strategy = 0;
    int32_t user = 0;  // who queued it
  };
  // Takes the first queued version (in the order of documents and
  // versions): queued -> in work; `found` false when none is queued.
  VStoreResult TakeRecognition(Recognition& out, bool& found);
  // A version in work -> `state` (queued again, or done without a result);
  // `changed` false when it was not in work (any more).
  VStoreResult EndRecognition(const VDocumentHandle& document, int32_t version, int32_t state, bool& changed);
  // The recognised text of `source` (its record as loaded) stored as the
  // new version `version` of its document: named as the document, made by
  // file.user at file.modified, hanging from the recognised version, not
  // checked out, the document's next edition, waiting for indexing, made
  // current; and `source` marked done. One transaction: refused (500), and
  // nothing written, when `source` is no longer in work.
  VStoreResult AddRecognizedVersion(const VCacheDocumentInfo& source, int32_t version, const StoredFile& file);

  // The full-text indexing queue (SubVersion.Indexing): 0 queued, 1 taken
  // by the indexing thread, 2 indexed, 3 not indexable (the file could not
  // be read or gave no text, so it is not taken again until it is queued
  // anew). A new version is queued. Every change of one version's state is
  // conditional on the state it leaves, so a version queued again while it
  // was worked on is never marked done.
  static constexpr int32_t INDEXING_QUEUED = 0;
  static constexpr int32_t INDEXING_TAKEN = 1;
  static constexpr int32_t INDEXING_DONE = 2;
  static constexpr int32_t INDEXING_UNREADABLE = 3;
  // A queued version and who stored it (hCreator; 0 when none is named).
  struct QueuedVersion {
    VIndexedVersion version;
    int32_t uploader = 0;
  };
  // Up to `limit` queued versions into `out` (cleared first), in the order
  // the queue holds them, leaving out those stored by the users in
  // `skipUploaders` (so that another user's versions are found behind
  // one user's long run).
  VStoreResult ListQueuedForIndexing(size_t limit, const std::vector<int32_t>& skipUploaders,
                                     std::vector<QueuedVersion>& out);
  // Queued -> taken for each version, in one transaction; leaves in
  // `versions` those it took. Nothing changes when it fails.
  VStoreResult TakeForIndexing(std::vector<VIndexedVersion>& versions);
  // Taken -> `state` for each version, in one transaction (a version no
  // longer taken keeps its state). Nothing changes when it fails.
  VStoreResult EndIndexing(const std::vector<VIndexedVersion>& versions, int32_t state);
  // Every version in state `from` (-1: every version) queued again.
  VStoreResult RequeueIndexing(int32_t from);
  // What indexing made of a version: its new state and, with it, what it
  // found (null: nothing written).
  struct IndexedText {
    std::string keywords;
    std::string annotation;
  };
  struct IndexingMark {
    VIndexedVersion version;
    int32_t state = INDEXING_QUEUED;
    const IndexedText* text = nullptr;
    const VDocumentFileInfo* statistics = nullptr;
  };
  // Writes the marks of one batch, each only while its version is taken, in
  // one transaction; `gone` gets the versions marked done that were no
  // longer taken and have no row any more (deleted meanwhile: their index
  // entries are to go).
  VStoreResult MarkIndexed(const std::vector<IndexingMark>& marks, std::vector<VIndexedVersion>& gone);
  // Where a version's file is (its volume root and stored path) and how its
  // text is written (the document's code page and type); `found` false when
  // the version has no row.
  struct VersionFile {
    std::string volumePath;
    std::string storedPath;
    std::string codePage;
    int32_t documentType = 0;
  };
  VStoreResult ReadVersionFile(const VDocumentHandle& document, int32_t version, VersionFile& out, bool& found);
  // Whether a version names the stored file `storedPath` of the volume
  // `volumePath` ("" for the main folder).
  VStoreResult IsStoredFileNamed(const std::string& volumePath, const std::string& storedPath, bool& named);
  // Whether any version's file is stored on the volume `volumePath` ("" for
  // the main folder), as its rows name it.
  VStoreResult HasStoredFilesOn(const std::string& volumePath, bool& has);
  // Up to `limit` of the files stored on the volume `volumePath` ("" for
  // the main folder), spread evenly over its rows in the order of their
  // handles, so that a few documents whose files were lost do not make the
  // whole sample: their
  // stored path, volume and length (0 where the row holds none).
  VStoreResult SampleStoredFilesOn(const std::string& volumePath, int limit, std::vector<StoredFile>& files);
  // How many versions' files each volume path the rows name holds (the
  // main folder's rows, without a volume path, left out), by path.
  VStoreResult CountStoredFilesByVolume(std::vector<std::pair<std::string, long>>& counts);
  // A volume moved: every row that names `from` names `to` instead, and so
  // do the notes of its retired files and of its files whose rows never
  // committed, in one transaction (all or none).
  VStoreResult MoveStoredFiles(const std::string& from, const std::string& to);

 private:
  friend struct VDocumentDependentStatements;
  // The statements below are the store's own: the other stores of
  // documents run them inside operations of their own; nothing above the
  // store reaches them. The store's tests of a statement itself come in
  // through StoreStatementsProbe.
  friend class VAdminStatements;
  friend class VDocumentCheckOut;
  friend class VDocumentFiles;
  friend class VRetiredFiles;
  friend struct StoreStatementsProbe;

  // The statements the other stores of documents and the indexing run on
  // version rows, inside operations of their own (their locks, transactions
  // and caches): every write of SubVersion is here. Each throws
  // MyDBException; those that change one version answer how many rows
  // changed.
  //
  // A version's check-out (dates not valid are NULL) and its end.
  static long WriteCheckOut(VDBConnection* connection, const VDocumentHandle& document, int32_t version,
                            int32_t user, const std::string& comment, const TIMESTAMP_STRUCT& checkOutDate,
                            const TIMESTAMP_STRUCT& returnDate);
  static long WriteRelease(VDBConnection* connection, const VDocumentHandle& document, int32_t version);
  // The version's stored path (its volume stays).
  static long WriteStoredPath(VDBConnection* connection, const VDocumentHandle& document, int32_t version,
                              const std::string& storedPath);
  // Where a version's file is; false when the version has no row.
  static bool ReadVersionFile(VDBConnection* connection, const VDocumentHandle& document, int32_t version,
                              VersionFile& out);
  // Whether the version has a row.
  static bool VersionExists(VDBConnection* connection, const VDocumentHandle& document, int32_t version);
  // Whether a version names the stored file `storedPath` of the volume
  // `volumePath` ("" for the main folder).
  static bool NamesStoredFile(VDBConnection* connection, const std::string& volumePath, const std::string& storedPath);
  // The first version of a new document (version 1, its first edition,
  // waiting for indexing, named `name`, made by file.user at file.modified)
  // made its current version.
  static void WriteFirstVersion(VDBConnection* connection, const VDocumentHandle& document, const std::string& name,
                                const StoredFile& file);
  // A version in work marked done, inside a caller's transaction (a new
  // document made of its text); rows changed (0: no longer in work).
  static long WriteRecognitionDone(VDBConnection* connection, const VDocumentHandle& document, int32_t version);
  // Every version row of the document.
  static void DeleteAllVersions(VDBConnection* connection, const VDocumentHandle& document);
  // Every version in state `from` (-1: every version) to `to`.
  static void WriteIndexingOfAll(VDBConnection* connection, int32_t from, int32_t to);
  // What indexing found of a version, with its new state, written only
  // while the version is in state `onlyFrom` (-1: whatever its state): its
  // keywords and annotation (`text`), its file statistics (`statistics`,
  // null: none).
  static long WriteIndexed(VDBConnection* connection, const VDocumentHandle& document, int32_t version,
                           int32_t state, int32_t onlyFrom, const IndexedText* text,
                           const VDocumentFileInfo* statistics);

  VDB& m_db;
  VDocumentCache& m_cache;
  const VStoragePaths& m_paths;
};
