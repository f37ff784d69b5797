#include "platform/VTempFileOps.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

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
  for (const fs::path& path : left) {
    std::error_code gone;
    fs::remove_all(path, gone);  // a link is removed, not followed
    if (!gone) ++removed;
  }
  std::scoped_lock lock(g_folderMutex);
  g_folder = folder;
  return true;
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

bool VTempFileOps::RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error;
}
