#pragma once
// VJobProcess: one job of the extraction helper in a process of its own,
// forked by the helper (which reads no client's file itself) and ended with
// its job, so nothing a file makes of a reader (memory, a thread, a timer, a
// handler) reaches the next file: the next job is another process, forked
// from the helper as it was before any job.
//
// While the job runs the helper watches its folder (the only place it may
// write besides the descriptors it is given): as the files there fill the
// job's bound (their allocated bytes, every level), the job's file-size
// limit (RLIMIT_FSIZE, soft and hard, which it cannot raise again) comes
// down to what is left of it, so that no file, a new one or one it holds
// open, grows past what the folder may still take; once they hold more than
// the bound, or the folder holds more entries or levels than any job makes,
// or cannot be read to the end, the job is killed. The folder is looked at when the job
// starts, whenever it changes (inotify), and every kWatchPeriod once it has
// (a file written through a mapping tells nothing as it grows); a job that
// writes nothing there costs the helper no look until it ends, which wakes
// the helper at once.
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
    uint64_t bytes = 0;  // what its files may hold at most
    uint64_t fileBytes = 0;  // the job's file-size limit when it starts; 0: none
  };
  struct Ending {
    pid_t pid = -1;
    bool exited = false;  // it returned: `code`
    int code = 0;
    int signal = 0;  // else the signal that ended it
    std::chrono::milliseconds cpu{0};
    uint64_t peakResident = 0;
    uint64_t folderBytes = 0;  // what its folder held when it had ended
    bool overBound = false;    // the watch ended it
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

  static constexpr std::chrono::milliseconds kWatchPeriod{2};
  static constexpr uint32_t kMaxEntries = 4096;
  static constexpr int kMaxDepth = 16;
};
