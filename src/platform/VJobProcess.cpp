#include "platform/VJobProcess.h"

#include "platform/VChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// What the watch is told of changes in the job's folder: files and folders
// made there, and writes.
constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE;

// A folder open at `fd` watched by `notify` (-1: none).
void WatchFolder(int notify, int fd) {
  if (notify >= 0) inotify_add_watch(notify, ("/proc/self/fd/" + std::to_string(fd)).c_str(), kChanges);
}

// Adds what the folder open at `fd` holds; closes `fd`. Each folder met is
// watched by `notify`.
bool AddFolder(int fd, int depth, uint64_t& bytes, uint32_t& entries, int notify) {
  WatchFolder(notify, fd);
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (ok) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (++entries > VJobProcess::kMaxEntries) {
      ok = false;
      break;
    }
    struct stat info {};
    if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = errno == ENOENT;  // gone meanwhile
      continue;
    }
    bytes += static_cast<uint64_t>(info.st_blocks) * 512;
    if (!S_ISDIR(info.st_mode)) continue;
    if (depth + 1 >= VJobProcess::kMaxDepth) {
      ok = false;
      break;
    }
    const int inner = openat(dirfd(folder), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ok = inner >= 0 && AddFolder(inner, depth + 1, bytes, entries, notify);
  }
  closedir(folder);
  return ok;
}

bool MeasureFolder(int folder, uint64_t& bytes, int notify) {
  bytes = 0;
  uint32_t entries = 0;
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 && AddFolder(fd, 0, bytes, entries, notify);
}

// Empties what `fd` has to read; true when there was anything.
bool Drain(int fd) {
  bool any = false;
  alignas(inotify_event) char buffer[4096];
  while (read(fd, buffer, sizeof buffer) > 0) any = true;
  return any;
}

}  // namespace

bool VJobProcess::FolderBytes(int folder, uint64_t& bytes) {
  return MeasureFolder(folder, bytes, -1);
}

bool VJobProcess::Run(const std::function<int()>& job, const Watch& watch, const std::function<void(pid_t)>& started,
                      Ending& ending, std::string& error) {
  ending = Ending();
  // Its end comes as a signal read from a descriptor, so the watch sleeps
  // until the job ends or changes its folder.
  sigset_t childEnded, before;
  sigemptyset(&childEnded);
  sigaddset(&childEnded, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childEnded, &before);
  const int ended = signalfd(-1, &childEnded, SFD_CLOEXEC | SFD_NONBLOCK);
  const pid_t pid = fork();
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int code = 3;
    try {
      code = job();
    } catch (...) {
    }
    _exit(code);
  }
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    if (ended >= 0) close(ended);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return false;
  }
  ending.pid = pid;
  if (started) started(pid);
  // The folder is looked at when it changes, and every kWatchPeriod once it
  // has (a file written through a mapping tells nothing as it grows).
  const int notify = watch.folder >= 0 ? inotify_init1(IN_CLOEXEC | IN_NONBLOCK) : -1;
  bool changed = notify < 0;
  bool look = watch.folder >= 0;
  uint64_t fileLimit = watch.fileBytes > 0 ? watch.fileBytes : UINT64_MAX;
  int status = 0;
  rusage usage{};
  bool reapedIt = false;
  for (;;) {
    const pid_t reaped = wait4(pid, &status, WNOHANG, &usage);
    if (reaped == pid) {
      reapedIt = true;
      break;
    }
    if (reaped < 0 && errno != EINTR) break;  // not ours any more: nothing to wait for
    uint64_t held = 0;
    if (look && (!MeasureFolder(watch.folder, held, notify) || held > watch.bytes)) {
      kill(pid, SIGKILL);
      ending.overBound = true;
      pid_t got = -1;
      while ((got = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
      }
      reapedIt = got == pid;
      break;
    }
    if (look && watch.bytes - held < fileLimit) {
      // Each file may grow by what the folder may still take, no more (in
      // whole pages: what a file holds is counted so).
      fileLimit = (watch.bytes - held) & ~uint64_t{4095};
      const rlimit lower{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
      prlimit(pid, RLIMIT_FSIZE, &lower, nullptr);
    }
    pollfd events[2] = {{ended, POLLIN, 0}, {notify, POLLIN, 0}};
    const int period = static_cast<int>(kWatchPeriod.count());
    if (poll(events, 2, ended < 0 || changed ? period : 1000) > 0 && (events[1].revents & POLLIN) != 0)
      changed = Drain(notify) || changed;
    if (ended >= 0 && (events[0].revents & POLLIN) != 0) Drain(ended);
    look = watch.folder >= 0 && changed;
  }
  if (notify >= 0) close(notify);
  if (ended >= 0) close(ended);
  // A SIGCHLD of this child still pending goes before the mask comes back.
  const timespec none{0, 0};
  while (sigtimedwait(&childEnded, nullptr, &none) > 0) {
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!reapedIt) {
    // Its end is unknown: never taken for a job that returned 0.
    error = "the job's end could not be read";
    return false;
  }
  const VChildProcess::Exit exit = VChildProcess::Exit::FromWait(status, usage);
  ending.exited = exit.exited;
  ending.code = exit.code;
  ending.signal = exit.signal;
  ending.peakResident = exit.peakResident;
  ending.cpu = exit.cpu;
  if (watch.folder >= 0) FolderBytes(watch.folder, ending.folderBytes);
  return true;
}
