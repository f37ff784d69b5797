/*
 * Maps stored file paths to real files under the server directory, the storage folder or
 * configured volume roots, and deletes those files. A volume path is either empty (the storage
 * folder), a local path made absolute against the server directory, or a \\host\share path
 * translated through the mount table. Resolve first checks the stored path with CheckRelative,
 * then picks the root. OwnVolumeRoot limits named volumes to the storage folder and the roots set
 * by SetVolumeRoots. RemoveStoredFile wipes the file and its companion and reports each outcome to
 * the given handler.
 */
#include "store/VStoragePaths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "platform/FileUtils.h"
#include "platform/VPaths.h"
#include "text/VStoredText.h"

namespace {

// The source the removal records have always named: they were the version
// store's before the removal moved here.
constexpr char kRemovalSource[] = "Server\\dksrv\\DB\\Versions";

std::string Trimmed(std::string text) {
  TrimString(text);
  return text;
}

std::string WithSlash(std::string folder) {
  // An empty folder becomes "/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool HasDrive(const std::string& path) {
  // Matches a drive prefix such as "C:" regardless of the rest.
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// "/a/./b" and "/a/b/" alike: "/a/b/".
std::string NormalRoot(const std::string& root) {
  // lexically_normal removes "." segments and a trailing separator, so "/a/./b" and "/a/b/" both
  // become "/a/b/".
  return WithSlash(std::filesystem::path(root).lexically_normal().string());
}

}  // namespace

VStoragePaths::VStoragePaths(std::string serverDirectory, std::string storageFolder, const VMountTable& mounts)
    : m_mounts(mounts) {
  SetFolders(std::move(serverDirectory), std::move(storageFolder));
}

void VStoragePaths::SetFolders(std::string serverDirectory, std::string storageFolder) {
  // Both folders end in '/', so a relative path can be appended directly.
  m_serverDirectory = WithSlash(std::move(serverDirectory));
  m_storageFolder = WithSlash(std::move(storageFolder));
}

void VStoragePaths::SetVolumeRoots(const std::vector<std::string>& roots) {
  m_volumeRoots.clear();
  // Stored normalized so OwnVolumeRoot can compare with ==.
  for (const std::string& root : roots) m_volumeRoots.push_back(NormalRoot(root));
}

bool VStoragePaths::ClimbsUp(const std::string& path) {
  size_t begin = 0;
  // The bound is <= so the last segment is checked too. "a/../b" and "a\.." are true, while
  // "a/..b" and "..." are false.
  while (begin <= path.size()) {
    size_t end = begin;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end - begin == 2 && path.compare(begin, 2, "..") == 0) return true;
    begin = end + 1;
  }
  return false;
}

bool VStoragePaths::IsNetworkPath(const std::string& path) {
  // Either separator counts, so "\\srv" and "//srv" both qualify.
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

bool VStoragePaths::CheckRelative(const std::string& storedPath, std::string& posixRelative, std::string& why) {
  const std::string stored = Trimmed(storedPath);
  if (stored.empty()) {
    why = "У версии нет файла.";
    return false;
  }
  // Rejects "C:\x", "\x", "/x" and any ".." segment, so the result stays below whatever root it is
  // joined to.
  if (HasDrive(stored) || IsSeparator(stored[0]) || ClimbsUp(stored)) {
    why = "Путь файла выходит за пределы тома: " + stored;
    return false;
  }
  posixRelative = VPaths::ToPosix(stored);
  return true;
}

bool VStoragePaths::ToStored(const std::string& root, const std::string& path, std::string& stored, std::string& why) {
  const std::string base = WithSlash(root);
  // The path must be strictly longer than the root and start with it. For example, root "/data"
  // and path "/data/a/b" give "a\b", while "/data/" itself is refused.
  if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0 || ClimbsUp(path.substr(base.size()))) {
    why = "Файл " + path + " лежит вне тома " + base;
    return false;
  }
  stored = path.substr(base.size());
  for (char& c : stored)
    if (c == '/') c = '\\';
  return true;
}

bool VStoragePaths::VolumeRoot(const std::string& volumePath, std::string& root, std::string& why) const {
  const std::string volume = Trimmed(volumePath);
  if (volume.empty()) {
    // An empty volume means the storage folder.
    root = m_storageFolder;
    return true;
  }
  if (ClimbsUp(volume)) {
    why = "Недопустимый путь тома: " + volume;
    return false;
  }
  if (!IsNetworkPath(volume)) {
    // A relative volume is taken against the server directory.
    root = WithSlash(VPaths::MakeAbsolute(volume, m_serverDirectory));
    return true;
  }
  // \\host\share\rest: the share's mount point followed by the rest.
  size_t hostEnd = 2;
  while (hostEnd < volume.size() && !IsSeparator(volume[hostEnd])) ++hostEnd;
  size_t shareEnd = hostEnd + 1;
  while (shareEnd < volume.size() && !IsSeparator(volume[shareEnd])) ++shareEnd;
  const std::string host = volume.substr(2, hostEnd - 2);
  // Example: "\\srv\docs\vol1" gives host "srv" (indices 2..4), share "docs" and rest "vol1", so
  // the root is the mount point joined with "vol1/".
  const std::string share = hostEnd < volume.size() ? volume.substr(hostEnd + 1, shareEnd - hostEnd - 1) : "";
  if (host.empty() || share.empty()) {
    why = "Недопустимый сетевой путь тома: " + volume;
    return false;
  }
  std::string mountPoint;
  if (!m_mounts.FindShare(host, share, mountPoint)) {
    why = "Сетевой ресурс \\\\" + host + "\\" + share + " не смонтирован: смонтируйте его (//" + host + "/" + share +
          ") до запуска сервера.";
    return false;
  }
  const std::string rest = shareEnd < volume.size() ? VPaths::ToPosix(volume.substr(shareEnd + 1)) : "";
  root = WithSlash(VPaths::Join(mountPoint, rest));
  return true;
}

bool VStoragePaths::OwnVolumeRoot(const std::string& volume, std::string& root, std::string& why) const {
  if (!VolumeRoot(volume, root, why)) return false;
  const std::string normal = NormalRoot(root);
  // Roots are compared normalized, so "/s/./v" matches a configured "/s/v/".
  if (normal != NormalRoot(m_storageFolder) &&
      std::find(m_volumeRoots.begin(), m_volumeRoots.end(), normal) == m_volumeRoots.end()) {
    why = "Путь тома не принадлежит хранилищу: " + volume;
    return false;
  }
  return true;
}

bool VStoragePaths::ReachesVolume(const std::string& volumePath) const {
  const std::string volume = Trimmed(volumePath);
  std::string root, why;
  // An empty volume always counts as reachable, even when the storage folder itself is not in
  // m_volumeRoots.
  return volume.empty() || OwnVolumeRoot(volume, root, why);
}

bool VStoragePaths::Resolve(const std::string& volumePath, const std::string& storedPath, std::string& root,
                            std::string& path, std::string& why) const {
  std::string relative;
  if (!CheckRelative(storedPath, relative, why)) return false;
  const std::string volume = Trimmed(volumePath);
  if (!volume.empty()) {
    if (!OwnVolumeRoot(volume, root, why)) return false;
  } else if (storedPath.find("DKB\\") != std::string::npos || storedPath.find("DOCBASE\\") != std::string::npos) {
    root = m_serverDirectory;
  } else {
    root = m_storageFolder;
  }
  path = root + relative;
  return true;
}

VStoragePaths::Removal VStoragePaths::RemoveStoredFile(
    const std::string& volumePath, const std::string& storedPath, VEventHandler& reporter,
    const std::function<bool(const std::string& storedPath)>& namedByARow, const std::function<bool()>& stop) const {
  // An empty stored path has no file, so it counts as gone without any report.
  if (storedPath.empty()) return Removal::Gone;
  std::string path;
  std::string why;
  if (!Resolve(volumePath, storedPath, path, why)) {
    // Never delete outside the archive: the file stays, and is named.
    reporter.HandleEvent(VLogRecord(LOG_CRITICAL, "Ошибка при удалении файла.", ERR_FILE_DELETE,
                                    (storedPath + ": " + why).c_str(), kRemovalSource, __LINE__));
    return Removal::Stayed;
  }
  const size_t storedSlash = storedPath.find_last_of("\\/");
  // Example: "a\b\f.dat" gives "a\b\", the prefix for the wiping file's name in the namedByARow
  // check.
  const std::string storedFolder = storedSlash == std::string::npos ? "" : storedPath.substr(0, storedSlash + 1);
  // A file under the wiping name of `file` is a wipe cut off, to be
  // finished, unless a row names it (a client's file so called).
  auto mayFinish = [&](const std::string& file) {
    const std::string wiping = WipingPathOf(file);
    return !namedByARow || !PathIsFile(wiping.c_str()) ||
           !namedByARow(storedFolder + wiping.substr(wiping.rfind('/') + 1));
  };
  // Checked before wiping, so the information record below is written only when the file was
  // really there.
  const bool existed = PathIsFile(path.c_str());
  // The main file is handled before its companion. Either one stopping or failing ends the
  // removal, and the rest is left for a later try.
  for (const std::string& file : {path, VStoredText::CompanionPath(path)}) {
    const WipeEnd end = WipeFile(file, mayFinish(file), stop);
    if (end == WipeEnd::Stopped) return Removal::Stopped;
    if (end == WipeEnd::Failed) {
      // One that stays is named; it is tried again.
      reporter.HandleEvent(VLogRecord(LOG_CRITICAL, "Ошибка при удалении файла.", ERR_FILE_DELETE, file.c_str(),
                                      kRemovalSource, __LINE__));
      return Removal::Stayed;
    }
  }
  // A file already gone (a removal cut short) is no news.
  if (existed) reporter.HandleEvent(VLogRecord(LOG_INFORMATION, "Файл удален", ERR_FILE_DELETE, path.c_str()));
  return Removal::Gone;
}
