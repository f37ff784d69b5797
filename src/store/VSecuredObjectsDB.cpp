/*
 * Answers the right checks' questions about one folder or document by reading its single row by
 * handle on every call. Each read builds the statement, binds the columns to longs, fetches at
 * most one row and narrows the values into the record. The record and `found` change only when a
 * row came back. A database exception is reported here and answered as already reported.
 */
#include "store/VSecuredObjectsDB.h"

#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "store/VStoreResult.h"

VStoreResult VSecuredObjectsDB::ReadFolder(int32_t folder, Folder& record, bool& found) {
  found = false;
  VSQLString sql("SELECT hSecurity, hParentFolder, Type FROM FolderInfo WHERE hFolder=");
  // The handle is written into the statement as a number, not bound.
  sql.AppendLong(folder);
  try {
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    long security = 0;
    long parent = -1;
    long type = 0;
    statement.BindCol(1, &security);
    statement.BindCol(2, &parent);
    statement.BindCol(3, &type);
    statement.Execute();
    // A fetch that yields no row leaves the record untouched and `found` false: success, not a
    // failure.
    if (statement.Fetch() != 0) return VStoreResult::Ok();
    record.hFolder = folder;
    record.hSecurity = static_cast<int32_t>(security);
    record.hParentFolder = static_cast<int32_t>(parent);
    record.Type = static_cast<int32_t>(type);
    found = true;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(m_reporter, error, VLOG_HERE);
    // Marked as reported, so callers do not report the same failure again.
    return VStoreResult::Reported(ERR_DATABASE);
  }
}

VStoreResult VSecuredObjectsDB::ReadDocument(int32_t document, int32_t, Document& record, bool& found) {
  found = false;
  // The class and the parent belong to the document, not to a version.
  VSQLString sql("SELECT hSecurity, hParentFolder FROM DocumentInfo WHERE hDocument=");
  sql.AppendLong(document);
  try {
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    long security = 0;
    long parent = -1;
    statement.BindCol(1, &security);
    statement.BindCol(2, &parent);
    statement.Execute();
    if (statement.Fetch() != 0) return VStoreResult::Ok();
    record.hDocument = document;
    record.hSecurity = static_cast<int32_t>(security);
    record.hParentFolder = static_cast<int32_t>(parent);
    found = true;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(m_reporter, error, VLOG_HERE);
    return VStoreResult::Reported(ERR_DATABASE);
  }
}
