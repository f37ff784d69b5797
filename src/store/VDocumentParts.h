#pragma once
// VDocumentParts: the parts of composite documents (the table
// ComplicateDocuments: master, part, the client's path of the part and a
// value the client defines) and the composite bit of the master's type that
// follows them: set while the master has a part, cleared when its last part
// goes. Every write of ComplicateDocuments is here; the bit is written
// through the placement store, the owner of DocumentInfo rows.
//
// Adding a part that is already listed changes nothing (its path and value
// stay). A part added or removed and the master's type bit change in one
// transaction; the bit is changed by the statement itself, so writers of
// other type bits lose none of theirs. The master's cached records are
// dropped after the commit. Texts travel as bound values; a path longer
// than its column (254 characters) is refused (107) before anything is
// written.
//
// Every operation answers a VStoreResult: success, a database failure (code
// 1) or the refusal the client is to see. The caller holds the master's key
// lock around a change, so the tests it made (signature, check-out) and the
// change are one step.
//
// Thread rules: any thread at once; the objects given must outlive this one.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/VDocumentRelation.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"

class VDB;
class VDBConnection;
class VDBTransaction;
class VDocumentCache;
class VDocumentPlacement;

class VDocumentParts {
 public:
  // DOCUMENT_TYPE_COMPOSITE: the master has parts.
  static constexpr int32_t TYPE_COMPOSITE = 0x1;
  static constexpr size_t kMaxPath = VDocumentRelation::kMaxText;

  // The part (document), its path (text) and its value.
  using Part = VDocumentRelation;

  VDocumentParts(VDB& db, VDocumentCache& cache, VDocumentPlacement& placement)
      : m_db(db), m_cache(cache), m_placement(placement) {}
  VDocumentParts(const VDocumentParts&) = delete;
  VDocumentParts& operator=(const VDocumentParts&) = delete;

  // The master's part rows in the order read (paths as stored).
  VStoreResult ListParts(const VDocumentHandle& master, std::vector<Part>& out);
  // Adds the part unless listed, and sets the master's composite bit.
  VStoreResult AddPart(const VDocumentHandle& master, const VDocumentHandle& part, const std::string& path,
                       int32_t types);
  // Removes the part's rows; the master loses its composite bit when no
  // part is left.
  VStoreResult RemovePart(const VDocumentHandle& master, const VDocumentHandle& part);

 private:
  friend struct VDocumentDependentStatements;
  // A document's destruction removes its rows with its own.
  friend class VDocumentPlacement;
  // The rows in which the document is the master (for the removal of a
  // document, inside its transaction); throws MyDBException.
  static void DeleteOfMaster(VDBConnection* connection, const VDocumentHandle& document);

  // Runs `change` on one transaction, commits it unless it failed, and drops
  // the master's cached records either way.
  VStoreResult Change(const VDocumentHandle& master, const std::function<VStoreResult(VDBTransaction& tx)>& change);

  VDB& m_db;
  VDocumentCache& m_cache;
  VDocumentPlacement& m_placement;
};
