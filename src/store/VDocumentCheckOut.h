#pragma once
// VDocumentCheckOut: the check-out mark of a document's current version
// (SubVersion columns hKeeper, CheckOutComment, CheckOutDate, ReturnDate):
// taking it for a user and giving it back.
//
// Each operation holds the document's key lock from loading the current
// version to invalidating the cached record after the write, so two
// sessions that check out the same document at once see each other's mark:
// exactly one gets it. The comment is a bound value, stored as typed.
//
// Results: success; a refusal (400, 418, 421, 429) or a database failure
// for the caller to log and answer; a failure already reported to the
// caller's handler when the load or the right check failed (its number is
// the code to answer; a right check that reported nothing is 600).
// Thread rules: any thread at once; holds no state of its own (the process
// holds one, shared by every session).
#include <cstdint>
#include <functional>
#include <string>

#include <sqltypes.h>

#include "base/ErrorCodes.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"

class VDB;
class VDocumentCache;
class VDocumentRecords;
class VFolderCaller;
class VLockTables;
class VDBConnection;

class VDocumentCheckOut {
 public:
  // View + modify, for both operations.
  static constexpr int32_t kRights = 12;
  static constexpr size_t kMaxComment = 254;

  // What the operation saw, for the caller's protocol row and notice.
  struct Outcome {
    std::string documentName;
    VFolderHandle parent;
    int32_t keeper = 0;    // the keeper before the operation
    bool changed = false;  // a row was written
  };

  VDocumentCheckOut(VDB& db, VDocumentRecords& records, VDocumentCache& cache, VLockTables& locks)
      : m_db(db), m_records(records), m_cache(cache), m_locks(locks) {}
  VDocumentCheckOut(const VDocumentCheckOut&) = delete;
  VDocumentCheckOut& operator=(const VDocumentCheckOut&) = delete;

  // Marks the current version as checked out by `user`; an invalid date is
  // stored as NULL. Checked out by `user` already: success, nothing written.
  VStoreResult CheckOut(const VDocumentHandle& document, int32_t user, const std::string& comment,
                   const TIMESTAMP_STRUCT& checkOutDate, const TIMESTAMP_STRUCT& returnDate, VFolderCaller& caller,
                   Outcome& outcome);
  // Clears the mark; the keeper or an administrator may.
  VStoreResult Release(const VDocumentHandle& document, int32_t user, bool administrator, VFolderCaller& caller,
                       Outcome& outcome);

 private:
  // Runs the change (the caller holds the key lock) and drops the cached
  // record.
  VStoreResult Write(const VDocumentHandle& document, const std::function<void(VDBConnection*)>& write,
                     Outcome& outcome);

  VDB& m_db;
  VDocumentRecords& m_records;
  VDocumentCache& m_cache;
  VLockTables& m_locks;
};
