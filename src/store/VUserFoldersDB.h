#pragma once
// VUserFoldersDB: the personal folders of users as the user store needs
// them, over the folder rows and the right checks: the personal folder of a
// working folder the user may view and open, and its renaming by a session
// that may view it. Moving a deleted user's personal folder into the trash
// belongs to the folder store; until it exists the folder stays where it is.
//
// Stateless beyond its references, which must outlive it; any thread.
#include "store/VStoreReporter.h"
#include "store/VUserFolders.h"
#include "wire/VSecRights.h"

class VDB;
class VSecuredObjects;
class VSecurityChecks;

class VUserFoldersDB : public VUserFolders {
 public:
  static constexpr int32_t kViewAndOpen = VSecRights::kOpen;
  static constexpr int32_t kView = VSecRights::kView;

  VUserFoldersDB(VDB& db, VSecuredObjects& folders, VSecurityChecks& checks)
      : m_db(db), m_folders(folders), m_checks(checks) {}

  int32_t PersonalFolderOf(int32_t user, int32_t workingFolder) override;
  bool RenamePersonalFolder(int32_t sessionUser, int32_t workingFolder, const std::string& name) override;
  void MovePersonalFolderToTrash(int32_t workingFolder) override;

 private:
  VDB& m_db;
  VSecuredObjects& m_folders;
  VSecurityChecks& m_checks;
  VStoreReporter m_reporter{"Server\\dksrv\\DB\\Users"};
};
