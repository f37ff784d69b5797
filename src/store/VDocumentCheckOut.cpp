#include "store/VDocumentCheckOut.h"

#include "base/ErrorCodes.h"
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
#include "store/VStoreResult.h"

VStoreResult VDocumentCheckOut::CheckOut(const VDocumentHandle& document, int32_t user, const std::string& comment,
                                         const TIMESTAMP_STRUCT& checkOutDate, const TIMESTAMP_STRUCT& returnDate,
                                         VFolderCaller& caller, Outcome& outcome) {
  VKeyLock<VDocumentHandle> lock(document, 1, m_locks);
  VCacheDocumentInfo record;
  if (!m_records.Load(document, 0, true, caller, record)) return caller.Failed();
  if (!m_records.CheckRights(record, user, kRights, true, caller)) return caller.Failed();
  outcome.documentName = record.DocumentName;
  outcome.parent = record.hParentFolder;
  outcome.keeper = record.hKeeper;
  if (record.hKeeper == user) return VStoreResult::Ok();
  if (record.hKeeper != 0) return VStoreResult(ERR_CHECKED_OUT_BY_OTHER);
  if (VDocumentSignatures::IsFrozen(record)) return VStoreResult(ERR_DOCUMENT_FROZEN);
  if (record.hSubVersion == 0 || record.StoredFile.empty()) return VStoreResult(ERR_NO_FILE);

  const int32_t version = record.hSubVersion;
  return Write(
      document,
      [&](VDBConnection* connection) {
        VDocumentVersions::WriteCheckOut(connection, document, version, user, comment, checkOutDate, returnDate);
      },
      outcome);
}

VStoreResult VDocumentCheckOut::Release(const VDocumentHandle& document, int32_t user, bool administrator,
                                        VFolderCaller& caller, Outcome& outcome) {
  VKeyLock<VDocumentHandle> lock(document, 1, m_locks);
  VCacheDocumentInfo record;
  if (!m_records.Load(document, 0, true, caller, record)) return caller.Failed();
  if (!m_records.CheckRights(record, user, kRights, true, caller)) return caller.Failed();
  outcome.documentName = record.DocumentName;
  outcome.parent = record.hParentFolder;
  outcome.keeper = record.hKeeper;
  if (VDocumentSignatures::IsFrozen(record)) return VStoreResult(ERR_DOCUMENT_FROZEN);
  if (record.hKeeper == 0) return VStoreResult(ERR_NOT_KEEPER);
  if (record.hKeeper != user && !administrator) return VStoreResult(ERR_CHECKED_OUT_BY_OTHER);

  const int32_t version = record.hSubVersion;
  return Write(
      document, [&](VDBConnection* connection) { VDocumentVersions::WriteRelease(connection, document, version); },
      outcome);
}

VStoreResult VDocumentCheckOut::Write(const VDocumentHandle& document,
                                      const std::function<void(VDBConnection*)>& write, Outcome& outcome) {
  VStoreResult result;
  try {
    write(m_db.GetConnection());
    outcome.changed = true;
  } catch (const MyDBException& error) {
    result = VStoreResult::Database(error);
  }
  // Before the lock goes: the next load reads the row as it is now.
  m_cache.InvalidateDocument(document);
  return result;
}
