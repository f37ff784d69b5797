#include "store/VUserFoldersDB.h"

#include "base/VEventHandler.h"
#include "store/VFolderCaller.h"
#include "store/VFolderDB.h"
#include "store/VSecuredObjects.h"
#include "store/VSecurityChecks.h"

namespace {

// Keeps the last numbered record a folder operation reports, so that its
// cause is answered rather than logged here.
class KeptReport : public VEventHandler {
 public:
  void HandleEvent(const VLogRecord& record) override {
    if (record.GetNumber() == 0 || m_result.IsDatabaseFailure()) return;
    m_result = VStoreResult(static_cast<int32_t>(record.GetNumber()), record.GetText(), record.GetDetail());
  }
  VStoreResult Result() const { return m_result.IsOk() ? VStoreResult(ERR_DATABASE) : m_result; }

 private:
  VStoreResult m_result;
};

std::string FolderDetail(int32_t folder) {
  return "hFolder:" + std::to_string(folder);
}

}  // namespace

int32_t VUserFoldersDB::PersonalFolderOf(int32_t user, int32_t workingFolder) {
  VSecuredObjects::Folder folder;
  if (!m_folders.LoadFolder(workingFolder, folder)) return -1;
  VEventHandler reporter;
  if (!m_checks.CheckFolderRecordRight(folder, user, kViewAndOpen, true, &reporter)) return -1;
  return folder.hParentFolder;
}

VStoreResult VUserFoldersDB::RenamePersonalFolder(int32_t sessionUser, int32_t workingFolder,
                                                  const std::string& name) {
  VSecuredObjects::Folder folder;
  if (!m_folders.LoadFolder(workingFolder, folder))
    return VStoreResult(ERR_FOLDER_NOT_FOUND, std::string(), FolderDetail(workingFolder));
  VEventHandler reporter;
  if (!m_checks.CheckFolderRecordRight(folder, sessionUser, kView, true, &reporter))
    return VStoreResult(ERR_ACCESS_DENIED, std::string(), FolderDetail(workingFolder));
  return m_folderStore.SetFolderName(VFolderHandle(folder.hParentFolder), name);
}

VStoreResult VUserFoldersDB::MovePersonalFolderToTrash(int32_t workingFolder) {
  VSecuredObjects::Folder working;
  VSecuredObjects::Folder personal;
  if (!m_folders.LoadFolder(workingFolder, working) || !m_folders.LoadFolder(working.hParentFolder, personal))
    return VStoreResult(ERR_FOLDER_NOT_FOUND, std::string(), FolderDetail(workingFolder));
  // Moved elsewhere since: not a personal folder any more.
  if (personal.hParentFolder != kUsersFolder)
    return VStoreResult(ERR_FOLDER_NOT_FOUND, std::string(), FolderDetail(personal.hFolder));
  KeptReport kept;
  VFolderCaller caller(0, &kept);
  if (!m_folderStore.MoveFolder(VFolderHandle(personal.hFolder), VFolderHandle(kUsersFolder),
                                VFolderHandle(VFolderDB::TRASH_FOLDER), caller))
    return kept.Result();
  return VStoreResult::Ok();
}
