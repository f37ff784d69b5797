/*
 * Finds a moved file by indexing a root's folders under the last eight characters of their paths.
 * It then checks each folder with the old folder's ending for a file of the same name, size and
 * CRC. Find copies the root's shared index pointer under the lock and searches that snapshot. On a
 * miss, it rebuilds the index with a full walk outside the lock, but only when there is no index
 * or it is older than kRescanAfter. The new index then replaces the old one in the map, and the
 * later store wins if two threads scan at once.
 */
#include "store/VLostFileFinder.h"

#include <filesystem>
#include <system_error>

#include "base/FileCrc.h"
#include "platform/FileUtils.h"

namespace fs = std::filesystem;

// The default clock is the steady clock; SetClock replaces it, and only the rescan age depends on
// it.
VLostFileFinder::VLostFileFinder() : m_clock([] { return std::chrono::steady_clock::now(); }) {}

std::string VLostFileFinder::FolderSuffix(const std::string& folder) {
  std::string path = folder;
  for (char& c : path)
    if (c == '\\') c = '/';
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Backslashes become '/' and trailing separators go, so "/vol/docs/abcdefgh/" and
  // "\vol\docs\abcdefgh" both give "abcdefgh". A path of eight characters or fewer gives empty,
  // which Find treats as nothing to search.
  if (path.size() <= kSuffixLength) return "";
  return path.substr(path.size() - kSuffixLength);
}

std::shared_ptr<const VLostFileFinder::Index> VLostFileFinder::Scan(const std::string& root) {
  auto index = std::make_shared<Index>();
  index->built = m_clock();
  ++m_scans;
  std::error_code error;
  const std::string rootSuffix = FolderSuffix(root);
  // The root itself is indexed as well, because the walk yields only what lies below it.
  if (!rootSuffix.empty()) index->folders.emplace(rootSuffix, root);
  // Directory symlinks are not followed: the walk stays inside the root.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code statusError;
    // A status error makes is_directory false, so an entry that cannot be examined is skipped. An
    // iteration error ends the loop and keeps the folders listed so far.
    if (!it->is_directory(statusError) || it->is_symlink(statusError)) continue;
    const std::string folder = it->path().string() + "/";
    const std::string suffix = FolderSuffix(folder);
    if (!suffix.empty()) index->folders.emplace(suffix, folder);
  }
  return index;
}

bool VLostFileFinder::Search(const Index& index, const std::string& name, uint64_t size, uint32_t crc,
                             const std::string& suffix, std::string& found) const {
  const auto [first, last] = index.folders.equal_range(suffix);
  for (auto it = first; it != last; ++it) {
    const std::string candidate = it->second + name;
    std::error_code error;
    // symlink_status does not follow a link, so a link that bears the file's name is never taken.
    // The size is compared before the CRC, so only files of the right size are read in full.
    if (!fs::is_regular_file(fs::symlink_status(candidate, error))) continue;
    uint64_t candidateSize = 0;
    if (!GetFileSize(candidate.c_str(), candidateSize) || candidateSize != size) continue;
    uint32_t candidateCrc = 0;
    if (!ComputeFileCrc(candidate.c_str(), candidateCrc) || candidateCrc != crc) continue;
    found = candidate;
    return true;
  }
  return false;
}

bool VLostFileFinder::Find(const std::string& root, const std::string& name, uint64_t size, uint32_t crc,
                           const std::string& originalFolder, std::string& found) {
  const std::string suffix = FolderSuffix(originalFolder);
  if (root.empty() || name.empty() || suffix.empty()) return false;
  std::shared_ptr<const Index> index;
  {
    std::scoped_lock lock(m_lock);
    auto it = m_indexes.find(root);
    if (it != m_indexes.end()) index = it->second;
  }
  if (index && Search(*index, name, size, crc, suffix, found)) return true;
  // A miss lists the root again only when its index has grown old.
  if (index && m_clock() - index->built < kRescanAfter) return false;
  index = Scan(root);
  {
    std::scoped_lock lock(m_lock);
    m_indexes[root] = index;
  }
  return Search(*index, name, size, crc, suffix, found);
}
