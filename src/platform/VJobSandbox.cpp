#include "platform/VJobSandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/VProcessMemory.h"

namespace {

struct Shared {
  std::string path;  // absolute, lexically normal
  int fd = -1;
};
std::vector<Shared> g_shared;

// A file shared read-only (ShareFile). Root's helper clones its mount twice
// while it may (one clone for the trial child, which uses it up, one for
// the helper); a helper that could not finds it again by its path.
struct SharedFile {
  std::string path;
  int fd = -1;
  int trialTree = -1;
  int tree = -1;
};
std::vector<SharedFile> g_files;
bool g_entered = false;       // the helper's root is its own
bool g_pidNamespace = false;  // its jobs start in a PID namespace of their own
std::string g_unshareable;    // a folder no path inside could name

// Where the root's tmpfs is mounted before the helper turns into it: a
// folder of its own, in the innermost shared folder it may make one in.
constexpr const char* kMountPoint = "jobs-root";

// What the system gives readers, as the helper's Landlock rules name it
// (/proc comes fresh; of /sys only what the C library and the engine's
// thread pool read of the processors).
const char* const kSystem[] = {"/usr",
                               "/lib",
                               "/lib64",
                               "/lib32",
                               "/bin",
                               "/sbin",
                               "/etc/ld.so.cache",
                               "/etc/localtime",
                               "/etc/fonts",
                               "/sys/devices/system/cpu"};
const char* const kDevices[] = {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/random"};

bool WriteWhole(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// The account's own ids, the same inside as outside (files keep their
// owner); no other id is mapped.
bool MapOwnIds(uid_t uid, gid_t gid) {
  // A process that gave up root is not dumpable, and its /proc files are
  // root's then: its own map is written while it is.
  const int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  if (dumpable != 1 && prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) return false;
  const bool mapped = WriteWhole("/proc/self/setgroups", "deny") &&
                      WriteWhole("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
                      WriteWhole("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
  if (dumpable != 1) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return mapped;
}

// Each folder of `relative` (below the current one) made, the last too.
bool MakeFolders(const std::string& relative) {
  for (size_t at = relative.find('/');; at = relative.find('/', at + 1)) {
    const std::string part = relative.substr(0, at);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) return true;
  }
}

bool MakeParents(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos || MakeFolders(relative.substr(0, slash));
}

// The bind at `relative` made read-only, keeping the flags a mount made
// outside this user namespace may not lose.
bool ReadOnly(const std::string& relative) {
  struct statvfs info {};
  if (statvfs(relative.c_str(), &info) != 0) return false;
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
  if (info.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (info.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (info.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (info.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (info.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (info.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return mount(nullptr, relative.c_str(), nullptr, flags, nullptr) == 0;
}

// `path` of the system at the same place in the root (the current folder):
// a link as a link, a folder or file bound (read-only unless `writable`).
// One the system lacks is left out.
bool Bring(const char* path, bool writable) {
  struct stat info {};
  if (lstat(path, &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  const std::string inside = path + 1;
  if (!MakeParents(inside)) return false;
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    return symlink(target, inside.c_str()) == 0;
  }
  if (S_ISDIR(info.st_mode)) {
    if (mkdir(inside.c_str(), 0755) != 0) return false;
  } else {
    const int fd = open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
  }
  if (mount(path, inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
  return writable || ReadOnly(inside);
}

// The name of the `index`th shared file inside the root.
std::string FileInside(size_t index) {
  return std::string(VJobSandbox::kFiles) + "/" + std::to_string(index + 1);
}

void CloseTree(int& tree) {
  if (tree >= 0) close(tree);
  tree = -1;
}

bool SameFile(int a, int b) {
  struct stat first {
  }, second{};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// `file` bound at `relative` (below the current folder, an empty file):
// its cloned mount moved there, or the file found again by its path in
// this namespace (a descriptor of the outer one names a mount no bind here
// may use) when it is still the file opened.
bool PlaceFile(SharedFile& file, bool trial, const std::string& relative) {
  int& tree = trial ? file.trialTree : file.tree;
  if (tree >= 0) {
    const bool moved = move_mount(tree, "", AT_FDCWD, relative.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0;
    CloseTree(tree);
    return moved;
  }
  const int here = open(file.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (here < 0) return false;
  const bool bound = SameFile(here, file.fd) &&
                     mount(("/proc/self/fd/" + std::to_string(here)).c_str(), relative.c_str(), nullptr, MS_BIND,
                           nullptr) == 0;
  close(here);
  return bound;
}

// Whether `inner` is `outer` or lies below it.
bool Within(const std::string& inner, const std::string& outer) {
  return inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '/' || outer == "/");
}

bool DropCapabilities() {
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  return syscall(SYS_capset, &header, none) == 0;
}

// The first process of the jobs' PID namespace: mounts its /proc at
// "proc" below the current folder (showing each process only to what may
// trace it: a job sees itself alone), says how that went on `told`, and
// then holds the namespace until the helper, open at `helper` (a pidfd),
// has ended; its own end ends every job left in the namespace. The
// helper's end is watched, not signalled: a parent-death signal from a
// helper under Landlock would not reach a process outside its domain.
[[noreturn]] void Keep(int told, int helper) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_NAME, "dkjob-keeper", 0, 0, 0);  // no job of the helper's
  const char mounted =
      mount("proc", "proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=ptraceable,subset=pid") == 0 ? 'y' : 'n';
  (void)!write(told, &mounted, 1);
  if (helper > 0) syscall(SYS_close_range, 0u, static_cast<unsigned>(helper - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(helper + 1), ~0u, 0u);
  DropCapabilities();
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  pollfd ended{helper, POLLIN, 0};
  while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  _exit(0);
}

// Every step; false with `why` at the first the kernel refused. Run once
// in a child that then ends (so a refusal leaves the helper as it was) and,
// when that went, in the helper. `keeper` is the keeper's id; `changed`
// whether the process is any different (the first step may be refused to
// the helper alone: one that runs a second thread makes no namespace).
bool Build(bool trial, pid_t& keeper, bool& changed, std::string& why) {
  keeper = -1;
  changed = false;
  const auto failed = [&](const char* step) {
    why = std::string(step) + ": " + std::strerror(errno);
    return false;
  };
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER) != 0) return failed("user namespace");
  changed = true;
  if (!MapOwnIds(uid, gid)) return failed("id map");
  // A descriptor names a mount of the namespace it was opened in, which no
  // mount of the new one may use; the current folder comes along into it
  // (and the folders the account may not walk to from "/" stay unwalked).
  // Outer folders first: one inside another is reached from it.
  std::vector<Shared> shared = g_shared;
  std::sort(shared.begin(), shared.end(),
            [](const Shared& a, const Shared& b) { return a.path.size() < b.path.size(); });
  if (fchdir(shared.front().fd) != 0) return failed("folder");
  if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS) != 0) return failed("namespaces");
  sethostname("job", 3);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts");
  std::vector<int> here;  // each shared folder in the new namespace
  for (const Shared& folder : shared) {
    const std::string& outer = shared.front().path;
    const int fd = here.empty()                 ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                   : Within(folder.path, outer) ? openat(here.front(), ("." + folder.path.substr(outer.size())).c_str(),
                                                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                                : open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat there {
    }, given{};
    if (fd < 0 || fstat(fd, &there) != 0 || fstat(folder.fd, &given) != 0 || there.st_dev != given.st_dev ||
        there.st_ino != given.st_ino)
      return failed(folder.path.c_str());
    here.push_back(fd);
  }
  // The root's own mount point, in the innermost folder the account may
  // make it in (its work folder).
  std::string point;
  for (size_t i = here.size(); i-- > 0 && point.empty();)
    if (mkdirat(here[i], kMountPoint, 0700) == 0 || errno == EEXIST)
      point = "/proc/self/fd/" + std::to_string(here[i]) + "/" + kMountPoint;
  if (point.empty()) return failed("mount point");
  if (mount("tmpfs", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1m,nr_inodes=4096") != 0)
    return failed("root");
  const int root = open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0 || fchdir(root) != 0) return failed("root");
  close(root);
  for (const char* path : kSystem)
    if (!Bring(path, false)) return failed(path);
  for (const char* path : kDevices)
    if (!Bring(path, true)) return failed(path);
  const char* const links[][2] = {{"dev/fd", "/proc/self/fd"},
                                  {"dev/stdin", "/proc/self/fd/0"},
                                  {"dev/stdout", "/proc/self/fd/1"},
                                  {"dev/stderr", "/proc/self/fd/2"}};
  for (const auto& link : links)
    if (symlink(link[1], link[0]) != 0) return failed("/dev links");
  std::vector<std::string> bound;
  for (size_t i = 0; i < shared.size(); ++i) {
    bool inside = false;
    for (const std::string& outer : bound) inside = inside || Within(shared[i].path, outer);
    if (inside) continue;
    const std::string relative = shared[i].path.substr(1);
    if (!MakeFolders(relative)) return failed(shared[i].path.c_str());
    const std::string source = "/proc/self/fd/" + std::to_string(here[i]);
    if (mount(source.c_str(), relative.c_str(), nullptr, MS_BIND, nullptr) != 0) return failed(shared[i].path.c_str());
    bound.push_back(shared[i].path);
  }
  for (int fd : here) close(fd);
  // The files the helper loads, read-only at names of their own.
  for (size_t i = 0; i < g_files.size(); ++i) {
    const std::string relative = FileInside(i).substr(1);
    if (!MakeParents(relative)) return failed(g_files[i].path.c_str());
    const int made = open(relative.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (made < 0) return failed(g_files[i].path.c_str());
    close(made);
    if (!PlaceFile(g_files[i], trial, relative) || !ReadOnly(relative)) return failed(g_files[i].path.c_str());
  }
  if (mkdir("proc", 0555) != 0) return failed("/proc");
  if (mount(nullptr, ".", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    return failed("read-only root");
  // From here on the helper's children start in the jobs' namespace.
  if (unshare(CLONE_NEWPID) != 0) return failed("PID namespace");
  g_pidNamespace = true;
  int told[2];
  if (pipe2(told, O_CLOEXEC) != 0) return failed("pipe");
  const int helper = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (helper < 0) return failed("pidfd");
  keeper = fork();
  if (keeper == 0) Keep(told[1], helper);
  close(helper);
  close(told[1]);
  char mounted = 'n';
  const bool heard = keeper > 0 && read(told[0], &mounted, 1) == 1;
  close(told[0]);
  if (keeper < 0) return failed("keeper");
  if (!heard || mounted != 'y') {
    errno = EPERM;
    return failed("/proc");
  }
  if (syscall(SYS_pivot_root, ".", ".") != 0) return failed("pivot_root");
  if (umount2(".", MNT_DETACH) != 0) return failed("old root");
  if (chdir("/") != 0) return failed("chdir");
  // What it could do in its namespaces it does no more (nor its jobs).
  if (!DropCapabilities()) return failed("capabilities");
  return true;
}

std::string Normal(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  for (const auto& part : std::filesystem::path(normal))
    if (part == "..") return {};
  return normal;
}

}  // namespace

void VJobSandbox::Share(const std::string& path, int fd) {
  const std::string normal = Normal(path);
  if (!normal.empty() && normal != "/" && fd >= 0) {
    g_shared.push_back({normal, fd});
  } else {
    g_unshareable = path;
  }
}

void VJobSandbox::ShareFile(const std::string& path, int fd) {
  if (fd < 0) return;
  SharedFile file{path, fd, -1, -1};
  // Refused to any but root (the mount belongs to the host's namespace).
  file.trialTree = open_tree(fd, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH);
  if (file.trialTree >= 0) file.tree = open_tree(fd, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH);
  if (file.tree < 0) CloseTree(file.trialTree);
  g_files.push_back(std::move(file));
}

bool VJobSandbox::Enter(std::string& partial, std::string& error) {
  const auto refused = [&](const std::string& why) {
    for (SharedFile& file : g_files) {
      CloseTree(file.trialTree);
      CloseTree(file.tree);
    }
    partial += std::string(partial.empty() ? "" : "; ") + kShared + " (" + why + ")";
    return true;
  };
  if (g_shared.empty()) return refused("no folder to work in");
  // Its jobs would not find it inside.
  if (!g_unshareable.empty()) return refused("no absolute path: " + g_unshareable);
  // The whole of it tried in a child first: a kernel that refuses a step
  // leaves the helper as it was.
  int said[2];
  if (pipe2(said, O_CLOEXEC) != 0) return refused(std::strerror(errno));
  const pid_t trial = fork();
  if (trial == 0) {
    close(said[0]);
    pid_t keeper = -1;
    bool changed = false;
    std::string why;
    const bool built = Build(true, keeper, changed, why);
    (void)!write(said[1], why.data(), why.size());
    if (keeper > 0) {
      kill(keeper, SIGKILL);
      waitpid(keeper, nullptr, 0);
    }
    _exit(built ? 0 : 1);
  }
  close(said[1]);
  std::string why;
  char buffer[256];
  for (ssize_t got; trial > 0 && (got = read(said[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) why.append(buffer, static_cast<size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  close(said[0]);
  for (SharedFile& file : g_files) CloseTree(file.trialTree);  // the trial's, used up
  if (trial < 0) return refused(std::string("fork: ") + std::strerror(errno));
  int status = 0;
  while (waitpid(trial, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return refused(why.empty() ? "the trial failed" : why);
  // Read by its own descriptor from now on: /proc/self names no process
  // of the helper's inside.
  VProcessMemory::KeepOwnStatm();
  pid_t keeper = -1;
  bool changed = false;
  g_entered = Build(false, keeper, changed, why);
  for (SharedFile& file : g_files) CloseTree(file.tree);
  if (!g_entered && !changed) return refused(why);
  // What the trial did the helper could not: it is half in, and no place
  // to work from.
  if (!g_entered) error = "own root: " + why;
  return g_entered;
}

bool VJobSandbox::Entered() {
  return g_entered;
}

std::string VJobSandbox::Inside(const std::string& path) {
  if (!g_entered) return path;
  for (const Shared& shared : g_shared)
    if (path == "/proc/self/fd/" + std::to_string(shared.fd)) return shared.path;
  for (size_t i = 0; i < g_files.size(); ++i)
    if (path == "/proc/self/fd/" + std::to_string(g_files[i].fd)) return FileInside(i);
  return path;
}

pid_t VJobSandbox::HelperSeenFromJob(pid_t helper) {
  return g_pidNamespace ? 0 : helper;
}

bool VJobSandbox::ReachFolder(const std::string& path, int fd) {
  if (!g_entered) return true;
  const std::string normal = Normal(path);
  if (normal.empty()) return false;
  const int inside = open(normal.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inside < 0) return false;
  struct stat there {
  }, given{};
  const bool same = fstat(inside, &there) == 0 && fstat(fd, &given) == 0 && there.st_dev == given.st_dev &&
                    there.st_ino == given.st_ino;
  const bool put = same && dup3(inside, fd, O_CLOEXEC) == fd;
  close(inside);
  return put;
}
