#pragma once
// The server folder split into what the server only reads and what it
// writes. The programs, the libraries, the SQL scripts, the plug-ins, the
// recognition engine and the ini files (messages, reports, extraction, the
// service's dependency) are root's: root itself runs the program (-i, -u,
// -c) and the service loads code and SQL from them, so an account that can
// change one of them, or a folder that holds one, can make root run its
// code. The service's account owns only the data.
//
// Stateless; any thread (reads the file system only).
#include <sys/types.h>

#include <string>
#include <vector>

class VProgramFiles {
 public:
  // The entries of the server folder `folder` (no trailing '/') that hold
  // code, SQL or texts the server or root's runs read, those that exist
  // (found without walking a link):
  // the folder itself first, then "dksrv", "dkextract", every "*.so",
  // "*.ini" and "*.sql" in it, and the folders "SQL", "IndexDll" and
  // "FREngine" with everything in them but the plug-in log, which the
  // server writes.
  static std::vector<std::string> List(const std::string& folder);
  // Gives the account's group `group` the right to read (and search) the
  // program files of `folder`, never to write them: each of root's folders
  // and root's plain files of one name among the entries List names (the
  // folder itself and the plug-in log aside) becomes root's with `group`.
  // Each entry is opened from its open folder without following a link and
  // changed through that descriptor; a link, and whatever is below a folder
  // not root's, is left alone. False, with `failed` naming the entry and
  // errno set, when one could not be changed.
  static bool LetGroupRead(const std::string& folder, gid_t group, std::string& failed);
  // The plug-in log: in a folder of root's, a file of the account's.
  static std::string PluginLog(const std::string& folder);
  // False when another account than root may change one of the entries
  // List names, or a folder above one (a symbolic link is followed to what
  // it names, and that is judged with the folders above it): `path` names
  // the first found, `who` says who may change it. The server folder and
  // the folders above it may let others write when they have the sticky bit
  // (only an entry's owner may then rename or delete it); the code folders
  // may not, since anyone who may write one may add a file to it.
  static bool OnlyRootMayChange(const std::string& folder, std::string& path, std::string& who);
  // True when `inner` is `outer` or lies below it (both absolute, without a
  // trailing '/').
  static bool IsWithin(const std::string& inner, const std::string& outer);
};
