#pragma once
// VUserFolders: what the user store needs of the folder tree for the
// personal folders of users (the folder store implements it). A user's
// working folder ("Личное" and its siblings) lies inside the user's personal
// folder, which is named after the user.
//
// Thread rules: implementations are called from any session thread at once.
#include <cstdint>
#include <string>

#include "store/VStoreResult.h"

class VUserFolders {
 public:
  virtual ~VUserFolders() = default;
  // Each answers a database failure under its reads or right checks as
  // such (code 1), never as a folder not there or a refusal.
  //
  // `out`: the personal folder (the parent of `workingFolder`) when `user`
  // may view and open the working folder; -1 when it is not there or may
  // not be opened (success both), and after a failure.
  virtual VStoreResult PersonalFolderOf(int32_t user, int32_t workingFolder, int32_t& out) = 0;
  // Renames the personal folder above `workingFolder` to `name`, when
  // `sessionUser` may view the working folder (refused 600 otherwise; 305
  // when the working folder is not there).
  virtual VStoreResult RenamePersonalFolder(int32_t sessionUser, int32_t workingFolder, const std::string& name) = 0;
  // Moves the personal folder above `workingFolder`, with its contents, into
  // the trash folder, where the cleaner finds it; refused (305) when the
  // working folder or a personal folder above it in the users' folder is no
  // longer there.
  virtual VStoreResult MovePersonalFolderToTrash(int32_t workingFolder) = 0;
};
