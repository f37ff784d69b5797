#pragma once
// VJobProcess: one job of the extraction helper in a process of its own,
// forked by the helper (which reads no client's file itself) and ended with
// its job, so nothing a file makes of a reader (memory, a thread, a timer, a
// handler) reaches the next file: the next job is another process, forked
// from the helper as it was before any job.
//
// What a job writes is counted as it writes: before it does anything else
// the job's process installs VSyscallFilter's count layer, whose listener
// the helper takes from it (pidfd_getfd; the job is its child), and from
// then on every call that may add to a disk (the bytes of a write, an entry
// made) waits until the helper has added it to the job's count. A call that
// would take the count past Watch::written is refused and the job killed:
// what the job wrote, in every file and descriptor together, stays within
// the bound, however many threads write at once. The count is in blocks
// (VSyscallFilter::CountedBytes: what a write may take of a disk, a hole
// filled or a block begun), so that what the job's files take on disk stays
// within it too.
//
// The helper's own processor time for a job (answering its calls, looking
// at its folder) counts against the job's processor limit
// (Watch::cpuSeconds) with the job's own: once the two together reach it
// the job is killed, and its Ending says so and shows them together.
//
// A helper may instead install the count layer in itself, once
// (CountInThisProcess): every job it forks from then on inherits the layer,
// and the one listener it holds answers each job's calls in turn, with no
// layer installed or listener handed over per job. Its own calls are
// counted too, and only it answers them: from then on it must make no call
// the layer counts (it writes to sockets only, with send), or it would wait
// for itself. Jobs run one after another, each reaped before the next
// starts, so every call the listener brings during Run is that job's.
//
// A process whose listener the helper could not take is killed before any
// of its job runs. Where the kernel gives none (no SECCOMP_RET_USER_NOTIF,
// or a ptrace policy that keeps the helper from its child's descriptors;
// ProbeCounting finds out at the helper's start) the helper watches the
// folders of its jobs instead, from then on: as the files there
// fill the bound (their allocated bytes, every level), the job's file-size
// limit (RLIMIT_FSIZE, which it cannot raise again) comes down to what is
// left of it; once they hold more than the bound, or more entries or levels
// than any job makes, or cannot be read to the end, the job is killed. The
// folder is looked at when the job starts, whenever it changes (inotify),
// and every kWatchPeriod once it has. That bound is not strict: a job that
// writes faster than the helper looks passes it by what it wrote meanwhile.
//
// Called by the helper's one thread; Run blocks until the job has ended and
// is reaped.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class VJobProcess {
 public:
  struct Watch {
    int folder = -1;     // the job's folder; -1: none watched
    uint64_t bytes = 0;  // what its files may hold at most (the watch)
    uint64_t fileBytes = 0;  // the job's file-size limit when it starts; 0: none
    uint64_t written = 0;    // what its counted calls may add up to; 0: no bound (and not counted unless
                             // the helper counts in itself)
    uint64_t cpuSeconds = 0;  // its processor limit, shared with the helper's work for it; 0: none
  };
  struct Ending {
    pid_t pid = -1;
    bool exited = false;  // it returned: `code`
    int code = 0;
    int signal = 0;  // else the signal that ended it
    std::chrono::milliseconds cpu{0};        // its own processor time and the helper's for it
    std::chrono::milliseconds helperCpu{0};  // of which the helper's
    uint64_t peakResident = 0;
    uint64_t folderBytes = 0;  // what its folder held when it had ended
    bool overBound = false;    // the count or the watch ended it
    bool overTime = false;     // its time and the helper's for it reached cpuSeconds
    bool counted = false;      // its writes were counted
    uint64_t written = 0;      // what they added up to
  };
  // Forks; the child runs `job` and ends with what it returns (_exit: none
  // of the helper's own endings run there). `started` runs in the helper
  // with the child's id before the watch begins. False with `error` when no
  // process could be made, or its end could not be read.
  static bool Run(const std::function<int()>& job, const Watch& watch, const std::function<void(pid_t)>& started,
                  Ending& ending, std::string& error);

  // The allocated bytes of the files below `folder`, every level, links not
  // followed; false when it holds more than kMaxEntries entries or
  // kMaxDepth levels, or a part of it cannot be read.
  static bool FolderBytes(int folder, uint64_t& bytes);

  // The block a job's writes are counted in: VSyscallFilter::kBlockBytes,
  // or a page where pages are larger (tmpfs takes no less).
  static uint64_t CountBlock();

  // Installs the count layer in this process itself, with its listener
  // kept here for every job forked after it (see above). False with
  // `error` when the kernel refused it: each job then installs its own.
  // Called with one thread running, after the last call of its own that
  // the layer would count.
  static bool CountInThisProcess(std::string& error);

  // Runs a job that does nothing, counted: false when the kernel gave no
  // listener (the jobs after it are watched, not counted) or no process
  // was made.
  static bool ProbeCounting();

  static constexpr std::chrono::milliseconds kWatchPeriod{2};
  static constexpr uint32_t kMaxEntries = 4096;
  static constexpr int kMaxDepth = 16;
};
