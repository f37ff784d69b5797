#pragma once
// VSyscallFilter: the seccomp filters of the extraction helper, an
// allow-list: the calls the readers, filters, plug-ins and the recognition
// engine need (files under Landlock's rules, memory, threads, time, signals
// to itself) pass, every other call is refused, an unknown one with ENOSYS
// (so a library that probes a newer call falls back to an older one), the
// dangerous ones with EPERM. Layers, stacked (the kernel applies each, the
// stricter answer wins):
//
// - the helper's (InstallHelperLayer), on the helper and everything it
//   starts: no socket of any family, no connect, bind, listen or accept, no
//   send to an address, no namespaces (unshare, setns, clone's namespace
//   flags), no mount, io_uring, bpf, perf_event_open, userfaultfd, keyctl,
//   ptrace, process_vm_*, memfd_create, execve or execveat, no signal that
//   stops a process. What no reader needs and the helper does without too
//   is refused here, once, rather than in each job: no unnamed files
//   (O_TMPFILE, by its own bit: an opendir passes, which would hold disk
//   space out of sight), no change to any file but its bytes (times, owner,
//   mode, extended attributes: Landlock has no right for them), no memory
//   that grows down (MAP_GROWSDOWN, a mapping made larger with mremap: the
//   kernel counts a stack outside RLIMIT_DATA) and no shared anonymous
//   memory. The helper may still fork (it starts one process per job),
//   confine what it forks, and take and answer the listener of a job's
//   count (pidfd_open, pidfd_getfd, the two notification ioctls; every
//   other ioctl answers ENOTTY).
// - a job's (InstallJobLayer), on the process of one job: what depends on
//   the job's process id, or what the helper needs and its jobs must not
//   have: no process at all (clone without CLONE_THREAD refused, clone3
//   ENOSYS so the C library falls back to clone), signals and rlimits only
//   on itself, no O_PATH descriptor (it reaches files Landlock refuses), no
//   watch of folders (inotify: another job's files would show there), no
//   further seccomp or Landlock of its own, no pidfd_open or pidfd_getfd,
//   no ioctl at all.
// - the count of a job's writes (InstallWriteCountLayer), installed in the
//   job's process before anything else, whose listener its helper holds.
//
// Foreign architectures are killed, x32 calls refused. The first two
// install with TSYNC: every thread of the process gets them. Called with
// no_new_privs set.
#include <linux/seccomp.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

class VSyscallFilter {
 public:
  // False with `error` when the kernel refused it (errno kept: EINVAL or
  // ENOSYS from a kernel without seccomp).
  static bool InstallHelperLayer(std::string& error);
  // `self`: the job's process id (its signals and limits reach it alone).
  static bool InstallJobLayer(pid_t self, std::string& error);

  // The count of a job's writes, on the calling thread alone (no TSYNC):
  // write, pwrite64, sendfile, copy_file_range and splice, and every call
  // that makes an entry (open or openat with O_CREAT, creat, mkdir, link,
  // symlink and their *at forms) wait for the holder of the returned
  // listener (SECCOMP_RET_USER_NOTIF) to count them (CountedBytes) and let
  // them go on or refuse them; writev and its kin are refused (ENOSYS: the
  // lengths they carry lie in memory another thread could change after
  // they were counted), and so is a descriptor opened for both reading and
  // writing (EACCES: a shared mapping of it would write unseen). -1 with
  // `error` when the kernel refused it.
  static int InstallWriteCountLayer(std::string& error);
  // What a counted call may add to the disk at most, in whole blocks of
  // `block` bytes (a file system allocates no less): a write of n bytes
  // touches at most n / block rounded up and one more, wherever it lands,
  // and each may be new (a hole filled); an entry counts one block; a call
  // counts one block at least (a write of nothing too: each costs the
  // helper its answer).
  static uint64_t CountedBytes(const seccomp_data& call, uint64_t block);
  // The block of the count: the file systems' (ext4, XFS, Btrfs) and a
  // page of tmpfs where pages are no larger.
  static constexpr uint64_t kBlockBytes = 4096;
};
