#pragma once
// VUserFoldersDB: the personal folders of users as the user store needs
// them, over the folder rows and the right checks: the personal folder of a
// working folder the user may view and open, its renaming by a session that
// may view it, and its move into the trash when its user is deleted. The
// folder store writes the rows (and drops what the caches hold of them).
//
// Stateless beyond its references, which must outlive it; any thread.
#include "store/VSecuredObjects.h"
#include "store/VUserFolders.h"
#include "wire/VSecRights.h"

class VFolderDB;
class VSecurityChecks;

class VUserFoldersDB : public VUserFolders {
 public:
  static constexpr int32_t kViewAndOpen = VSecRights::kOpen;
  static constexpr int32_t kView = VSecRights::kView;
  // The folder the personal folders are made in.
  static constexpr int32_t kUsersFolder = 3;

  VUserFoldersDB(VFolderDB& folderStore, VSecuredObjects& folders, VSecurityChecks& checks)
      : m_folderStore(folderStore), m_folders(folders), m_checks(checks) {}

  VStoreResult PersonalFolderOf(int32_t user, int32_t workingFolder, int32_t& out) override;
  VStoreResult RenamePersonalFolder(int32_t sessionUser, int32_t workingFolder, const std::string& name) override;
  VStoreResult MovePersonalFolderToTrash(int32_t workingFolder) override;

 private:
  // The folder's row: 305 when it has none, 1 when it could not be read
  // (reported by the secured objects).
  VStoreResult LoadFolder(int32_t folder, VSecuredObjects::Folder& record);
  // The right check of a loaded folder: 600 refused, 1 when it could not
  // be read.
  VStoreResult CheckFolder(const VSecuredObjects::Folder& folder, int32_t user, int32_t rights);

  VFolderDB& m_folderStore;
  VSecuredObjects& m_folders;
  VSecurityChecks& m_checks;
};
