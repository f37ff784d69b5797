#pragma once
// VJobSandbox: what a job of the extraction helper sees of the machine.
// Landlock keeps a job from opening what lies outside its folder, but not
// from naming it: stat gives any file's size and time, /proc lists every
// process with its command line, /proc/net every connection. So before it
// confines itself (VHelperSide::Confine) a helper that starts jobs makes
// namespaces of its own (user, mount, network, IPC, UTS; where the kernel
// lets its account) and a root of its own: a small read-only tmpfs holding
// the system's libraries and data read-only, the few devices readers open,
// and the folders jobs work in, read-write, at their own absolute paths.
// Its jobs start in a PID namespace of their own whose first process is a
// small keeper forked here (it mounts its /proc, holds the namespace open
// and ends when the helper has ended, which ends every job left there), so
// a job is an ordinary process there: a signal or an abort ends it as it
// would anywhere. That /proc shows a process only to what may trace it, so
// a job sees itself alone; the network namespace has no connection but its
// own loopback.
//
// The helper itself is outside its jobs' PID namespace, so /proc/self does
// not name it any more: what it reads of itself it opened before
// (VProcessMemory::KeepOwnStatm), and a job's folder it reaches through
// its descriptor.
//
// Where the kernel refuses a user namespace (or any later step) the helper
// goes on as before: Enter says so in `partial`, and the jobs see the
// host's processes, connections and file attributes.
//
// Process-wide; called by the helper's one thread before its first job,
// and by a job's process on its way in.
#include <sys/types.h>

#include <string>

class VJobSandbox {
 public:
  // A folder jobs reach by `path` (absolute), open at `fd` (an O_PATH
  // descriptor the helper keeps): bound read-write at the same path inside.
  static void Share(const std::string& path, int fd);

  // A file the helper loads once confined (a plug-in, the engine), found at
  // `path` and open at `fd` (read-only, regular): bound read-only inside the
  // root at a name of its own below kFiles, which Inside gives for
  // "/proc/self/fd/<fd>". Called while the process may still read it: run
  // by root, the file's mount is cloned here (the account may not walk to
  // it later); otherwise it is found again by `path` and must be `fd`'s.
  static void ShareFile(const std::string& path, int fd);
  static constexpr const char* kFiles = "/run/dkextract";

  // Makes the namespaces and the root and turns into it; single-threaded,
  // before Landlock and seccomp. Where the kernel refused (tried first in
  // a child, so the helper stays as it was) what stays visible is added to
  // `partial`. False with `error` only when a step the trial passed failed
  // in the helper itself: it must not work then.
  static bool Enter(std::string& partial, std::string& error);
  static bool Entered();

  // A folder or file named as "/proc/self/fd/N" of a shared descriptor: its
  // path inside the root (the helper has no /proc/self there); else `path`,
  // and `path` itself while the helper has no root of its own.
  static std::string Inside(const std::string& path);

  // The helper's process id as its job's getppid() gives it: 0 inside the
  // jobs' namespace (the helper is outside it).
  static pid_t HelperSeenFromJob(pid_t helper);

  // In a job's process: its folder reached by `path` inside the root and
  // put at `fd`'s number, when it is the folder at `fd`. A descriptor from
  // outside the root leads outside it with "..". True (nothing done) when
  // the helper has no root of its own.
  static bool ReachFolder(const std::string& path, int fd);

  // What Enter adds to the partial confinement when the kernel refused.
  static constexpr const char* kShared =
      "jobs share the host's namespaces (no user namespace): the host's processes, connections and the "
      "names, sizes and times of its files stay visible to them";
};
