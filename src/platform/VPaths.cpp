/*
 * Finds the server's folders and converts setting paths. ProgramDirectory prefers a mutex-guarded
 * override to the folder of /proc/self/exe, PipeDirectory builds on it unless the environment
 * names a folder, and MakeAbsolute chains ToPosix with Join.
 */
#include "platform/VPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {
std::mutex g_overrideMutex;
std::string g_overrideDir;  // guarded by g_overrideMutex

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}
}  // namespace

std::string VPaths::ProgramFile() {
  char buf[4096];
  // One byte of the buffer is held back because readlink writes no terminator; a failure gives "",
  // and ProgramDirectory then gives "" too.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string VPaths::ProgramDirectory() {
  {
    std::scoped_lock lock(g_overrideMutex);
    // The override is read under the lock, and the real folder is looked up only when none is set.
    if (!g_overrideDir.empty()) return g_overrideDir;
  }
  return DirectoryOf(ProgramFile());
}

void VPaths::OverrideProgramDirectory(const std::string& dir) {
  std::scoped_lock lock(g_overrideMutex);
  g_overrideDir = dir.empty() ? std::string() : WithSlash(dir);
}

std::string VPaths::PipeDirectory() {
  const char* env = std::getenv("DKSRV_PIPE_DIR");
  if (env && *env) return WithSlash(env);
  return ProgramDirectory() + "pipe/";
}

std::string VPaths::ToPosix(const std::string& settingPath) {
  std::string p = settingPath;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // Only a letter followed by ':' counts as a drive: "C:Store" becomes "/Store" and "C:" becomes
  // "/".
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    p.erase(0, 2);
    if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  }
  return p;
}

std::string VPaths::MakeAbsolute(const std::string& settingPath, const std::string& base) {
  std::string p = ToPosix(settingPath);
  if (IsAbsolute(p)) return p;
  return Join(base, p);
}

std::string VPaths::Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  std::string n = name;
  size_t skip = 0;
  while (skip < n.size() && n[skip] == '/') ++skip;
  return WithSlash(dir) + n.substr(skip);
}

std::string VPaths::DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

bool VPaths::Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool VPaths::IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool VPaths::CreateDirectory(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (::mkdir(p.c_str(), 0755) == 0) return true;
  return errno == EEXIST && IsDirectory(p);
}
