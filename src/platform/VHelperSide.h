#pragma once
// VHelperSide: the helper program's side of its process boundary (the
// server's side is VChildProcess): its requests come on standard input and
// its replies go to standard output; it ends with the server; and a failure
// to get memory (the kernel's limit on its private memory, set by the
// server) ends it with an exit code of its own, whether the failure came
// back as a null pointer, an exception that a library swallowed or an abort
// on the way, so the server can tell memory from a crash.
//
// A build with a sanitizer cannot live under RLIMIT_DATA (the sanitizer's
// own bookkeeping fails first and hangs or crashes it), so there the server
// sets no such limit and the helper watches its resident memory itself
// (WatchResidentMemory): the same bound, checked every few milliseconds.
//
// Process-wide; called by the helper's main thread, except where said.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class VHelperSide {
 public:
  // Blocking reads of standard input and writes to standard output (or the
  // channel UseChannel named); false when the server has gone (end of
  // input, a broken pipe).
  static bool Read(void* data, size_t size);
  static bool Write(const void* data, size_t size);
  // Reads and writes go to `fd` from now on (-1: standard input and output
  // again).
  static void UseChannel(int fd);
  // The descriptors the server passed along with what Read has read so far
  // (close-on-exec), in their order; the caller owns them from now on.
  static std::vector<int> TakeDescriptors();

  // The confinement of a helper that has loaded what it needs (plug-ins,
  // the engine): from then on it reads and writes only the descriptors it
  // is given, its work folder and what libraries need read-only.
  struct Confinement {
    std::string account;                     // run by root: become this account ("nobody" when it is missing)
    std::string workFolder;                  // read, written, made and removed in
    std::string jobsFolder;                  // where the server makes its jobs' folders ("": none)
    std::vector<std::string> readOnly;       // folders read besides the system's libraries and data
    std::vector<std::string> hidden;         // folders that must stay out of reach (the server's)
    uint64_t fileBytes = 0;                  // the largest file it may write; 0: no bound
    uint64_t cpuSeconds = 0;                 // its own CPU limit; 0: none
    // It starts one process per job (which confines itself further,
    // ConfineJob) and reads no file itself: it keeps fork, and no thread of
    // its own is started.
    bool startsJobs = false;
    // Loads what the helper runs of others' code (plug-ins, the engine):
    // called once the process is the account, holds no capability, has
    // no_new_privs, Landlock and the helper's filter, before the reader's
    // layer. False with `error`: the helper must not work.
    std::function<bool(std::string& error)> load;
    // Starts the helper's own threads: they must begin confined (the kernel
    // confines the calling thread and what it starts, not threads already
    // running), and before no new one may.
    std::function<void()> startThreads;
  };
  // In order: SIGXFSZ ignored (a file past the bound is an
  // error, not the end), root's account given up (groups, group, user; every
  // capability with it), no_new_privs, the file-size limit, its own CPU
  // limit, Landlock (the file system beyond the folders above refused, no
  // TCP, no signals or abstract sockets outside itself), the helper's
  // seccomp layer (VSyscallFilter: no socket, namespace, exec, ...), what it
  // loads (`load`); then,
  // unless it starts jobs, the job's layer too (no process), its threads and
  // RLIMIT_NPROC 0. Called with one thread running: a thread that already
  // ran stays outside Landlock (said in `partial`). False with `error` when
  // a step that every kernel offers failed (the helper must not work then);
  // `partial` names what the kernel lacks ("" when nothing).
  static bool Confine(const Confinement& confinement, std::string& partial, std::string& error);
  // The process of one job, forked by a helper that starts jobs: its own CPU
  // limit, its stack's limit kept (at most 64 MiB) and not to be raised,
  // Landlock inside the helper's (the system read-only, the plug-ins and the
  // engine it may load, and its own folder, where it may read, write and
  // make files and folders but remove, rename or link nothing), the job's seccomp layer (no process, signals
  // and limits only on itself), its threads, then RLIMIT_NPROC 0.
  struct JobConfinement {
    int folder = -1;          // the job's folder (an O_PATH descriptor); -1: none
    std::vector<int> loadable;  // files it may read and load (plug-ins, the engine), by descriptor
    uint64_t cpuSeconds = 0;  // 0: none
    std::function<void()> startThreads;
  };
  static bool ConfineJob(const JobConfinement& job, std::string& error);
  // The Landlock ABI version of the running kernel; 0 when it has none.
  static int LandlockAbi();

  // The helper is killed when the server ends, even inside a long call.
  static void DieWithParent();
  // The service's unit hands the server CAP_NET_BIND_SERVICE as an ambient
  // capability, which a spawned program keeps; the helper reads clients'
  // files and loads plug-ins, so it gives up the ambient set and, run by any
  // user but root, every capability it holds. False when one stays.
  static bool DropCapabilities();
  // Sets this process's RLIMIT_DATA (soft and hard) to `bytes`; false when
  // it could not.
  static bool LimitOwnDataBytes(uint64_t bytes);
  // From now on a crash (SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP)
  // while `*allocationFailed` is set ends the process with `exitCode`
  // (the crash of a library that could not get memory); any other crash
  // ends it by its signal as before.
  static void ExitOnCrashAfterFailedAllocation(const volatile sig_atomic_t* allocationFailed, int exitCode);
  // Sanitizer builds: a thread that ends the process with `exitCode` once
  // its resident memory passes `limitBytes` above what it is now.
  static void WatchResidentMemory(uint64_t limitBytes, int exitCode);

  // True in a build with AddressSanitizer or ThreadSanitizer.
  static constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      true;
#else
      false;
#endif
};
