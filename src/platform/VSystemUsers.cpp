#include "platform/VSystemUsers.h"

#include <fcntl.h>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

bool LookUp(const char* name, uid_t uid, VSystemUsers::Account& account) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int rc = name ? getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                      : getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || found == nullptr) return false;
  account.name = entry.pw_name;
  account.uid = entry.pw_uid;
  account.gid = entry.pw_gid;
  return true;
}

// The names in the folder open as `folder` (any descriptor of it, O_PATH
// too), "." and ".." left out; false, errno set, when it cannot be read.
bool NamesIn(int folder, std::vector<std::string>& names) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return false;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    const int error = errno;
    ::close(listed);
    errno = error;
    return false;
  }
  errno = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  const int error = errno;
  ::closedir(listing);
  errno = error;
  return error == 0;
}

// Gives the entry open as `fd` (an O_PATH descriptor, never a link's
// target) and all below it. What is judged (its kind, its names) and what is
// changed is the entry the descriptor holds, and every entry below is opened
// from its open folder without following a link: an entry swapped for
// another (a link, a file of the system's) under its name while the walk
// runs is never the one changed. `path` is the entry's path, for `failed`;
// without `walk`, the entry alone is changed.
bool GiveOpen(int fd, const std::string& path, const VSystemUsers::Account& account, std::string& failed,
              bool walk = true) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failed = path;
    return false;
  }
  // Another name of the same file may be a file of the system's.
  if (S_ISREG(st.st_mode) && st.st_nlink > 1 && st.st_uid != account.uid) {
    failed = path;
    errno = EMLINK;
    return false;
  }
  if (::fchownat(fd, "", account.uid, account.gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    failed = path;
    return false;
  }
  if (!walk || !S_ISDIR(st.st_mode)) return true;
  std::vector<std::string> names;
  if (!NamesIn(fd, names)) {
    failed = path;
    return false;
  }
  for (const std::string& name : names) {
    const std::string below = path + "/" + name;
    const int child = ::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      failed = below;
      return false;
    }
    const bool ok = GiveOpen(child, below, account, failed);
    const int error = errno;
    ::close(child);
    errno = error;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool VSystemUsers::IsSuperUser() {
  return ::geteuid() == 0;
}

bool VSystemUsers::Find(const std::string& name, Account& account) {
  return !name.empty() && LookUp(name.c_str(), 0, account);
}

std::string VSystemUsers::NameOf(uid_t uid) {
  Account account;
  return LookUp(nullptr, uid, account) ? account.name : std::string();
}

bool VSystemUsers::OwnerOf(const std::string& path, uid_t& uid) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  uid = st.st_uid;
  return true;
}

bool VSystemUsers::StatusOf(const std::string& path, uid_t& uid, gid_t& gid, mode_t& mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  uid = st.st_uid;
  gid = st.st_gid;
  mode = st.st_mode;
  return true;
}

std::string VSystemUsers::OthersWhoMayChange(const std::string& path, bool stickyFolderIsRoots) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::string("права не прочитаны: ") + std::strerror(errno);
  const auto named = [](const std::string& name, unsigned id) { return name.empty() ? std::to_string(id) : name; };
  if (st.st_uid != 0) return "владелец " + named(NameOf(st.st_uid), st.st_uid);
  // A link's own mode means nothing: only its owner and its folder may
  // change it.
  if (S_ISLNK(st.st_mode)) return std::string();
  const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && stickyFolderIsRoots;
  if ((st.st_mode & S_IWOTH) != 0 && !sticky) return "запись разрешена всем";
  // Root's own group is root's.
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && !sticky) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    const bool known = getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
    return "запись разрешена группе " + (known ? std::string(entry.gr_name) : std::to_string(st.st_gid));
  }
  return std::string();
}

bool VSystemUsers::GiveOpenEntry(int fd, const Account& account) {
  std::string failed;
  return GiveOpen(fd, std::string(), account, failed, false);
}

bool VSystemUsers::GiveEntry(const std::string& path, const Account& account) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string failed;
  const bool ok = GiveOpen(fd, path, account, failed, false);
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

bool VSystemUsers::IsAccountName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '-'))) return false;
  }
  return true;
}

bool VSystemUsers::CreateSystemAccount(const std::string& name, const std::string& home, std::string& why) {
  if (!IsAccountName(name)) {
    why = "недопустимое имя пользователя \"" + name + "\"";
    return false;
  }
  const std::vector<std::string> args = {"/usr/sbin/useradd", "--system",     "--user-group",
                                         "--home-dir",        home,           "--no-create-home",
                                         "--shell",           "/usr/sbin/nologin", "--comment",
                                         "Dokara 3.0 server", "--",           name};
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (said.size() < 4096) said.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (pid < 0) {
    why = std::strerror(errno);
    return false;
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  why = "useradd завершился с кодом " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
        (said.empty() ? "" : ": " + said);
  return false;
}

bool VSystemUsers::FolderOwnerOf(const std::string& path, uid_t& uid) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  uid = st.st_uid;
  return true;
}

bool VSystemUsers::GiveTree(const std::string& path, const Account& account, std::string& why, bool onlyTheAccounts) {
  return GiveTreeAt(AT_FDCWD, path, path, account, why, onlyTheAccounts);
}

bool VSystemUsers::GiveTreeAt(int folder, const std::string& name, const std::string& path, const Account& account,
                              std::string& why, bool onlyTheAccounts) {
  std::string failed = path;
  errno = 0;
  // The top itself may be a link: it is changed, never followed; a folder
  // the account must own already is the one the path names, judged as
  // opened.
  const int top = ::openat(folder, name.c_str(), O_PATH | O_CLOEXEC | (onlyTheAccounts ? O_DIRECTORY : O_NOFOLLOW));
  bool ok = false;
  if (top >= 0) {
    struct stat st {};
    if (onlyTheAccounts && (::fstat(top, &st) != 0 || st.st_uid != account.uid)) {
      if (errno == 0) errno = EPERM;
    } else {
      ok = GiveOpen(top, path, account, failed);
    }
    const int error = errno;
    ::close(top);
    errno = error;
  }
  if (ok) return true;
  const int error = errno != 0 ? errno : EIO;
  why = failed + ": " + std::strerror(error);
  errno = error;
  return false;
}

namespace {

// Closes the descriptor it holds when it goes, keeping errno.
struct HeldFd {
  int fd = -1;
  explicit HeldFd(int f) : fd(f) {}
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  ~HeldFd() { Reset(-1); }
  void Reset(int f) {
    if (fd >= 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
    }
    fd = f;
  }
  int Release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// A link root made in a folder only root may change: what it names is
// root's choice, as a path root wrote would be.
bool RootsOwnLink(int folder, const char* name) {
  struct stat link {};
  struct stat holder {};
  if (::fstatat(folder, name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode) || link.st_uid != 0)
    return false;
  if (::fstat(folder, &holder) != 0 || holder.st_uid != 0) return false;
  return (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// OpenBeneath, and with `make` each missing folder on the way (the last
// part too) made, with mkdirat, in the folder opened before it.
int Beneath(int folder, const std::string& relative, std::string* stop, bool make) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= relative.size();) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(at, end - at);
    if (part == "..") {
      if (stop) *stop = part;
      errno = EXDEV;
      return -1;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  HeldFd at(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.fd < 0) return -1;
  std::string walked;
  for (size_t i = 0; i < parts.size(); ++i) {
    walked += (walked.empty() ? "" : "/") + parts[i];
    const bool last = i + 1 == parts.size();
    const char* name = parts[i].c_str();
    if (make && ::mkdirat(at.fd, name, 0777) != 0 && errno != EEXIST) {
      if (stop) *stop = walked;
      return -1;
    }
    int next = ::openat(at.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY));
    if (next < 0 && !last && (errno == ELOOP || errno == ENOTDIR) && RootsOwnLink(at.fd, name))
      next = ::openat(at.fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      // A link on the way reads as "not a folder" to O_NOFOLLOW|O_DIRECTORY.
      struct stat st {};
      if (errno == ENOTDIR && ::fstatat(at.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
      if (stop) *stop = walked;
      return -1;
    }
    at.Reset(next);
  }
  return at.Release();
}

// Beneath from the folder `top` names, for `path` below it or `top` itself;
// `stop` then names the part in full.
int BeneathPath(const std::string& top, const std::string& path, std::string* stop, bool make) {
  std::string relative;
  if (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && (top == "/" || path[top.size()] == '/')) {
    relative = path.substr(top == "/" ? 1 : top.size() + 1);
  } else if (path != top) {
    if (stop) *stop = path;
    errno = EXDEV;
    return -1;
  }
  HeldFd folder(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) {
    if (stop) *stop = top;
    return -1;
  }
  const int fd = Beneath(folder.fd, relative, stop, make);
  if (fd >= 0 || !stop || stop->empty() || top == "/") return fd;
  *stop = top + "/" + *stop;
  return fd;
}

}  // namespace

int VSystemUsers::OpenBeneath(int folder, const std::string& relative, std::string* stop) {
  return Beneath(folder, relative, stop, false);
}

int VSystemUsers::OpenBeneath(const std::string& top, const std::string& path, std::string* stop) {
  return BeneathPath(top, path, stop, false);
}

int VSystemUsers::MakeBeneath(const std::string& top, const std::string& path, std::string* stop) {
  return BeneathPath(top, path, stop, true);
}

bool VSystemUsers::SetOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return false;
  }
  if (::fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return false;
  // An O_PATH descriptor takes no fchmod; its /proc name reaches the very
  // entry it holds, whatever its path names now.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::chmod(self.c_str(), mode) == 0;
}

bool VSystemUsers::WalkBeneath(int folder, const std::string& top, const Visit& visit) {
  std::vector<std::string> names;
  if (!NamesIn(folder, names)) return false;
  for (const std::string& name : names) {
    HeldFd child(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (child.fd < 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return false;
    }
    struct stat st {};
    if (::fstat(child.fd, &st) != 0) return false;
    const std::string path = top + "/" + name;
    if (!visit(child.fd, path, st) || !S_ISDIR(st.st_mode)) continue;
    // Walked as the folder it was when opened: through its own descriptor,
    // never through its name.
    if (!WalkBeneath(child.fd, path, visit)) return false;
  }
  return true;
}

bool VSystemUsers::FindWriter(const std::vector<std::string>& paths, std::string& path, pid_t& pid) {
  std::map<std::pair<dev_t, ino_t>, std::string> files;
  for (const std::string& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.emplace(std::make_pair(st.st_dev, st.st_ino), p);
  }
  if (files.empty()) return false;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return false;
  const pid_t self = ::getpid();
  bool found = false;
  while (const struct dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number <= 0 || number == self) continue;
    const std::string proc = std::string("/proc/") + entry->d_name;
    // Descriptors: the file each reaches, and how it was opened.
    if (DIR* fds = ::opendir((proc + "/fd").c_str())) {
      while (const struct dirent* fd = ::readdir(fds)) {
        if (fd->d_name[0] == '.') continue;
        struct stat st {};
        if (::stat((proc + "/fd/" + fd->d_name).c_str(), &st) != 0) continue;
        const auto file = files.find({st.st_dev, st.st_ino});
        if (file == files.end()) continue;
        std::ifstream info(proc + "/fdinfo/" + fd->d_name);
        std::string key;
        std::string flags;
        while (info >> key && key != "flags:") info.ignore(4096, '\n');
        if (!(info >> flags)) continue;
        const unsigned long mode = std::strtoul(flags.c_str(), nullptr, 8);
        if ((mode & O_ACCMODE) != O_RDONLY) {
          path = file->second;
          pid = static_cast<pid_t>(number);
          found = true;
          break;
        }
      }
      ::closedir(fds);
    }
    if (found) break;
    // Mappings: a shared writable one writes the file with no descriptor left.
    std::ifstream maps(proc + "/maps");
    for (std::string line; !found && std::getline(maps, line);) {
      std::istringstream fields(line);
      std::string range, perms, offset, device;
      unsigned long inode = 0;
      if (!(fields >> range >> perms >> offset >> device >> inode) || inode == 0) continue;
      if (perms.size() < 4 || perms[1] != 'w' || perms[3] != 's') continue;
      // The mapped file as stat sees it (a stacked file system shows the
      // layer below in the line itself).
      struct stat mapped {};
      if (::stat((proc + "/map_files/" + range).c_str(), &mapped) == 0) {
        const auto file = files.find({mapped.st_dev, mapped.st_ino});
        if (file != files.end()) {
          path = file->second;
          pid = static_cast<pid_t>(number);
          found = true;
        }
        continue;
      }
      for (const auto& [id, name] : files) {
        const std::string dev = [&] {
          char text[32];
          std::snprintf(text, sizeof text, "%02x:%02x", major(id.first), minor(id.first));
          return std::string(text);
        }();
        if (id.second == inode && dev == device) {
          path = name;
          pid = static_cast<pid_t>(number);
          found = true;
          break;
        }
      }
    }
    if (found) break;
  }
  ::closedir(processes);
  return found;
}
