#pragma once
// VSystemUsers: the seam to the system's user accounts and file owners: an
// account looked up by name or number, a system account made with the
// system's own tool (useradd, run without a shell), and a tree of files
// handed to an account (chown -R without following symbolic links, each
// entry changed through the descriptor it was judged on).
//
// Stateless; any thread (the lookups use the reentrant calls).
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct stat;

class VSystemUsers {
 public:
  struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;  // its primary group
  };

  // True when the process runs with root's rights.
  static bool IsSuperUser();
  // The account `name`; false when there is none.
  static bool Find(const std::string& name, Account& account);
  // The name of the account `uid`; "" when there is none.
  static std::string NameOf(uid_t uid);
  // The owner of `path` (not following a final symbolic link); false when
  // it cannot be told.
  static bool OwnerOf(const std::string& path, uid_t& uid);
  // Owner, group and mode of `path` (not following a final symbolic link);
  // false when they cannot be told.
  static bool StatusOf(const std::string& path, uid_t& uid, gid_t& gid, mode_t& mode);
  // Who besides root may change the entry `path` itself (not following a
  // final symbolic link): "" when nobody; else the words that say who (its
  // owner, a group or everyone that may write it), or why it could not be
  // told. A folder others may write counts as root's alone when it has the
  // sticky bit and `stickyFolderIsRoots`: there only an entry's owner may
  // rename or delete it, so root's entries stay. Access lists are not read.
  static std::string OthersWhoMayChange(const std::string& path, bool stickyFolderIsRoots);
  // Changes the owner of the one entry `path` (a symbolic link itself, never
  // what it points to); false with errno set. A file with more than one
  // name is refused (EMLINK) unless the account has it already: another of
  // its names may be a file of the system's. The entry is opened once and
  // judged and changed through that descriptor: another entry put under its
  // name meanwhile is not the one changed.
  static bool GiveEntry(const std::string& path, const Account& account);
  // The owner of the folder `path` names (a final symbolic link followed);
  // false, errno ENOENT when nothing is there, ENOTDIR when it is no folder.
  static bool FolderOwnerOf(const std::string& path, uid_t& uid);
  // A name the system's tools take for a new account: a lower-case letter
  // or '_' first, then lower-case letters, digits, '_' and '-', at most 32.
  static bool IsAccountName(const std::string& name);
  // Makes the system account `name` with a group of its own, `home` as its
  // home folder (not made) and no login shell; false, with the tool's
  // words in `why`, when it could not be made.
  static bool CreateSystemAccount(const std::string& name, const std::string& home, std::string& why);
  // Gives `path` and everything below it to `account` (its primary group
  // too); a symbolic link is changed itself, never what it points to. Each
  // entry is opened from its open folder, never through a link, and judged
  // and changed through its own descriptor: an entry swapped for a link or
  // for another file while the walk runs is not the one changed, and a
  // folder swapped for a link leads nowhere outside the tree. A file with
  // more than one name is refused as GiveEntry refuses it. With
  // `onlyTheAccounts`, `path` must name (a final link followed) a folder
  // the account owns already, as the walk finds it when it opens it: any
  // other is refused (EPERM, ENOENT when missing, ENOTDIR) and nothing is
  // changed. False, with `why` naming the first file that could not be
  // changed, errno set.
  static bool GiveTree(const std::string& path, const Account& account, std::string& why,
                       bool onlyTheAccounts = false);
  // GiveTree of the entry `name` of the open folder `folder` (AT_FDCWD: as
  // open names it), `path` its path for `why`.
  static bool GiveTreeAt(int folder, const std::string& name, const std::string& path, const Account& account,
                         std::string& why, bool onlyTheAccounts = false);

  // Opens the entry `relative` names below the open folder `folder` (any
  // descriptor of a folder, O_PATH too) one part at a time, so that no name
  // leads anywhere the folder does not hold: a ".." part is refused (EXDEV),
  // and a symbolic link on the way is not followed (ELOOP) unless it is
  // root's in a folder only root may change (a link root made stays root's
  // choice). The last part is opened itself, a link as the link. "" and "."
  // name `folder`. An O_PATH descriptor the caller closes, or -1 with errno
  // set; `stop` then names the part that was refused or missing.
  static int OpenBeneath(int folder, const std::string& relative, std::string* stop = nullptr);
  // OpenBeneath from the folder `top` names (opened as root's own choice of
  // path, a link in it followed): `path` must lie below `top` or be it.
  static int OpenBeneath(const std::string& top, const std::string& path, std::string* stop = nullptr);
  // OpenBeneath(top, path) that makes each missing folder on the way, and
  // `path` itself when missing, in the folder opened before it (mode 0777
  // less the process's mask): never through a link another account made.
  static int MakeBeneath(const std::string& top, const std::string& path, std::string* stop = nullptr);
  // Sets owner, group and permission bits of the entry open as `fd` (an
  // O_PATH descriptor) through that descriptor, never through a name: a
  // symbolic link is refused (ELOOP). False with errno set.
  static bool SetOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode);
  // GiveEntry of the entry open as `fd` (an O_PATH descriptor).
  static bool GiveOpenEntry(int fd, const Account& account);
  // Calls `visit` for every entry of the open folder `folder` and, where
  // `visit` returns true for a folder, for every entry below it. Each entry
  // is opened from its open folder without following a link (O_PATH |
  // O_NOFOLLOW) and handed with what fstat says of it; a folder is walked
  // only as it was opened (O_DIRECTORY | O_NOFOLLOW), so a folder swapped
  // for a link meanwhile leads nowhere. `path` is the entry's path built on
  // `top`. False, errno set, when a folder could not be read.
  // Finds a process other than this one that holds one of the files
  // `paths` name (a final link followed) open for writing, or has it mapped
  // shared and writable: through such a descriptor it changes the file
  // whatever its owner and mode say. True with `path` the file and `pid` the
  // process; false when none does (processes this one may not look into,
  // with /proc mounted hidepid, are not seen).
  static bool FindWriter(const std::vector<std::string>& paths, std::string& path, pid_t& pid);
  using Visit = std::function<bool(int fd, const std::string& path, const struct stat& st)>;
  static bool WalkBeneath(int folder, const std::string& top, const Visit& visit);
};
