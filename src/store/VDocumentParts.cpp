/*
 * Keeps the parts of composite documents in ComplicateDocuments and keeps the master's composite
 * type bit in step with them. AddPart and RemovePart each hand a lambda to Change. Change runs it
 * on one transaction, commits only on an Ok answer and drops the master's cached records whatever
 * happened. The bit is written through VDocumentPlacement::SetTypeBitsOn on that same transaction.
 * CountOf backs both the duplicate test and the last-part test.
 */
#include "store/VDocumentParts.h"

#include "cache/VCacheDocumentInfo.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentPlacement.h"

namespace {

long CountOf(VDBConnection* connection, const char* sql, const VDocumentHandle& a, const VDocumentHandle* b) {
  VDBStatement st(connection);
  st.Prepare(sql);
  st.BindLong(1, a.GetValue());
  if (b != nullptr) st.BindLong(2, b->GetValue());
  long count = 0;
  st.BindCol(1, &count);
  st.Execute();
  // When no row is fetched the answer is 0, so a failed fetch reads the same as an empty count.
  return st.Fetch() == 0 ? count : 0;
}

}  // namespace

VStoreResult VDocumentParts::ListParts(const VDocumentHandle& master, std::vector<Part>& out) {
  out.clear();
  try {
    VDocumentRelation::ReadAll(m_db.GetConnection(),
                               "SELECT hSlaveDocument, path, types FROM ComplicateDocuments WHERE hMasterDocument=?",
                               master, out);
  } catch (const MyDBException& error) {
    out.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentParts::AddPart(const VDocumentHandle& master, const VDocumentHandle& part,
                                     const std::string& path, int32_t types) {
  if (path.size() > kMaxPath) return VStoreResult::TooLong(kMaxPath, "hDocument=" + std::to_string(master.GetValue()));
  return Change(master, [&](VDBTransaction& tx) {
    // A master/part pair that is already present answers Ok with nothing written; Change still
    // commits the empty transaction and drops the master's cache.
    if (CountOf(tx.Connection(),
                "SELECT COUNT(*) FROM ComplicateDocuments WHERE hMasterDocument=? AND hSlaveDocument=?", master,
                &part) != 0)
      return VStoreResult::Ok();
    VDBStatement st(tx.Connection());
    st.Prepare("INSERT INTO ComplicateDocuments (hMasterDocument, hSlaveDocument, path, types) VALUES (?,?,?,?)");
    st.BindLong(1, master.GetValue());
    st.BindLong(2, part.GetValue());
    st.BindText(3, path);
    st.BindLong(4, types);
    st.Execute();
    // Mask and bits both TYPE_COMPOSITE set bit 0x1 and keep the other bits; an Ok answer from
    // this call is what lets Change commit the insert.
    return m_placement.SetTypeBitsOn(tx, master, TYPE_COMPOSITE, TYPE_COMPOSITE);
  });
}

VStoreResult VDocumentParts::RemovePart(const VDocumentHandle& master, const VDocumentHandle& part) {
  return Change(master, [&](VDBTransaction& tx) {
    {
      VDBStatement st(tx.Connection());
      st.Prepare("DELETE FROM ComplicateDocuments WHERE hMasterDocument=? AND hSlaveDocument=?");
      st.BindLong(1, master.GetValue());
      st.BindLong(2, part.GetValue());
      st.Execute();
    }
    // The count runs inside the same transaction after the delete, so it sees the removal; any
    // part that is left keeps the bit.
    if (CountOf(tx.Connection(), "SELECT COUNT(*) FROM ComplicateDocuments WHERE hMasterDocument=?", master, nullptr) !=
        0)
      return VStoreResult::Ok();
    // Bits 0 under mask TYPE_COMPOSITE clear only that bit; for example, a Type of 0x5 becomes
    // 0x4.
    return m_placement.SetTypeBitsOn(tx, master, TYPE_COMPOSITE, 0);
  });
}

VStoreResult VDocumentParts::Change(const VDocumentHandle& master,
                                    const std::function<VStoreResult(VDBTransaction& tx)>& change) {
  VStoreResult result;
  try {
    VDBTransaction tx(m_db);
    result = change(tx);
    // A refusal from the lambda skips Commit, so neither the row change nor the bit change is
    // committed.
    if (result.IsOk()) tx.Commit();
  } catch (const MyDBException& error) {
    result = VStoreResult::Database(error);
  }
  m_cache.InvalidateDocument(master);
  return result;
}

void VDocumentParts::DeleteOfMaster(VDBConnection* connection, const VDocumentHandle& document) {
  VDBStatement st(connection);
  st.Prepare("DELETE FROM ComplicateDocuments WHERE hMasterDocument=?");
  st.BindLong(1, document.GetValue());
  st.Execute();
}
