#include "platform/VJobProcess.h"

#include "platform/VChildProcess.h"
#include "platform/VSyscallFilter.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

bool g_counting = true;

// The listener of the count layer installed in this process itself
// (CountInThisProcess), which every job forked from it inherits; -1: each
// job installs its own.
int g_sharedListener = -1;

// How long the helper waits for a job's process to hand over its
// listener: far longer than the few calls it takes.
constexpr int kHandOverMs = 30000;

// What the watch is told of changes in the job's folder: files and folders
// made there, and writes.
constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE;

// A folder open at `fd` watched by `notify` (-1: none): named from inside
// it, as a helper in a root of its own has no /proc/self.
void WatchFolder(int notify, int fd) {
  if (notify < 0) return;
  const int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (here >= 0 && fchdir(fd) == 0) {
    inotify_add_watch(notify, ".", kChanges);
    fchdir(here);
  }
  if (here >= 0) close(here);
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

void CloseBoth(int (&pipe)[2]) {
  for (int& fd : pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

enum class Read { Got, End, Failed };

// Reads `size` bytes: Got; End at the end before any; Failed after an
// error, a part only, or `ms` without any.
Read ReadWithin(int fd, void* data, size_t size, int ms) {
  size_t got = 0;
  while (got < size) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, ms) <= 0) return Read::Failed;
    const ssize_t read = ::read(fd, static_cast<char*>(data) + got, size - got);
    if (read < 0 && errno == EINTR) continue;
    if (read == 0 && got == 0) return Read::End;
    if (read <= 0) return Read::Failed;
    got += static_cast<size_t>(read);
  }
  return Read::Got;
}

// The job's side of the hand-over, before anything of the job runs: the
// count layer installed, its listener at a number told beforehand, kept
// until the helper says it has its own. False: not counted (the process
// ends).
bool InstallCount(int up, int down) {
  // The helper (an account without capabilities) may take a descriptor of
  // a process that can be dumped only.
  const int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  if (dumpable != 1 && prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) return false;
  const int slot = fcntl(up, F_DUPFD_CLOEXEC, 0);
  const int32_t told = slot;
  // Said before the layer counts this write.
  if (slot < 0 || write(up, &told, sizeof told) != static_cast<ssize_t>(sizeof told)) return false;
  std::string error;
  const int listener = VSyscallFilter::InstallWriteCountLayer(error);
  if (listener < 0) {
    const int32_t failed = -1;
    (void)!write(up, &failed, sizeof failed);
    return false;
  }
  if (dup3(listener, slot, O_CLOEXEC) != slot) return false;
  close(listener);
  close(up);  // the helper's cue: the listener is in place
  char taken = 0;
  const bool ok = ReadWithin(down, &taken, 1, kHandOverMs) == Read::Got && taken == 'y';
  close(slot);
  close(down);
  // No longer dumpable unless it was (a process of root's made
  // non-dumpable, or of no one's, becomes so again).
  if (dumpable != 1) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return ok;
}

// How the hand-over went.
enum class HandOver {
  Taken,    // the helper holds the listener
  Refused,  // the kernel gave none
  Lost,     // the process went, or said nothing in time (stopped, say)
};

// The helper's side: `listener` taken, or why not.
HandOver TakeListener(pid_t pid, int up, int down, int& listener) {
  listener = -1;
  HandOver how = HandOver::Lost;
  int32_t slot = -1;
  if (ReadWithin(up, &slot, sizeof slot, kHandOverMs) == Read::Got && slot >= 0) {
    // Its end of the pipe closes once the listener is in place; a second
    // number says the layer was refused. Only that end (no time out, which
    // a stopped process would give) says the listener is there to take.
    int32_t failed = 0;
    const Read second = ReadWithin(up, &failed, sizeof failed, kHandOverMs);
    if (second == Read::Got) {
      how = HandOver::Refused;
    } else if (second == Read::End) {
      const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (process >= 0) listener = static_cast<int>(syscall(SYS_pidfd_getfd, process, slot, 0));
      how = listener >= 0 ? HandOver::Taken : errno == ESRCH ? HandOver::Lost : HandOver::Refused;
      if (process >= 0) close(process);
    }
  }
  // A process that went meanwhile has no reader left: that is no reason for
  // the helper to end (SIGPIPE, held and dropped).
  sigset_t brokenPipe, before;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigprocmask(SIG_BLOCK, &brokenPipe, &before);
  const char taken = listener >= 0 ? 'y' : 'n';
  (void)!write(down, &taken, 1);
  const timespec none{0, 0};
  while (sigtimedwait(&brokenPipe, nullptr, &none) > 0) {
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return how;
}

// One counted call of the job: let go on, or refused when it would take
// the count (in blocks of `block` bytes) past `bound`. False: refused.
bool AnswerCounted(int listener, uint64_t bound, uint64_t block, uint64_t& written, bool& gone) {
  seccomp_notif call;
  std::memset(&call, 0, sizeof call);
  if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
    // ENOENT: the caller went (a signal) before it was read.
    gone = errno != EINTR && errno != ENOENT;
    return true;
  }
  seccomp_notif_resp answer;
  std::memset(&answer, 0, sizeof answer);
  answer.id = call.id;
  const uint64_t bytes = VSyscallFilter::CountedBytes(call.data, block);
  const bool within = bytes <= bound - written;
  if (within) {
    written += bytes;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  } else {
    answer.error = -EFBIG;
  }
  ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);  // ENOENT: the caller went meanwhile
  return within;
}

// The processor time of the calling thread: the helper's own, which its
// work for a job (answering its counted calls, looking at its folder)
// costs.
std::chrono::nanoseconds ThreadCpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The helper's work for a job counts against the job's processor limit,
// with the job's own time: once the two together reach the limit the job
// is ended, so that a job cannot make its helper spend for it what its
// limit would not let it spend itself (a flood of calls the helper must
// answer one by one).
class SharedCpu {
 public:
  SharedCpu(pid_t job, uint64_t limitSeconds)
      : m_job(job), m_limit(std::chrono::seconds(limitSeconds)), m_start(ThreadCpu()) {}
  // The helper's time for the job so far.
  std::chrono::nanoseconds Helper() const { return ThreadCpu() - m_start; }
  // Whether the job's time and the helper's for it have reached the limit.
  // The job's own is read anew each kLook of the helper's (it is only
  // ever more than read), the helper's at every call.
  bool Spent() {
    if (m_limit.count() == 0) return false;
    const std::chrono::nanoseconds helper = Helper();
    if (helper >= m_nextLook) {
      std::chrono::milliseconds own{0};
      if (VChildProcess::ReadCpuTimeOf(m_job, own)) m_jobCpu = own;
      m_nextLook = helper + kLook;
    }
    return helper + m_jobCpu >= m_limit;
  }

 private:
  static constexpr std::chrono::milliseconds kLook{100};
  pid_t m_job;
  std::chrono::nanoseconds m_limit;
  std::chrono::nanoseconds m_start;
  std::chrono::nanoseconds m_jobCpu{0};
  std::chrono::nanoseconds m_nextLook{0};
};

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

uint64_t VJobProcess::CountBlock() {
  return std::max<uint64_t>(VSyscallFilter::kBlockBytes, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
}

bool VJobProcess::ProbeCounting() {
  Watch watch;
  watch.written = 1;
  Ending ending;
  std::string error;
  return Run([] { return 0; }, watch, {}, ending, error) && ending.counted;
}

bool VJobProcess::CountInThisProcess(std::string& error) {
  if (g_sharedListener >= 0) return true;
  const int listener = VSyscallFilter::InstallWriteCountLayer(error);
  if (listener < 0) return false;
  // Above the numbers a job's own descriptors take.
  const int kept = fcntl(listener, F_DUPFD_CLOEXEC, 100);
  if (kept >= 0) {
    close(listener);
    g_sharedListener = kept;
  } else {
    g_sharedListener = listener;
  }
  return true;
}

bool VJobProcess::Run(const std::function<int()>& job, const Watch& watch, const std::function<void(pid_t)>& started,
                      Ending& ending, std::string& error) {
  ending = Ending();
  int up[2] = {-1, -1};    // the job's process to the helper: its listener's number, then its cue
  int down[2] = {-1, -1};  // the helper to it: the listener taken
  // A job forked under the helper's own count layer calls it whatever its
  // bound: with none, each call is let go on, counted.
  const bool shared = g_sharedListener >= 0;
  const bool count =
      !shared && watch.written > 0 && g_counting && pipe2(up, O_CLOEXEC) == 0 && pipe2(down, O_CLOEXEC) == 0;
  if (!count) {
    CloseBoth(up);
    CloseBoth(down);
  }
  // Its end comes as a signal read from a descriptor, so the helper sleeps
  // until the job ends, calls for a count or changes its folder.
  sigset_t childEnded, before;
  sigemptyset(&childEnded);
  sigaddset(&childEnded, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childEnded, &before);
  const int ended = signalfd(-1, &childEnded, SFD_CLOEXEC | SFD_NONBLOCK);
  const pid_t pid = fork();
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // The job's calls are answered by its helper alone.
    if (g_sharedListener >= 0) close(g_sharedListener);
    int code = 3;
    if (count) {
      close(up[0]);
      close(down[1]);
      if (!InstallCount(up[1], down[0])) _exit(code);
    }
    try {
      code = job();
    } catch (...) {
    }
    _exit(code);
  }
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    if (ended >= 0) close(ended);
    CloseBoth(up);
    CloseBoth(down);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return false;
  }
  SharedCpu cpu(pid, watch.cpuSeconds);
  // Told before the hand-over: a process stopped in the middle of it is
  // seen as this job's.
  ending.pid = pid;
  if (started) started(pid);
  int listener = -1;
  if (count) {
    close(up[1]);
    close(down[0]);
    const HandOver how = TakeListener(pid, up[0], down[1], listener);
    close(up[0]);
    close(down[1]);
    // A process without its count goes before any of its job has run (its
    // counted calls would wait for nobody); where the kernel gives no
    // listener, the folders of the jobs after it are watched instead.
    if (how == HandOver::Refused) g_counting = false;
    if (how != HandOver::Taken) kill(pid, SIGKILL);
  }
  if (shared) listener = g_sharedListener;
  ending.counted = listener >= 0;
  // Without a count the folder is looked at when it changes, and every
  // kWatchPeriod once it has (a file written through a mapping tells
  // nothing as it grows).
  const bool watching = listener < 0 && watch.folder >= 0;
  const int notify = watching ? inotify_init1(IN_CLOEXEC | IN_NONBLOCK) : -1;
  bool changed = notify < 0;
  bool look = watching;
  uint64_t fileLimit = watch.fileBytes > 0 ? watch.fileBytes : UINT64_MAX;
  int status = 0;
  rusage usage{};
  bool reapedIt = false;
  const uint64_t block = CountBlock();
  const auto killAndReap = [&](bool& why) {
    kill(pid, SIGKILL);
    why = true;
    pid_t got = -1;
    while ((got = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    reapedIt = got == pid;
  };
  for (;;) {
    const pid_t reaped = wait4(pid, &status, WNOHANG, &usage);
    if (reaped == pid) {
      reapedIt = true;
      break;
    }
    if (reaped < 0 && errno != EINTR) break;  // not ours any more: nothing to wait for
    uint64_t held = 0;
    if (look && (!MeasureFolder(watch.folder, held, notify) || held > watch.bytes)) {
      killAndReap(ending.overBound);
      break;
    }
    if (look && watch.bytes - held < fileLimit) {
      // Each file may grow by what the folder may still take, no more (in
      // whole pages: what a file holds is counted so).
      fileLimit = (watch.bytes - held) & ~uint64_t{4095};
      const rlimit lower{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
      prlimit(pid, RLIMIT_FSIZE, &lower, nullptr);
    }
    pollfd events[3] = {{ended, POLLIN, 0}, {notify, POLLIN, 0}, {listener, POLLIN, 0}};
    const int period = static_cast<int>(kWatchPeriod.count());
    const int timeout = ended < 0 || (watching && changed) ? period : 1000;
    if (poll(events, 3, timeout) > 0 && (events[1].revents & POLLIN) != 0) changed = Drain(notify) || changed;
    if (ended >= 0 && (events[0].revents & POLLIN) != 0) Drain(ended);
    if (listener >= 0 && (events[2].revents & POLLIN) != 0) {
      bool gone = false;
      const uint64_t bound = watch.written > 0 ? watch.written : UINT64_MAX;
      if (!AnswerCounted(listener, bound, block, ending.written, gone)) {
        killAndReap(ending.overBound);
        break;
      }
      if (gone) {
        if (!shared) close(listener);
        listener = -1;
      }
    } else if (listener >= 0 && (events[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // Nothing of the job calls any more: its end comes as a signal.
      if (!shared) close(listener);
      listener = -1;
    }
    look = watching && changed;
    if (cpu.Spent()) {
      killAndReap(ending.overTime);
      break;
    }
  }
  ending.helperCpu = std::chrono::duration_cast<std::chrono::milliseconds>(cpu.Helper());
  if (listener >= 0 && !shared) close(listener);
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
  // The helper's work for the job is the job's; a job ended for the two
  // together shows the limit reached.
  ending.cpu = exit.cpu + ending.helperCpu;
  if (ending.overTime)
    ending.cpu = std::max<std::chrono::milliseconds>(ending.cpu, std::chrono::seconds(watch.cpuSeconds));
  if (watch.folder >= 0) FolderBytes(watch.folder, ending.folderBytes);
  return true;
}
