#include "store/VSecuredObjectsDB.h"

#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"

VSecuredObjects::Read VSecuredObjectsDB::ReadFolder(int32_t folder, Folder& record) {
  VSQLString sql("SELECT hSecurity, hParentFolder, Type FROM FolderInfo WHERE hFolder=");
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
    if (statement.Fetch() != 0) return Read::Missing;
    record.hFolder = folder;
    record.hSecurity = static_cast<int32_t>(security);
    record.hParentFolder = static_cast<int32_t>(parent);
    record.Type = static_cast<int32_t>(type);
    return Read::Loaded;
  } catch (const MyDBException& error) {
    m_reporter.HandleEvent(
        VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), ERR_DATABASE, error.GetStatement().c_str(), VLOG_HERE));
    return Read::Failed;
  }
}

VSecuredObjects::Read VSecuredObjectsDB::ReadDocument(int32_t document, int32_t, Document& record) {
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
    if (statement.Fetch() != 0) return Read::Missing;
    record.hDocument = document;
    record.hSecurity = static_cast<int32_t>(security);
    record.hParentFolder = static_cast<int32_t>(parent);
    return Read::Loaded;
  } catch (const MyDBException& error) {
    m_reporter.HandleEvent(
        VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), ERR_DATABASE, error.GetStatement().c_str(), VLOG_HERE));
    return Read::Failed;
  }
}
