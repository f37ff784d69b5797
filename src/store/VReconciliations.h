#pragma once
// VReconciliations: the owner of the table Reconciliations, the users'
// resolutions on documents (one row per document and user: a text and a
// date), and of the flag bit in DocumentInfo.Type that tells whether a
// document has any resolution (written through the placement store, the
// owner of DocumentInfo rows).
//
// Set replaces a user's resolution (an empty text withdraws it): the old row
// goes, the new one comes, the document's flag follows the rows and the
// activity protocol row is written, all in one transaction under the
// document's key lock, so a failure leaves the user's former resolution and
// the flag as they were, and two writers of the document's type never lose
// each other's bits. The document's cached records go after the commit.
//
// Every value reaches SQL bound; a text comes back exactly as it was set (at
// most kMaxText characters are read). Every operation answers a
// VStoreResult: success or a database failure (code 1).
//
// Thread rules: any thread at once; the objects given must outlive this one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sqltypes.h>

#include "store/VActivityProtocol.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"
#include "wire/VReconciliation.h"

class VDB;
class VDocumentPlacement;
class VDocumentCache;
class VEventHandler;
class VLockTables;

class VReconciliations {
 public:
  // DocumentInfo.Type: set while the document has at least one resolution.
  static constexpr int32_t DOCUMENT_TYPE_HAS_RESOLUTIONS = 0x4000;
  // The longest text read back.
  static constexpr size_t kMaxText = 32767;

  VReconciliations(VDB& db, VDocumentCache& cache, VLockTables& locks, VDocumentPlacement& placement)
      : m_db(db), m_cache(cache), m_locks(locks), m_placement(placement) {}
  VReconciliations(const VReconciliations&) = delete;
  VReconciliations& operator=(const VReconciliations&) = delete;

  // The user's resolution on the document becomes `text` of `date` (empty
  // text: none), the flag follows and `row` is written with it.
  VStoreResult Set(const VDocumentHandle& document, int32_t user, const std::string& text, const TIMESTAMP_STRUCT& date,
                   const VProtocolRow& row, VEventHandler& reporter);
  // The user's resolution into `out` (keys "D<document>", "U<user>");
  // `found` false when the user has none.
  VStoreResult Get(const VDocumentHandle& document, int32_t user, VReconciliation& out, bool& found);
  // Every resolution on the document, by user.
  VStoreResult List(const VDocumentHandle& document, std::vector<VReconciliation>& out);

 private:
  VDB& m_db;
  VDocumentCache& m_cache;
  VLockTables& m_locks;
  VDocumentPlacement& m_placement;
};
