/*
 * Takes and gives back the check-out mark of a document's current version. Each public operation
 * holds the document's key lock until it returns, loads the record with rights checked, fills the
 * caller's Outcome, and refuses in a fixed order. It then passes a write lambda to Write, which
 * runs it on a connection, reports a database failure to the caller's handler and invalidates the
 * cached record while the lock is still held.
 */
#include "store/VDocumentCheckOut.h"

#include "base/ErrorCodes.h"
#include "base/VLogRecord.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentSignatures.h"
#include "store/VDocumentVersions.h"
#include "store/VFolderCaller.h"

namespace {

// Source named in the log record Write sends when a statement throws.
constexpr char kSource[] = "Server\\dksrv\\VUserThread\\CSCDocuments";

}  // namespace

int32_t VDocumentCheckOut::CheckOut(const VDocumentHandle& document, int32_t user, const std::string& comment,
                                    const TIMESTAMP_STRUCT& checkOutDate, const TIMESTAMP_STRUCT& returnDate,
                                    VFolderCaller& caller, Outcome& outcome) {
  // The lock lives until return, so the load, the checks, the write and the invalidation form one
  // step; a second session checking out the same document waits here and then loads the first
  // one's mark.
  VKeyLock<VDocumentHandle> lock(document, 1, m_locks);
  VCacheDocumentInfo record;
  if (!m_records.Load(document, 0, true, caller, record)) return kReported;
  if (!m_records.CheckRights(record, user, kRights, true, caller)) return kReported;
  // Outcome is filled before any refusal, so the caller has the name, parent and prior keeper even
  // for a refused request.
  outcome.documentName = record.DocumentName;
  outcome.parent = record.hParentFolder;
  outcome.keeper = record.hKeeper;
  // Keeper already `user`: success with `changed` still false. Keeper 7 and user 5: refused as
  // checked out by another, ahead of the frozen and no-file tests.
  if (record.hKeeper == user) return 0;
  if (record.hKeeper != 0) return ERR_CHECKED_OUT_BY_OTHER;
  if (VDocumentSignatures::IsFrozen(record)) return ERR_DOCUMENT_FROZEN;
  if (record.hSubVersion == 0 || record.StoredFile.empty()) return ERR_NO_FILE;

  const int32_t version = record.hSubVersion;
  return Write(
      document,
      [&](VDBConnection* connection) {
        VDocumentVersions::WriteCheckOut(connection, document, version, user, comment, checkOutDate, returnDate);
      },
      caller, outcome);
}

int32_t VDocumentCheckOut::Release(const VDocumentHandle& document, int32_t user, bool administrator,
                                   VFolderCaller& caller, Outcome& outcome) {
  VKeyLock<VDocumentHandle> lock(document, 1, m_locks);
  VCacheDocumentInfo record;
  if (!m_records.Load(document, 0, true, caller, record)) return kReported;
  if (!m_records.CheckRights(record, user, kRights, true, caller)) return kReported;
  outcome.documentName = record.DocumentName;
  outcome.parent = record.hParentFolder;
  outcome.keeper = record.hKeeper;
  // Unlike CheckOut, the frozen test comes first here, so a frozen document is refused even when
  // it has no keeper.
  if (VDocumentSignatures::IsFrozen(record)) return ERR_DOCUMENT_FROZEN;
  if (record.hKeeper == 0) return ERR_NOT_KEEPER;
  // A keeper of 0 was refused above, so an administrator can clear only a mark that exists.
  if (record.hKeeper != user && !administrator) return ERR_CHECKED_OUT_BY_OTHER;

  const int32_t version = record.hSubVersion;
  return Write(
      document, [&](VDBConnection* connection) { VDocumentVersions::WriteRelease(connection, document, version); },
      caller, outcome);
}

int32_t VDocumentCheckOut::Write(const VDocumentHandle& document, const std::function<void(VDBConnection*)>& write,
                                 VFolderCaller& caller, Outcome& outcome) {
  // 0 on success, kReported when the statement threw and the failure went to the handler.
  int32_t result = 0;
  try {
    write(m_db.GetConnection());
    // Set only when the write returned without throwing.
    outcome.changed = true;
  } catch (const MyDBException& error) {
    caller.HandleEvent(
        VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), ERR_DATABASE, error.GetStatement().c_str(), kSource, __LINE__));
    result = kReported;
  }
  // Before the lock goes: the next load reads the row as it is now.
  m_cache.InvalidateDocument(document);
  return result;
}
