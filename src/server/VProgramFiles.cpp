#include "server/VProgramFiles.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/VSystemUsers.h"

namespace {
const char* const kCodeFolders[] = {"SQL", "IndexDll", "FREngine"};

bool ProgramFileName(const std::string& name) {
  const auto endsWith = [&name](const char* tail) {
    const std::string t = tail;
    return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
  };
  return name == "dksrv" || name == "dkextract" || endsWith(".so") || endsWith(".ini") || endsWith(".sql");
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

std::string VProgramFiles::PluginLog(const std::string& folder) {
  return folder + "/IndexDll/IndexDll.log";
}

bool VProgramFiles::IsWithin(const std::string& inner, const std::string& outer) {
  if (outer == "/") return !inner.empty() && inner.front() == '/';
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                            inner[outer.size()] == '/');
}

std::vector<std::string> VProgramFiles::List(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> entries = {folder};
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code typeError;
    if (!entry.is_directory(typeError) && ProgramFileName(entry.path().filename().string()))
      entries.push_back(entry.path().string());
  }
  const std::string log = PluginLog(folder);
  for (const char* code : kCodeFolders) {
    const std::string top = folder + "/" + code;
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(top, missing))) continue;
    entries.push_back(top);
    // Not into linked folders: a link is judged by what it names.
    for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error))
      if (it->path().string() != log) entries.push_back(it->path().string());
  }
  return entries;
}

bool VProgramFiles::OnlyRootMayChange(const std::string& folder, std::string& path, std::string& who) {
  std::set<std::string> judged;
  const auto judge = [&](const std::string& entry, bool stickyIsRoots) {
    if (!judged.insert(entry + (stickyIsRoots ? "+" : "")).second) return true;
    who = VSystemUsers::OthersWhoMayChange(entry, stickyIsRoots);
    if (who.empty()) return true;
    path = entry;
    return false;
  };
  for (const std::string& entry : List(folder)) {
    // The entry as found, then what it names and the folders above that.
    if (!judge(entry, entry == folder)) return false;
    char real[PATH_MAX];
    if (::realpath(entry.c_str(), real) == nullptr) continue;  // a dangling link loads nothing
    std::string at = real;
    if (at != entry && !judge(at, entry == folder)) return false;
    while (at != "/") {
      at = ParentOf(at);
      if (!judge(at, true)) return false;
    }
  }
  return true;
}
