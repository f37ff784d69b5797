#pragma once
// VSyscallFilter: the seccomp filters of the extraction helper, an
// allow-list: the calls the readers, filters, plug-ins and the recognition
// engine need (files under Landlock's rules, memory, threads, time, signals
// to itself) pass, every other call is refused, an unknown one with ENOSYS
// (so a library that probes a newer call falls back to an older one), the
// dangerous ones with EPERM. Two layers, stacked (the kernel applies both,
// the stricter answer wins):
//
// - the helper's (InstallHelperLayer), on the helper and everything it
//   starts: no socket of any family, no connect, bind, listen or accept, no
//   send to an address, no namespaces (unshare, setns, clone's namespace
//   flags), no mount, io_uring, bpf, perf_event_open, userfaultfd, keyctl,
//   ptrace, process_vm_*, memfd_create, execve or execveat, no signal that
//   stops a process. The helper may still fork (it
//   starts one process per job) and confine what it forks.
// - a job's (InstallJobLayer), on the process of one job: besides, no
//   process at all (clone without CLONE_THREAD refused, clone3 ENOSYS so
//   the C library falls back to clone), signals and rlimits only on itself,
//   no unnamed files (O_TMPFILE, which would hold disk space out of sight),
//   no watch of folders (inotify: another job's files would show there),
//   no further seccomp or Landlock of its own, no chmod or chown.
//
// Foreign architectures are killed, x32 calls refused. Both install with
// TSYNC: every thread of the process gets them. Process-wide; called with
// no_new_privs set.
#include <string>
#include <sys/types.h>

class VSyscallFilter {
 public:
  // False with `error` when the kernel refused it (errno kept: EINVAL or
  // ENOSYS from a kernel without seccomp).
  static bool InstallHelperLayer(std::string& error);
  // `self`: the job's process id (its signals and limits reach it alone).
  static bool InstallJobLayer(pid_t self, std::string& error);
};
