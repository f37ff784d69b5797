/*
 * Reads relation rows through one prepared statement whose three bound columns each fetch refills.
 * ReadAll appends one VDocumentRelation per row to `out` without clearing it first, and a database
 * exception passes to the caller.
 */
#include "store/VDocumentRelation.h"

#include "db/VDBStatement.h"

void VDocumentRelation::ReadAll(VDBConnection* connection, const char* sql, const VDocumentHandle& key,
                                std::vector<VDocumentRelation>& out) {
  VDBStatement st(connection);
  st.Prepare(sql);
  st.BindLong(1, key.GetValue());
  long document = 0;
  long types = 0;
  char text[kMaxText + 1] = "";
  SQLLEN textLength = 0;
  st.BindCol(1, &document);
  st.BindCol(2, SQL_C_CHAR, text, sizeof text, &textLength);
  st.BindCol(3, &types);
  st.Execute();
  while (st.Fetch() == 0) {
    VDocumentRelation row;
    row.document = VDocumentHandle(static_cast<int32_t>(document));
    // A NULL text leaves the row's text empty instead of copying the buffer.
    if (textLength != SQL_NULL_DATA) row.text = text;
    row.types = static_cast<int32_t>(types);
    out.push_back(std::move(row));
    document = 0;  // a NULL leaves the bound value as it was
    types = 0;
    text[0] = '\0';
  }
}
