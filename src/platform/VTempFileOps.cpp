#include "platform/VTempFileOps.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_folderMutex;
std::string g_folder;  // guarded by g_folderMutex; "" for the system's

}  // namespace

std::string VTempFileOps::TempFolder() {
  {
    std::scoped_lock lock(g_folderMutex);
    if (!g_folder.empty()) return g_folder;
  }
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  return "/tmp";
}

bool VTempFileOps::UseFolder(const std::string& folder, int& removed) {
  removed = 0;
  namespace fs = std::filesystem;
  std::error_code error;
  if (folder.empty()) return false;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (!fs::is_directory(fs::symlink_status(folder, error))) return false;
  std::vector<fs::path> left;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().rfind(kPrivatePrefix, 0) == 0) left.push_back(it->path());
  for (const fs::path& path : left)
    if (RemoveTree(path.string())) ++removed;  // a link is removed, not followed
  std::scoped_lock lock(g_folderMutex);
  g_folder = folder;
  return true;
}

void VTempFileOps::UseJobFolder(const std::string& folder) {
  std::scoped_lock lock(g_folderMutex);
  g_folder = folder;
}

void VTempFileOps::UseSystemFolder() {
  std::scoped_lock lock(g_folderMutex);
  g_folder.clear();
}

std::string VTempFileOps::MakePrivateFolder() {
  std::string pattern = TempFolder();
  if (pattern.back() != '/') pattern += '/';
  pattern += kPrivatePrefix;
  pattern += "XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  // mkdtemp creates the folder with mode 0700 under a random name.
  if (mkdtemp(path.data()) == nullptr) return {};
  return std::string(path.data());
}

bool VTempFileOps::CopyNew(const std::string& source, const std::string& target) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char block[65536];
  for (;;) {
    ssize_t got = read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, block + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) unlink(target.c_str());
  return ok;
}

bool VTempFileOps::MakeWritable(const std::string& path) {
  return chmod(path.c_str(), 0600) == 0;
}

bool VTempFileOps::RemoveFile(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

namespace {

// The first entry of the folder open at `fd` but "." and ".."; false when
// it has none.
bool FirstEntry(int fd, std::string& name, bool& folder) {
  const int copy = dup(fd);
  DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
  if (listing == nullptr) {
    if (copy >= 0) close(copy);
    return false;
  }
  // The copy shares the folder's offset with `fd`: from its start again.
  rewinddir(listing);
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info {};
    name = entry->d_name;
    folder = fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    found = true;
    break;
  }
  closedir(listing);
  return found;
}

// Gives the owner back the right to enter the folder `name` below `parent`
// (a job may have taken it), through the folder itself: a link put there
// meanwhile is neither followed nor changed.
void LetOwnerEnter(int parent, const char* name) {
  const int at = openat(parent, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return;
  chmod(("/proc/self/fd/" + std::to_string(at)).c_str(), 0700);
  close(at);
}

}  // namespace

bool VTempFileOps::RemoveTree(const std::string& path) {
  // Folder by folder through descriptors, never by a whole path: what a job
  // left there may be deeper than a path can name, and a folder it made
  // without its owner's rights gets them back first. Links are removed,
  // never followed.
  struct stat top {};
  if (lstat(path.c_str(), &top) != 0) return errno == ENOENT;
  if (!S_ISDIR(top.st_mode)) return unlink(path.c_str()) == 0;
  LetOwnerEnter(AT_FDCWD, path.c_str());
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<std::string> down;  // the folders entered below `path`
  bool ok = true;
  while (ok) {
    std::string name;
    bool folder = false;
    if (FirstEntry(fd, name, folder)) {
      if (!folder) {
        ok = unlinkat(fd, name.c_str(), 0) == 0;
        continue;
      }
      LetOwnerEnter(fd, name.c_str());
      const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ok = inner >= 0;
      if (!ok) break;
      close(fd);
      fd = inner;
      down.push_back(name);
      continue;
    }
    if (down.empty()) break;
    // Empty: up again, and away with it.
    const int outer = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = outer;
    ok = fd >= 0 && unlinkat(fd, down.back().c_str(), AT_REMOVEDIR) == 0;
    down.pop_back();
  }
  if (fd >= 0) close(fd);
  return ok && rmdir(path.c_str()) == 0;
}
