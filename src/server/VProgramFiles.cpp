/*
 * Lists the server folder's program files and checks or changes who may read and change them,
 * without following links. List collects the folder, its top-level program files and the code
 * folders' contents; LetGroupRead and OnlyRootMayChange both walk the same code folder names and
 * use the plug-in log path to leave that log out. Every call works only on the file system and
 * keeps no state between calls.
 */
#include "server/VProgramFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/VSystemUsers.h"

namespace {
const char* const kCodeFolders[] = {"SQL", "IndexDll", "FREngine"};

// A suffix counts only after at least one more character, so a file named ".so" alone is not a
// program file.
bool ProgramFileName(const std::string& name) {
  const auto endsWith = [&name](const char* tail) {
    const std::string t = tail;
    return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
  };
  return name == "dksrv" || name == "dkextract" || endsWith(".so") || endsWith(".ini") || endsWith(".sql");
}

// "/opt/dk" gives "/opt", "/opt" gives "/", and a path with no slash gives "/" too.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

std::string VProgramFiles::PluginLog(const std::string& folder) {
  return folder + "/IndexDll/IndexDll.log";
}

// The '/' check keeps a sibling out: "/srv/dk2" is not within "/srv/dk". Under "/" every absolute
// path lies within.
bool VProgramFiles::IsWithin(const std::string& inner, const std::string& outer) {
  if (outer == "/") return !inner.empty() && inner.front() == '/';
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                            inner[outer.size()] == '/');
}

std::vector<std::string> VProgramFiles::List(const std::string& folder) {
  std::vector<std::string> entries = {folder};
  const int top = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // If the folder cannot be opened, the list holds the folder alone.
  if (top < 0) return entries;
  // The folder's own entries: a link is listed (and judged by what it
  // names), never walked.
  VSystemUsers::WalkBeneath(top, folder, [&entries](int, const std::string& path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode) && ProgramFileName(path.substr(path.rfind('/') + 1))) entries.push_back(path);
    // Returning false keeps the walk from descending into any subfolder of the top folder.
    return false;
  });
  const std::string log = PluginLog(folder);
  for (const char* code : kCodeFolders) {
    // With O_NOFOLLOW a link named like a code folder is opened as the link itself. It is still
    // listed, but fstat does not see a directory, so it is never walked.
    const int codeFolder = ::openat(top, code, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (codeFolder < 0) continue;
    entries.push_back(folder + "/" + code);
    struct stat st {};
    const int walked = ::fstat(codeFolder, &st) == 0 && S_ISDIR(st.st_mode)
                           ? ::openat(codeFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
    ::close(codeFolder);
    if (walked < 0) continue;
    VSystemUsers::WalkBeneath(walked, folder + "/" + code, [&](int, const std::string& path, const struct stat&) {
      if (path != log) entries.push_back(path);
      // Returning true descends into every subfolder found below the code folder.
      return true;
    });
    ::close(walked);
  }
  ::close(top);
  return entries;
}

bool VProgramFiles::LetGroupRead(const std::string& folder, gid_t group, std::string& failed) {
  const int top = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) {
    failed = folder;
    return false;
  }
  const std::string log = PluginLog(folder);
  bool ok = true;
  // Only root's own folders and root's plain files of one name are changed,
  // each through the descriptor it was judged on: an entry the account made
  // or swapped in (a link, a folder of its own, a second name of another
  // file) is left as it is, and -u, -i and -c name it.
  const auto readable = [&](int fd, const std::string& path, const struct stat& st) {
    // A second hard link (st_nlink above 1) could be a name for a file kept elsewhere, so such a
    // file is skipped.
    const bool roots = st.st_uid == 0 && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1));
    if (!ok || !roots || path == log) return false;
    const bool searchable = S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR) != 0;
    // Group read is added, group execute only for a folder or an owner-executable file, and group
    // write is cleared: 0700 becomes 0750, 0600 becomes 0640, and 0775 becomes 0755.
    const mode_t wanted = ((st.st_mode & 07777) | S_IRGRP | (searchable ? S_IXGRP : 0)) & ~static_cast<mode_t>(S_IWGRP);
    if (!VSystemUsers::SetOwnerAndMode(fd, 0, group, wanted)) {
      failed = path;
      ok = false;
    }
    // After the first failure `ok` stays false, so nothing more is changed and no folder is
    // entered.
    return ok && S_ISDIR(st.st_mode);
  };
  VSystemUsers::WalkBeneath(top, folder, [&](int fd, const std::string& path, const struct stat& st) {
    const std::string name = path.substr(path.rfind('/') + 1);
    bool code = false;
    for (const char* c : kCodeFolders) code = code || name == c;
    if (code) return readable(fd, path, st);
    if (!S_ISDIR(st.st_mode) && ProgramFileName(name)) readable(fd, path, st);
    return false;
  });
  ::close(top);
  return ok;
}

bool VProgramFiles::OnlyRootMayChange(const std::string& folder, std::string& path, std::string& who) {
  std::set<std::string> judged;
  const auto judge = [&](const std::string& entry, bool stickyIsRoots) {
    // The key tells apart the two ways a path is judged, so each is checked once even when many
    // entries share parent folders.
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
    // The entry itself was judged above; only what it points to is skipped here.
    if (::realpath(entry.c_str(), real) == nullptr) continue;  // a dangling link loads nothing
    std::string at = real;
    if (at != entry && !judge(at, entry == folder)) return false;
    // For "/opt/dk/SQL/a.sql" this judges "/opt/dk/SQL", "/opt/dk", "/opt" and "/", in that order,
    // allowing the sticky bit on each.
    while (at != "/") {
      at = ParentOf(at);
      if (!judge(at, true)) return false;
    }
  }
  return true;
}
