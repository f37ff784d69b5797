#include "platform/VSystemUsers.h"

#include <fcntl.h>
#include <ftw.h>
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

// nftw hands its callback no context: the walk's target and first failure.
thread_local uid_t t_uid;
thread_local gid_t t_gid;
thread_local std::string* t_failed;

int GiveOne(const char* path, const struct stat*, int, struct FTW*) {
  if (::lchown(path, t_uid, t_gid) == 0) return 0;
  *t_failed = path;
  return 1;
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
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // Another name of the same file may be a file of the system's.
  if (S_ISREG(st.st_mode) && st.st_nlink > 1 && st.st_uid != account.uid) {
    errno = EMLINK;
    return false;
  }
  return ::lchown(path.c_str(), account.uid, account.gid) == 0;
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

bool VSystemUsers::GiveTree(const std::string& path, const Account& account, std::string& why) {
  std::string failed;
  t_uid = account.uid;
  t_gid = account.gid;
  t_failed = &failed;
  errno = 0;
  const int rc = ::nftw(path.c_str(), GiveOne, 64, FTW_PHYS);
  const int error = errno;
  t_failed = nullptr;
  if (rc == 0) return true;
  why = (failed.empty() ? path : failed) + ": " + std::strerror(error != 0 ? error : EIO);
  errno = error != 0 ? error : EIO;
  return false;
}
