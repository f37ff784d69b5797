#include "store/VUserFoldersDB.h"

#include "base/VEventHandler.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "store/VSecuredObjects.h"
#include "store/VSecurityChecks.h"

int32_t VUserFoldersDB::PersonalFolderOf(int32_t user, int32_t workingFolder) {
  VSecuredObjects::Folder folder;
  if (!m_folders.LoadFolder(workingFolder, folder)) return -1;
  VEventHandler reporter;
  if (!m_checks.CheckFolderRecordRight(folder, user, kViewAndOpen, true, &reporter)) return -1;
  return folder.hParentFolder;
}

bool VUserFoldersDB::RenamePersonalFolder(int32_t sessionUser, int32_t workingFolder, const std::string& name) {
  VSecuredObjects::Folder folder;
  if (!m_folders.LoadFolder(workingFolder, folder)) return false;
  VEventHandler reporter;
  if (!m_checks.CheckFolderRecordRight(folder, sessionUser, kView, true, &reporter)) return false;
  VSQLString sql("UPDATE FolderInfo SET Name=");
  sql.AppendValue(name);
  sql.AppendText(" WHERE hFolder=");
  sql.AppendLong(folder.hParentFolder);
  try {
    VDBStatement statement(m_db.GetConnection());
    statement.ExecDirect(sql);
    return true;
  } catch (const MyDBException& error) {
    m_reporter.ReportDatabaseFailure(error, __LINE__);
    return false;
  }
}

void VUserFoldersDB::MovePersonalFolderToTrash(int32_t) {}
