#pragma once
// VChildProcess: a helper program of the server's own, started with
// posix_spawn (never a fork of the threaded server) and spoken to through a
// pipe to its standard input and one from its standard output. It inherits
// no other descriptor (its standard error is /dev/null): not the database,
// the log, a client's socket or the index. It runs in a process group of its
// own with every signal at its default and none blocked, so the console's
// Ctrl+C does not reach it and Kill ends it with anything it may have
// started.
//
// Limits are set on the running child (prlimit) before it is given any work:
// CPU seconds, the bytes of its private writable memory (RLIMIT_DATA, which
// counts heap and anonymous mappings on current kernels) and no core files;
// it is made the first choice of the kernel's out-of-memory killer. What it
// spends is read from /proc while it runs and from wait4 once it has ended.
//
// Reads and writes wait at most until a deadline and never raise SIGPIPE; a
// read keeps its progress, so a caller can look at something else between
// slices of a long wait and go on where it stopped.
//
// The object owns the child: the destructor kills a child still running and
// reaps it, so no zombie is left. One thread at a time.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VChildProcess {
 public:
  using Clock = std::chrono::steady_clock;
  // A deadline; TimePoint::max() is none.
  using TimePoint = Clock::time_point;
  static constexpr TimePoint kNoDeadline = TimePoint::max();

  VChildProcess() = default;
  ~VChildProcess();
  VChildProcess(const VChildProcess&) = delete;
  VChildProcess& operator=(const VChildProcess&) = delete;

  // Starts `program` with `arguments` (argv[1]...), the server's environment
  // and `environment` ("NAME=value", replacing a variable of that name).
  // False with `error` when it cannot be started (a missing program too).
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, std::string& error);
  bool IsStarted() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }

  // Limits of the running child; false when the system refused.
  // CPU: SIGXCPU after `seconds`, SIGKILL a second later.
  bool LimitCpuSeconds(uint64_t seconds);
  bool LimitDataBytes(uint64_t bytes);
  bool ForbidCoreFiles();
  bool PreferForOutOfMemoryKiller();

  // What the running child uses now (bytes; false once it is gone).
  struct Memory {
    uint64_t data = 0;  // private writable memory and stack, about what RLIMIT_DATA counts
    uint64_t resident = 0;
  };
  bool ReadMemory(Memory& memory) const;
  // The processor time it has used so far (user and system).
  bool ReadCpuTime(std::chrono::milliseconds& used) const;
  // The same of any process this one may look at; false once it is gone.
  static bool ReadCpuTimeOf(pid_t pid, std::chrono::milliseconds& used);
  // Whether the process is stopped (by SIGSTOP or the like, or a tracer):
  // it runs no further until someone outside lets it.
  static bool IsStopped(pid_t pid);

  enum class Io { Done, Timeout, Closed, Failed };
  // Writes all `size` bytes to its input by the deadline.
  Io Write(const void* data, size_t size, TimePoint deadline);
  // The same, with `descriptors` passed along with the first bytes
  // (SCM_RIGHTS): the child gets its own copies of them, the caller keeps
  // and closes its own.
  Io WriteWithDescriptors(const void* data, size_t size, const std::vector<int>& descriptors, TimePoint deadline);
  // Reads from its output until `got` reaches `size` or the deadline passes;
  // `got` carries the progress across calls.
  Io Read(void* data, size_t size, size_t& got, TimePoint deadline);
  // Its input ends: a helper that reads requests until then leaves.
  void CloseInput();
  // Read, Write and WriteWithDescriptors on another socket of the same
  // kind (non-blocking), such as a channel the child passed on.
  static Io ReadFrom(int fd, void* data, size_t size, size_t& got, TimePoint deadline);
  static Io WriteTo(int fd, const void* data, size_t size, const std::vector<int>& descriptors, TimePoint deadline);

  // SIGKILL to its process group.
  void Kill();
  // How it ended.
  struct Exit {
    bool exited = false;  // it returned or called exit: `code`
    int code = 0;
    int signal = 0;             // else the signal that ended it
    uint64_t peakResident = 0;  // bytes, from wait4
    std::chrono::milliseconds cpu{0};
    // From what wait4 gave of a process that ended.
    static Exit FromWait(int status, const struct rusage& usage);
  };
  // Waits for it to end until the deadline; true once it is reaped (again
  // true, with the same Exit, when it was before).
  bool Wait(Exit& exit, TimePoint deadline);
  // Kill and Wait: it is gone afterwards.
  Exit KillAndReap();

  // "SIGSEGV" and the like, for a log line.
  static std::string SignalName(int signal);

 private:
  void CloseDescriptors();

  pid_t m_pid = -1;
  int m_input = -1;   // our end of its standard input
  int m_output = -1;  // our end of its standard output
  bool m_reaped = false;
  Exit m_exit;
};
