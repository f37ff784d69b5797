#pragma once
// VDocumentPlacement: the document side of the folder store: new document
// handles, a document's places in folders (its home, kept in DocStruct with
// AsLink 0 and in DocumentInfo.hParentFolder, and any number of links), the
// rows that hang on a deleted document, and the destruction of a document
// with its stored files, text companions and index entries.
//
// A new handle is drawn and claimed in the process (a short lock), then
// tested and its DocumentInfo row inserted in one transaction while it stays
// claimed, so two sessions never get the same handle and yet insert side by
// side (the row's primary key stands behind it against other processes: a
// collision there draws again).
//
// A move (remove the old place, insert the new one, change the home) and
// the clearing of dependent rows each run in one transaction: a failure
// leaves the document where it was.
//
// Destruction reads the versions' files first, then deletes every row of
// the document in one transaction, and only after that commit removes the
// index entries and retires the files (VRetiredFiles: they go with their
// companions once their keep time is over). A failure before the commit
// leaves everything; a crash after it leaves at most files without a row,
// never a row that names a missing file. The same transaction notes each
// file in PendingFileRemoval (this module's table) and the note goes when
// the file is retired, so the files and index entries a crash left are
// found again (RemoveLeftoverFiles). A stored path that would leave its
// volume is never deleted.
//
// The trash cleaner decides each step under the document's key lock, from
// the document's place as the database has it then (PurgeFromFolder); a
// move takes the same lock, so a document taken out of the trash while a
// pass runs is either moved before the decision or not moved at all.
//
// Every write of the tables DocumentInfo and DocStruct is here: the other
// stores of documents (cards, versions, signatures, resolutions, tasks,
// composite parts) run the row statements and operations below inside
// operations of their own; the rows of other tables that hang on a
// document are cleared through their owners' statements.
//
// Every operation answers a VStoreResult. Those given a handler report
// their failures to it as they go (type 5, number 1 for a database failure)
// and answer them as already reported; the cleaner's, the filing's and the
// card texts' and type bits' leave the record to whoever acts on the result.
// MoveDocument and PurgeFromFolder take the document's key lock; the others
// leave locking to their callers.
//
// Thread rules: any thread at once; the objects given must outlive this one.
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/ErrorCodes.h"
#include "store/VActivityProtocol.h"
#include "store/VRetiredFiles.h"
#include "store/VStoreResult.h"
#include "store/VStoredFile.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"

class VCacheDocumentInfo;
class VDB;
class VDBConnection;
class VDBTransaction;
class VDocumentInfo;
class VDocumentCache;
class VDocumentRecords;
class VEventHandler;
class VFullTextIndexClient;
class VLockTables;
class VSecurityCache;

class VDocumentPlacement {
 public:
  static constexpr int kInsertAttempts = 5;

  // What a folder holds of a document.
  enum class Place { None, Home, Link };

  // The steps of a destruction, named for tests that stop it in between.
  enum class DestroyStep { VersionsRead, PlacementsDeleted, DocumentDeleted, VersionsDeleted, Committed, FileRemoved };
  using StepHook = std::function<void(DestroyStep)>;

  // Inserts the rows of a new document with the drawn handle, on the
  // transaction given (it is committed by the caller of the hook's owner).
  using Insert = std::function<void(VDBTransaction& tx, const VDocumentHandle& document)>;

  // The files of a document whose rows are gone, for RemoveFiles.
  struct Removal {
    struct File {
      int32_t version = 0;
      std::string storedPath;
      std::string volumePath;
    };
    VDocumentHandle document;
    std::vector<File> files;  // every version, also those without a file (their index entries)
  };

  // What PurgeFromFolder did.
  enum class Purge { Nothing, LinkRemoved, Destroyed };

  // The rows the stores above the placement keep of a document: their own
  // statements, which delete them on the placement's transaction when the
  // document's dependents go (working directories, parts, the task links
  // that name it) and when it is destroyed (versions), and which write a
  // new document's working directory and first version (or mark the
  // recognised version it was made of done) when FileNewDocument files it.
  // Each throws MyDBException (the task links answer a failure instead).
  // Those stores change the document's row through the placement, so they
  // are handed down (kDocumentDependents, VDocumentDependents.h) rather
  // than called.
  using RowStatement = void (*)(VDBConnection* connection, const VDocumentHandle& document);
  using RowOperation = VStoreResult (*)(VDBTransaction& tx, const VDocumentHandle& document);
  // The user's working directory of the document (cards).
  using WorkingDirStatement = void (*)(VDBTransaction& tx, const VDocumentHandle& document, int32_t user,
                                       const std::string& path);
  // Version 1 named `name` with `file`, made current (versions).
  using FirstVersionStatement = void (*)(VDBConnection* connection, const VDocumentHandle& document,
                                         const std::string& name, const VStoredFile& file);
  // A version in work marked done; rows changed, 0: no longer in work
  // (versions).
  using RecognitionDoneStatement = long (*)(VDBConnection* connection, const VDocumentHandle& document,
                                            int32_t version);
  struct Dependents {
    RowStatement workingDirs;
    RowStatement parts;
    RowStatement versions;
    RowOperation taskLinks;
    WorkingDirStatement workingDir;
    FirstVersionStatement firstVersion;
    RecognitionDoneStatement recognitionDone;
  };

  VDocumentPlacement(VDB& db, VDocumentCache& cache, VDocumentRecords& records, VLockTables& locks,
                     VSecurityCache& security, VFullTextIndexClient& index, const Dependents& dependents);
  VDocumentPlacement(const VDocumentPlacement&) = delete;
  VDocumentPlacement& operator=(const VDocumentPlacement&) = delete;

  // Tests stop a destruction between two steps by throwing from the hook.
  void SetStepHook(StepHook hook) { m_stepHook = std::move(hook); }
  // Tests fix the first candidate of a new handle (normally two 15-bit
  // random values, the first shifted left by 16), so sessions collide.
  void SetHandleDraw(std::function<int32_t()> draw) { m_handleDraw = std::move(draw); }

  // A handle held for one new document: no other session of the process
  // draws it while the claim lives. Belongs to one thread.
  class HandleClaim {
   public:
    HandleClaim() = default;
    ~HandleClaim();
    HandleClaim(const HandleClaim&) = delete;
    HandleClaim& operator=(const HandleClaim&) = delete;
    VDocumentHandle Handle() const { return VDocumentHandle(m_handle); }
    // Gives the handle back (done once its row is committed).
    void Drop();

   private:
    friend class VDocumentPlacement;
    void Take(VDocumentPlacement& owner, int32_t handle);
    VDocumentPlacement* m_owner = nullptr;
    int32_t m_handle = 0;
  };

  // Draws a handle that no row and no other session has and claims it; a
  // database failure is reported and answered.
  VStoreResult ClaimFreeHandle(HandleClaim& claim, VEventHandler& reporter);
  // The same for a handle FileNewDocument is about to insert: the first
  // handle drawn is tested against the cache only, not the database, since
  // the card's key refuses a taken one and FileNewDocument then draws
  // again with the full test. Saves a statement per card.
  VStoreResult ClaimHandleToInsert(HandleClaim& claim, VEventHandler& reporter);
  // What is filed with a new document besides its card (FileNewDocument).
  struct Filing {
    // Version 1 with this file, made current; null: a card without versions.
    const VStoredFile* firstVersion = nullptr;
    // The protocol row (operation 0: none), its object key the new document
    // in `protocolFolder`.
    VProtocolRow protocol;
    VFolderHandle protocolFolder{0};
    // A document made of a recognised version: that version (in work),
    // marked done; document 0: none.
    VIndexedVersion recognized{VDocumentHandle(0), 0};
  };
  // Files `card` (its folder set) as a new document, in one transaction: its
  // row and home placement, the working directory of `user` when the card
  // names one, and what `filing` adds. `created` is the new handle once
  // committed: the claim's, or one drawn again when another process took it
  // meanwhile (without a claim, one is drawn). Nothing is written when any
  // step fails: refused 305 when the folder has no row (any more), 500 when
  // the recognised version is no longer in work; a database failure (1). A
  // protocol row that cannot be written is reported to `reporter` and fails
  // the whole.
  VStoreResult FileNewDocument(HandleClaim& claim, const VDocumentInfo& card, int32_t user, const Filing& filing,
                               VDocumentHandle& created, VEventHandler& reporter);
  VStoreResult FileNewDocument(const VDocumentInfo& card, int32_t user, const Filing& filing,
                               VDocumentHandle& created, VEventHandler& reporter);
  // Fills the folded search copies of the card texts that lack one (NULL
  // beside a text, as rows written before the copies existed have them);
  // `filled`: the rows changed. Run once the database is up, at every
  // start; an archive already up to date costs one query.
  VStoreResult FillFoldedCopies(long& filled);
  // The document's place in `folder`, if any.
  VStoreResult FindPlace(const VFolderHandle& folder, const VDocumentHandle& document, Place& out,
                         VEventHandler& reporter);
  // Shows the document also in `folder` (the caller invalidates).
  VStoreResult LinkDocument(const VFolderHandle& folder, const VDocumentHandle& document, VEventHandler& reporter);
  // Moves one place; a link stays a link, the home place moves the home and
  // clears the document's own class. Refuses (430) a move to its home or to
  // a folder that already shows it (a second row there would be a duplicate
  // place), and (404) a move from a folder that does not hold it; a document
  // that does not load answers what its load reported.
  VStoreResult MoveDocument(const VDocumentHandle& document, const VFolderHandle& from, const VFolderHandle& to,
                            VEventHandler& reporter);
  // The place in `folder`, or (null) every place.
  VStoreResult UnplaceDocument(const VFolderHandle* folder, const VDocumentHandle& document, VEventHandler& reporter);
  // Links elsewhere, working directories, counters, composite parts, related
  // links and task links of a document moved to the trash, in one
  // transaction.
  VStoreResult DeleteDocumentDependents(const VDocumentHandle& document, VEventHandler& reporter);
  // For the trash cleaner: under the document's key lock, from its place in
  // `folder` as the database has it now: a link there is removed, a document
  // at home there loses every row (one transaction), and a document not
  // shown there (moved meanwhile) is left. The files of a destroyed
  // document stay for RemoveFiles, called once the caller's locks are gone.
  VStoreResult PurgeFromFolder(const VFolderHandle& folder, const VDocumentHandle& document, Removal& out,
                               Purge& done);
  // Removes the index entries of destroyed rows, then retires their files
  // and drops their notes in one transaction. Never throws; what fails is
  // reported and left to RemoveLeftoverFiles (a note that could not go: a
  // database failure answered).
  VStoreResult RemoveFiles(const Removal& removal, VEventHandler& reporter);
  // The files (and index entries) of destructions that did not finish, up
  // to `limit` of them: each file is retired as RemoveFiles retires it and
  // its note goes; the files left half-wiped in its folder are removed.
  // `removed`: how many notes were worked through.
  VStoreResult RemoveLeftoverFiles(size_t limit, VEventHandler& reporter, size_t& removed);
  // A volume moved: the notes of its files name `to` instead of `from`,
  // inside the caller's transaction; throws MyDBException.
  static void MoveVolume(VDBConnection* connection, const std::string& from, const std::string& to);
  // The retired files whose keep time (`keepHours`) is over at `now`, up to
  // `limit` of them, removed until `stop` says so (VRetiredFiles::RemoveDue).
  VStoreResult RemoveRetiredFiles(time_t now, uint32_t keepHours, size_t limit, VEventHandler& reporter,
                                  VRetiredFiles::Drained& done, const std::function<bool()>& stop = {});
  // How many retired files wait, and their bytes (VRetiredFiles::MeasureWaiting).
  VStoreResult MeasureRetiredFiles(long& count, uint64_t& bytes);
  // The document's own class set (0: it inherits its folder's), and every
  // document shown in `folder` (at home or linked) made to inherit its class
  // again, on the caller's transaction. They throw MyDBException; after the
  // commit the caller clears the caches.
  void SetDocumentSecurityOn(VDBTransaction& transaction, const VDocumentHandle& document, int32_t securityClass);
  void ClearDocumentSecurityOn(VDBTransaction& transaction, const VFolderHandle& folder);


  // Gives the document a new name (the rules checked by the caller) and
  // drops its cached records; refused (402) when it has no row.
  VStoreResult SetName(const VDocumentHandle& document, const std::string& name);
  // The texts of a card a client sets one at a time (the cards store names
  // them for the handlers and checks their lengths).
  enum class CardText { Verdict, Encoding, Description, CmdLineForRead, CmdLineForEdit, ShortComment };
  // Sets one text of the card as a bound value and drops the document's
  // cached records. "Encoding" is also the code page the document's text is
  // read in, and is written only while `currentVersion` is the document's
  // current version (else nothing changes and the result is success); a
  // document without a row changes nothing either.
  VStoreResult SetCardText(const VDocumentHandle& document, CardText text, const std::string& value,
                           int32_t currentVersion);
  // The type bits of the document's row: those inside `mask` become those
  // of `bits`, the others keep their stored values (computed by the
  // statement, so writers of different bits lose none of each other's);
  // TypeEx is replaced when given. Drops the document's cached records;
  // refused (402) when the document has no row.
  VStoreResult SetTypeBits(const VDocumentHandle& document, int32_t mask, int32_t bits,
                           const int32_t* typeEx = nullptr);
  // The same on the caller's transaction, for the stores whose flags follow
  // rows of their own (resolutions, tasks, composite parts): a document
  // without a row changes nothing and is no failure; the caller drops the
  // cached records after its commit.
  VStoreResult SetTypeBitsOn(VDBTransaction& tx, const VDocumentHandle& document, int32_t mask, int32_t bits,
                             const int32_t* typeEx = nullptr);

 private:
  // The statements below are the store's own (see VDocumentVersions):
  // nothing above the store reaches them.
  friend class VDocumentCards;
  friend class VDocumentSignatures;
  friend class VDocumentVersions;
  friend struct StoreStatementsProbe;

  // The statements the other stores of documents run on DocumentInfo and
  // DocStruct rows, inside operations of their own (their locks,
  // transactions and caches). Each throws MyDBException; those that change
  // one row answer how many rows changed. Texts go in as bound values.
  //
  // A new card's row (its handle and folder set; no version, class or
  // signer yet) and its home placement, placed only in a folder that still
  // has its row: false, with no placement, when it has none (the caller
  // rolls back).
  static bool InsertCard(VDBConnection* connection, const VDocumentInfo& card);
  // The card's own columns (not Cost, the folder, the version or the class).
  static long WriteCard(VDBConnection* connection, const VDocumentInfo& card);
  static long WriteName(VDBConnection* connection, const VDocumentHandle& document, const std::string& name);
  static long WriteCurrentVersion(VDBConnection* connection, const VDocumentHandle& document, int32_t version);
  // Signed now (UTC) by `user` with `resolution`; cleared (the date stays).
  static long WriteSignature(VDBConnection* connection, const VDocumentHandle& document, int32_t user,
                             const std::string& resolution);
  static long ClearSignature(VDBConnection* connection, const VDocumentHandle& document);

  void Step(DestroyStep step) {
    if (m_stepHook) m_stepHook(step);
  }
  // Removes the files left half-wiped (a kill in the middle of
  // DeleteFileSecure) in the folder of a noted file, once per folder in
  // `seen`, when no version row names them; throws on a database failure.
  void RemoveCutOffWipes(const std::string& volumePath, const std::string& storedPath, std::set<std::string>& seen,
                         VEventHandler& reporter);
  // Reads the document's versions, then deletes its rows and notes its
  // files in one transaction; throws on a database failure.
  void DestroyRows(const VDocumentHandle& document, Removal& out);
  // Any row of the document (the cache first); throws on a database failure.
  bool Exists(const VDocumentHandle& document);
  // Runs `write` (a statement on the document's row answering the rows it
  // changed) on a connection of its own and drops the document's cached
  // records; refused (402) when `rowRequired` and no row changed.
  VStoreResult ChangeRow(const VDocumentHandle& document, const std::function<long(VDBConnection*)>& write,
                         bool rowRequired);
  // The statements of SetCardText and SetTypeBits on `connection`; throw
  // MyDBException; the rows changed.
  static long WriteCardText(VDBConnection* connection, const VDocumentHandle& document, CardText text,
                            const std::string& value, int32_t currentVersion);
  static long WriteTypeBits(VDBConnection* connection, const VDocumentHandle& document, int32_t mask, int32_t bits,
                            const int32_t* typeEx);
  // ClaimFreeHandle leaving the record to its caller.
  VStoreResult ClaimFree(HandleClaim& claim);
  // Runs `insert` with the claimed handle in one transaction; `out` set
  // once committed. A handle another process took meanwhile is drawn again.
  // Sessions insert at the same time: a handle stays claimed from its test
  // until its commit.
  VStoreResult InsertRows(HandleClaim& claim, const Insert& insert, VDocumentHandle& out);
  // A handle no other session of the process has claimed: a drawn one
  // (`first`), else the one after `base`, which moves on. ReleaseHandle
  // gives it back once its row is committed or given up.
  int32_t ClaimHandle(int32_t& base, bool first);
  void ReleaseHandle(int32_t handle);

  VDB& m_db;
  VDocumentCache& m_cache;
  VDocumentRecords& m_records;
  VLockTables& m_locks;
  VSecurityCache& m_security;
  VFullTextIndexClient& m_index;
  const Dependents m_dependents;
  StepHook m_stepHook;
  std::function<int32_t()> m_handleDraw;  // called under m_handleLock
  std::mutex m_handleLock;                // held while a handle is drawn, claimed or given back
  std::mt19937 m_random;                  // guarded by m_handleLock
  std::unordered_set<int32_t> m_claimed;  // handles being tested and inserted; guarded by m_handleLock
};
