#include "platform/VSystemUsers.h"

#include <fcntl.h>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
  const int sub = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sub < 0) {
    failed = path;
    return false;
  }
  DIR* listing = ::fdopendir(sub);
  if (listing == nullptr) {
    ::close(sub);
    failed = path;
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  bool ok = errno == 0;
  if (!ok) failed = path;
  for (size_t i = 0; ok && i < names.size(); ++i) {
    const std::string below = path + "/" + names[i];
    const int child = ::openat(::dirfd(listing), names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      failed = below;
      ok = false;
      break;
    }
    ok = GiveOpen(child, below, account, failed);
    const int error = errno;
    ::close(child);
    errno = error;
  }
  const int error = errno;
  ::closedir(listing);
  errno = error;
  return ok;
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
  std::string failed = path;
  errno = 0;
  // The top itself may be a link: it is changed, never followed; a folder
  // the account must own already is the one the path names, judged as
  // opened.
  const int top = ::open(path.c_str(), O_PATH | O_CLOEXEC | (onlyTheAccounts ? O_DIRECTORY : O_NOFOLLOW));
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
