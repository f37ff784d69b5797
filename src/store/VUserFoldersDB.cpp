/*
 * Answers the user store's questions about personal folders. It reads folder rows through the
 * secured objects, checks rights through the security checks, and writes through the folder store.
 * Each public method starts from the working folder's row and acts on that row's parent, the
 * personal folder, rather than on the handle passed in. A missing row or a refused right becomes
 * code 305 or 600 with an hFolder detail, while a database failure passes through as code 1, so a
 * caller never takes it for absence or refusal.
 */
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
  // Only numbered records count. Once a database failure is kept, later records cannot replace it;
  // any other numbered record overwrites the one before it.
  void HandleEvent(const VLogRecord& record) override {
    if (record.GetNumber() == 0 || m_result.IsDatabaseFailure()) return;
    m_result = VStoreResult(static_cast<int32_t>(record.GetNumber()), record.GetText(), record.GetDetail());
  }
  // When the move failed but no numbered record arrived, m_result is still Ok, so the failure is
  // answered as ERR_DATABASE rather than as success.
  VStoreResult Result() const { return m_result.IsOk() ? VStoreResult(ERR_DATABASE) : m_result; }

 private:
  VStoreResult m_result;
};

std::string FolderDetail(int32_t folder) {
  return "hFolder:" + std::to_string(folder);
}

}  // namespace

VStoreResult VUserFoldersDB::LoadFolder(int32_t folder, VSecuredObjects::Folder& record) {
  bool found = false;
  if (VStoreResult read = m_folders.ReadFolder(folder, record, found); !read) return read;
  // A read that succeeded without a row is a missing folder (305), distinct from the read failure
  // returned just above.
  if (!found) return VStoreResult(ERR_FOLDER_NOT_FOUND, std::string(), FolderDetail(folder));
  return VStoreResult::Ok();
}

VStoreResult VUserFoldersDB::CheckFolder(const VSecuredObjects::Folder& folder, int32_t user, int32_t rights) {
  // Keeps a database failure as its number, whatever refusal the check
  // reports after it.
  VFolderCaller checking(user);
  if (m_checks.CheckFolderRecordRight(folder, user, rights, true, &checking)) return VStoreResult::Ok();
  // The caller records the code of what went wrong during the check; ERR_DATABASE there means the
  // refusal came from a failed read, so it is answered as such instead of 600.
  if (checking.Code() == ERR_DATABASE) return VStoreResult::Reported(ERR_DATABASE);
  return VStoreResult(ERR_ACCESS_DENIED, std::string(), FolderDetail(folder.hFolder));
}

VStoreResult VUserFoldersDB::PersonalFolderOf(int32_t user, int32_t workingFolder, int32_t& out) {
  out = -1;
  VSecuredObjects::Folder folder;
  bool found = false;
  if (VStoreResult read = m_folders.ReadFolder(workingFolder, folder, found); !read) return read;
  // Unlike the rename and trash paths, a missing working folder here is success with out still -1.
  if (!found) return VStoreResult::Ok();
  const VStoreResult checked = CheckFolder(folder, user, kViewAndOpen);
  if (checked.IsDatabaseFailure()) return checked;
  // A refused check leaves out at -1 and still answers success; only a database failure is passed
  // back.
  if (checked) out = folder.hParentFolder;
  return VStoreResult::Ok();
}

VStoreResult VUserFoldersDB::RenamePersonalFolder(int32_t sessionUser, int32_t workingFolder,
                                                  const std::string& name) {
  VSecuredObjects::Folder folder;
  if (VStoreResult loaded = LoadFolder(workingFolder, folder); !loaded) return loaded;
  if (VStoreResult checked = CheckFolder(folder, sessionUser, kView); !checked) return checked;
  // The new name goes to the working folder's parent; the working folder itself is only used for
  // the right check.
  return m_folderStore.SetFolderName(VFolderHandle(folder.hParentFolder), name);
}

VStoreResult VUserFoldersDB::MovePersonalFolderToTrash(int32_t workingFolder) {
  VSecuredObjects::Folder working;
  VSecuredObjects::Folder personal;
  if (VStoreResult loaded = LoadFolder(workingFolder, working); !loaded) return loaded;
  // The personal folder is loaded too, so that its own parent can be compared with kUsersFolder
  // below.
  if (VStoreResult loaded = LoadFolder(working.hParentFolder, personal); !loaded) return loaded;
  // Moved elsewhere since: not a personal folder any more.
  if (personal.hParentFolder != kUsersFolder)
    return VStoreResult(ERR_FOLDER_NOT_FOUND, std::string(), FolderDetail(personal.hFolder));
  KeptReport kept;
  // The move is run with KeptReport as the handler, so the folder store's last numbered report
  // becomes this method's answer.
  VFolderCaller caller(0, &kept);
  if (!m_folderStore.MoveFolder(VFolderHandle(personal.hFolder), VFolderHandle(kUsersFolder),
                                VFolderHandle(VFolderDB::TRASH_FOLDER), caller))
    return kept.Result();
  return VStoreResult::Ok();
}
