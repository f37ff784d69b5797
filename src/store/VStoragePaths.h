#pragma once
// VStoragePaths: the one road between the paths the database keeps and the
// files on this machine. Rows keep Windows paths, as every server of the
// archive writes them: a volume root (SubVersion.FileVolumePath, a volume's
// "Volume path") such as "D:\Store\", "\\host\share\docs\" or a folder
// relative to the server folder, and a stored path (SubVersionFile) relative
// to that root, such as "20240131\QK\report.3.doc". A row without a volume
// root holds a path relative to the server folder when it contains "DKB\" or
// "DOCBASE\" (rows of old servers), else relative to the main document
// folder. Kept in that form, a database moved to another server stays valid.
//
// Turning a row into a POSIX path refuses anything that would leave its
// root: a stored path that is absolute (a drive, a leading separator) or has
// a ".." part, a volume root with a ".." part, and a volume root that is none
// of the archive's own (the main document folder and the configured volumes,
// SetVolumeRoots): a row is outside input, and a file it names elsewhere is
// never opened or deleted. A share root is looked up among the mounted file
// systems (VMountTable) and refused, with a message that names the share,
// when it is not mounted.
//
// The folders and volume roots are set at start-up (SetFolders,
// SetVolumeRoots) before any other thread uses the object; afterwards it is
// read only, by any thread at once. The mount table given must outlive this
// object.
#include <functional>
#include <string>
#include <vector>

#include "platform/VMountTable.h"

class VEventHandler;

class VStoragePaths {
 public:
  // `serverDirectory` and `storageFolder` are absolute POSIX folders.
  VStoragePaths(std::string serverDirectory, std::string storageFolder, const VMountTable& mounts);
  explicit VStoragePaths(const VMountTable& mounts) : m_mounts(mounts) {}
  VStoragePaths(const VStoragePaths&) = delete;
  VStoragePaths& operator=(const VStoragePaths&) = delete;

  // At start-up, once the settings are read.
  void SetFolders(std::string serverDirectory, std::string storageFolder);
  // The POSIX roots (as VolumeRoot gives them) of the configured volumes,
  // the only ones besides the main folder that a row's volume may name.
  void SetVolumeRoots(const std::vector<std::string>& roots);

  // The POSIX root (ending in '/') of a volume root as rows and settings
  // write it; an empty text is the main document folder. False, with `why`,
  // for a root that climbs out or a share that is not mounted.
  bool VolumeRoot(const std::string& volumePath, std::string& root, std::string& why) const;

  // The root a row's file lives under (the rules above) and the full POSIX
  // path of the file. False, with `why`, when the row has no file or a path
  // is refused (its volume not among the archive's roots included).
  bool Resolve(const std::string& volumePath, const std::string& storedPath, std::string& root, std::string& path,
               std::string& why) const;
  bool Resolve(const std::string& volumePath, const std::string& storedPath, std::string& path,
               std::string& why) const {
    std::string root;
    return Resolve(volumePath, storedPath, root, path, why);
  }

  // What became of a file that RemoveStoredFile was asked to remove.
  enum class Removal {
    Gone,     // the file and its companion are gone (or never were)
    Stayed,   // a path refused, or a name that could not be deleted: logged
              // as critical, the file stays
    Stopped,  // `stop` came during an overwrite: the file waits under its
              // wiping name (WipingPathOf) for a later call to finish
  };

  // Whether the files of the volume `volumePath` ("" for the main folder)
  // can be reached now: its root is the main folder or one of the volume
  // roots set (a volume started without, a share not mounted, a path no
  // configured volume has cannot).
  bool ReachesVolume(const std::string& volumePath) const;

  // Removes a stored file (the row's volume root and stored path) with its
  // text companion, each wiped (WipeFile), and logs it ("Файл удален", 18).
  // A wipe of either cut off before (a crash, a stop) is found under its
  // wiping name and finished, unless `namedByARow` (asked with a stored
  // path of the same folder) says a row names that name: a client's file
  // so called is left alone. A file already gone is no news; a path
  // outside the archive is logged as critical and the file is left.
  // `namedByARow` may throw; nothing is half done when it does.
  Removal RemoveStoredFile(const std::string& volumePath, const std::string& storedPath, VEventHandler& reporter,
                           const std::function<bool(const std::string& storedPath)>& namedByARow,
                           const std::function<bool()>& stop = {}) const;

  // A stored (or client-given) path that must stay below its root: its
  // POSIX form with '/' separators; false for an empty, absolute or
  // climbing path.
  static bool CheckRelative(const std::string& storedPath, std::string& posixRelative, std::string& why);
  // The stored form of a POSIX file below `root`: the part after the root
  // with backslashes; false when the file is not below the root.
  static bool ToStored(const std::string& root, const std::string& path, std::string& stored, std::string& why);
  // True when a part of the path (split at '/' and '\') is "..".
  static bool ClimbsUp(const std::string& path);
  // "\\host\share..." (or with forward slashes).
  static bool IsNetworkPath(const std::string& path);

 private:
  // VolumeRoot of a non-empty volume path, refused unless it is the main
  // folder or one of the volume roots set.
  bool OwnVolumeRoot(const std::string& volume, std::string& root, std::string& why) const;

  std::string m_serverDirectory;
  std::string m_storageFolder;
  std::vector<std::string> m_volumeRoots;  // normal form, ending in '/'
  const VMountTable& m_mounts;
};
