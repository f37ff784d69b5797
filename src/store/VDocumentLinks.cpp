/*
 * Reads and writes rows of LinkedDocuments. The two list calls share one reader and differ only in
 * which column they match. AddLink inserts a row after a length check, then drops both documents'
 * cached records. DeleteOfMain clears a document's outgoing rows on a connection the caller
 * supplies.
 */
#include "store/VDocumentLinks.h"

#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "store/VDocumentCache.h"

VStoreResult VDocumentLinks::ListLinksFrom(const VDocumentHandle& document, std::vector<Link>& out) {
  // Matching hMainDocument returns the far end, hLinkDocument; ListLinksTo swaps the two columns,
  // so each row still names the other document.
  return List("SELECT hLinkDocument, comment, types FROM LinkedDocuments WHERE hMainDocument=?", document, out);
}

VStoreResult VDocumentLinks::ListLinksTo(const VDocumentHandle& document, std::vector<Link>& out) {
  return List("SELECT hMainDocument, comment, types FROM LinkedDocuments WHERE hLinkDocument=?", document, out);
}

VStoreResult VDocumentLinks::List(const char* sql, const VDocumentHandle& document, std::vector<Link>& out) {
  // It is cleared here and cleared again on failure, so a caller never sees rows left from an
  // earlier call or a partial read.
  out.clear();
  try {
    VDocumentRelation::ReadAll(m_db.GetConnection(), sql, document, out);
  } catch (const MyDBException& error) {
    out.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentLinks::AddLink(const VDocumentHandle& main, const VDocumentHandle& link,
                                     const std::string& comment, int32_t types) {
  if (comment.size() > kMaxComment)
    return VStoreResult::TooLong(kMaxComment, "hDocument=" + std::to_string(main.GetValue()));
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare("INSERT INTO LinkedDocuments (hMainDocument, hLinkDocument, comment, types) VALUES (?,?,?,?)");
    st.BindLong(1, main.GetValue());
    st.BindLong(2, link.GetValue());
    st.BindText(3, comment);
    st.BindLong(4, types);
    st.Execute();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  // This is reached only after Execute succeeded; a failed insert leaves both documents' cached
  // records in place.
  m_cache.InvalidateDocument(main);
  m_cache.InvalidateDocument(link);
  return VStoreResult::Ok();
}

void VDocumentLinks::DeleteOfMain(VDBConnection* connection, const VDocumentHandle& document) {
  VDBStatement st(connection);
  st.Prepare("DELETE FROM LinkedDocuments WHERE hMainDocument=?");
  st.BindLong(1, document.GetValue());
  st.Execute();
}
