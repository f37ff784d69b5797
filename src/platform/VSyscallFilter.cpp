#include "platform/VSyscallFilter.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr uint32_t Refuse(int error) {
  return SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA);
}

// Every flag of clone (and unshare) that makes a namespace.
constexpr uint32_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                     CLONE_NEWPID | CLONE_NEWNET;
// O_TMPFILE's own bit: the C library's O_TMPFILE (and its __O_TMPFILE)
// carry O_DIRECTORY too, which every opendir sets.
constexpr uint32_t kTmpFileBit = 020000000;
#ifndef __NR_fchmodat2
#define __NR_fchmodat2 452
#endif

// Offsets in struct seccomp_data; an argument's low word comes first
// (little-endian targets), and an int argument is its low word alone.
constexpr uint32_t kNr = offsetof(seccomp_data, nr);
constexpr uint32_t kArch = offsetof(seccomp_data, arch);
constexpr uint32_t ArgLow(int n) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * n);
}
constexpr uint32_t ArgHigh(int n) {
  return ArgLow(n) + 4;
}

sock_filter Load(uint32_t offset) {
  return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
}
sock_filter Return(uint32_t action) {
  return BPF_STMT(BPF_RET | BPF_K, action);
}
sock_filter JumpIfEqual(uint32_t value, uint8_t whenTrue, uint8_t whenFalse) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, whenTrue, whenFalse);
}
sock_filter JumpIfAnyBit(uint32_t bits, uint8_t whenTrue, uint8_t whenFalse) {
  return BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, whenTrue, whenFalse);
}
sock_filter JumpIfAboveX(uint8_t whenTrue, uint8_t whenFalse) {
  return BPF_JUMP(BPF_JMP | BPF_JGT | BPF_X, 0, whenTrue, whenFalse);
}
sock_filter JumpIfEqualX(uint8_t whenTrue, uint8_t whenFalse) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, whenTrue, whenFalse);
}
sock_filter CopyToX() {
  return BPF_STMT(BPF_MISC | BPF_TAX, 0);
}

// A filter program: the architecture checked, then one block per call
// (entered when the call's number matches, ending in a return on every
// path), then the default answer.
class Program {
 public:
  Program() {
    m_code = {Load(kArch), JumpIfEqual(kAuditArch, 1, 0), Return(SECCOMP_RET_KILL_PROCESS), Load(kNr)};
#if defined(__x86_64__)
    // The x32 calls carry their own numbers: none of them is needed.
    m_code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
    m_code.push_back(Return(Refuse(EPERM)));
#endif
  }
  void On(long number, const std::vector<sock_filter>& block) {
    m_handled.push_back(number);
    m_code.push_back(JumpIfEqual(static_cast<uint32_t>(number), 0, static_cast<uint8_t>(block.size())));
    m_code.insert(m_code.end(), block.begin(), block.end());
  }
  void Answer(long number, uint32_t action) { On(number, {Return(action)}); }
  void Answer(std::initializer_list<long> numbers, uint32_t action) {
    for (long number : numbers) Answer(number, action);
  }
  // Allowed unless its signal argument (argument `n`) stops a process.
  void NoStopSignal(long number, int n) {
    On(number, {Load(ArgLow(n)), JumpIfEqual(SIGSTOP, 4, 0), JumpIfEqual(SIGTSTP, 3, 0), JumpIfEqual(SIGTTIN, 2, 0),
                JumpIfEqual(SIGTTOU, 1, 0), Return(kAllow), Return(Refuse(EPERM))});
  }
  // Allowed when argument `n` (an int) is one of `values`.
  void OnlyWith(long number, int n, std::initializer_list<uint32_t> values, int error) {
    std::vector<sock_filter> block{Load(ArgLow(n))};
    const size_t count = values.size();
    size_t i = 0;
    for (uint32_t value : values) block.push_back(JumpIfEqual(value, static_cast<uint8_t>(count - i++), 0));
    block.push_back(Return(Refuse(error)));
    block.push_back(Return(kAllow));
    On(number, block);
  }
  // Opens (openat, and open where there is one) refused with `error` when
  // their flags carry any of `bits`, else allowed.
  void RefuseOpeningWith(uint32_t bits, int error) {
    const auto block = [&](int flags) {
      return std::vector<sock_filter>{Load(ArgLow(flags)), JumpIfAnyBit(bits, 0, 1), Return(Refuse(error)),
                                      Return(kAllow)};
    };
    On(__NR_openat, block(2));
#if defined(__x86_64__)
    On(__NR_open, block(1));
#endif
  }
  // Refused when argument `n` (an int) is one of `values`, else allowed.
  void NotWith(long number, int n, std::initializer_list<uint32_t> values, int error) {
    std::vector<sock_filter> block{Load(ArgLow(n))};
    const size_t count = values.size();
    size_t i = 0;
    for (uint32_t value : values) block.push_back(JumpIfEqual(value, static_cast<uint8_t>(count - i++), 0));
    block.push_back(Return(kAllow));
    block.push_back(Return(Refuse(error)));
    On(number, block);
  }
  bool Install(uint32_t fallback, std::string& error) { return InstallWith(fallback, SECCOMP_FILTER_FLAG_TSYNC, error) >= 0; }
  // The kernel's answer to seccomp(2) with `flags`: 0, or a listener's
  // descriptor (SECCOMP_FILTER_FLAG_NEW_LISTENER); -1 with `error`.
  int InstallWith(uint32_t fallback, unsigned flags, std::string& error) {
    m_code.push_back(Return(fallback));
    sock_fprog program{};
    program.len = static_cast<unsigned short>(m_code.size());
    program.filter = m_code.data();
    const long installed = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
    // With TSYNC a positive answer is the id of a thread the layer could not
    // reach: nothing was installed.
    if (installed == 0 || (installed > 0 && (flags & SECCOMP_FILTER_FLAG_TSYNC) == 0)) return static_cast<int>(installed);
    if (installed > 0) errno = EBUSY;
    const int why = errno;
    error = std::string("seccomp: ") + std::strerror(why);
    errno = why;
    return -1;
  }

 // Whether a block for `number` is there already (the first one answers).
  bool Handles(long number) const {
    for (long handled : m_handled)
      if (handled == number) return true;
    return false;
  }

 private:
  std::vector<sock_filter> m_code;
  std::vector<long> m_handled;
};

// What the readers, filters, plug-ins, the engine and the C and C++
// libraries call: files (under Landlock's rules), memory, threads, time,
// signals, its own channel.
const long kAllowed[] = {
    // Files and folders.
    __NR_read, __NR_write, __NR_readv, __NR_writev, __NR_pread64, __NR_pwrite64, __NR_preadv, __NR_pwritev,
    __NR_preadv2, __NR_pwritev2, __NR_lseek, __NR_openat, __NR_close, __NR_close_range, __NR_fstat, __NR_newfstatat,
    __NR_statx, __NR_fstatfs, __NR_statfs, __NR_faccessat, __NR_faccessat2, __NR_getdents64, __NR_readlinkat,
    __NR_getcwd, __NR_chdir, __NR_fchdir, __NR_mkdirat, __NR_unlinkat, __NR_renameat, __NR_renameat2, __NR_linkat,
    __NR_symlinkat, __NR_ftruncate, __NR_truncate, __NR_fsync, __NR_fdatasync, __NR_fadvise64, __NR_readahead,
    __NR_flock, __NR_fcntl, __NR_dup, __NR_dup3, __NR_pipe2, __NR_sendfile, __NR_copy_file_range,
    __NR_splice, __NR_umask,
#if defined(__x86_64__)
    __NR_open, __NR_creat, __NR_stat, __NR_lstat, __NR_access, __NR_getdents, __NR_readlink, __NR_mkdir, __NR_rmdir,
    __NR_unlink, __NR_rename, __NR_link, __NR_symlink, __NR_dup2, __NR_pipe, __NR_poll, __NR_select,
    __NR_epoll_create, __NR_epoll_wait, __NR_alarm, __NR_pause, __NR_time, __NR_getpgrp, __NR_arch_prctl,
    __NR_eventfd, __NR_signalfd, __NR_setrlimit, __NR_getrlimit,
#endif
    // Waiting and events (the process's own).
    __NR_ppoll, __NR_pselect6, __NR_epoll_create1, __NR_epoll_ctl, __NR_epoll_pwait, __NR_eventfd2,
    __NR_signalfd4, __NR_timerfd_create, __NR_timerfd_settime, __NR_timerfd_gettime,
    // The helper's watch of its jobs' folders (refused to the jobs).
    __NR_inotify_init1, __NR_inotify_add_watch, __NR_inotify_rm_watch,
    // Memory.
    __NR_brk, __NR_mmap, __NR_munmap, __NR_mprotect, __NR_mremap, __NR_madvise, __NR_msync, __NR_mincore,
    // Threads and their synchronisation.
    __NR_futex, __NR_set_robust_list, __NR_get_robust_list, __NR_set_tid_address, __NR_rseq, __NR_sched_yield,
    __NR_sched_getaffinity, __NR_sched_getparam, __NR_sched_getscheduler, __NR_sched_get_priority_max,
    __NR_sched_get_priority_min, __NR_getpriority, __NR_membarrier,
    // Time and timers (the process's own).
    __NR_nanosleep, __NR_clock_nanosleep, __NR_clock_gettime, __NR_clock_getres, __NR_gettimeofday,
    __NR_setitimer, __NR_getitimer, __NR_timer_create, __NR_timer_settime, __NR_timer_gettime,
    __NR_timer_getoverrun, __NR_timer_delete,
    // Signals (to itself: the senders are the filters' own blocks).
    __NR_rt_sigaction, __NR_rt_sigprocmask, __NR_rt_sigreturn, __NR_rt_sigpending, __NR_rt_sigtimedwait,
    __NR_rt_sigsuspend, __NR_sigaltstack, __NR_restart_syscall,
    // Who and what it is.
    __NR_getpid, __NR_getppid, __NR_gettid, __NR_getuid, __NR_geteuid, __NR_getgid, __NR_getegid, __NR_getgroups,
    __NR_getresuid, __NR_getresgid, __NR_getpgid, __NR_getsid, __NR_capget, __NR_getrusage, __NR_times,
    __NR_sysinfo, __NR_uname, __NR_getrandom,
    // Its channel (connected: nothing else is reachable), its children.
    __NR_recvfrom, __NR_recvmsg, __NR_shutdown, __NR_wait4, __NR_waitid,
    // The confinement of the processes it starts (only ever narrower).
    __NR_seccomp, __NR_landlock_create_ruleset, __NR_landlock_add_rule, __NR_landlock_restrict_self,
    // Leaving.
    __NR_exit, __NR_exit_group,
};

// Refused with EPERM, named for the reader of a refusal (anything not
// allowed is refused all the same).
const long kForbidden[] = {
    __NR_socket, __NR_socketpair, __NR_connect, __NR_bind, __NR_listen, __NR_accept, __NR_accept4, __NR_sendmsg,
    __NR_sendmmsg, __NR_execve, __NR_execveat, __NR_ptrace, __NR_process_vm_readv, __NR_process_vm_writev,
    __NR_unshare, __NR_setns, __NR_mount, __NR_umount2, __NR_pivot_root, __NR_chroot, __NR_io_uring_setup,
    __NR_io_uring_enter, __NR_io_uring_register, __NR_bpf, __NR_perf_event_open, __NR_userfaultfd, __NR_keyctl,
    __NR_add_key, __NR_request_key, __NR_memfd_create, __NR_open_by_handle_at, __NR_name_to_handle_at,
    __NR_process_madvise, __NR_fsopen, __NR_fsmount, __NR_move_mount, __NR_open_tree,
#if defined(__x86_64__)
    __NR_fork, __NR_vfork,
#endif
};

// What no reader needs and the helper does without too, in the helper's
// layer (installed once, where every job inherits it, rather than in each
// job's): a change to a file but its bytes, memory no limit counts, files
// without a name.
void AddReaderRules(Program& program) {
  // Memory its limit counts: no shared anonymous memory (counted by no
  // limit of the process) and nothing that grows down (the kernel counts
  // it as a stack, outside RLIMIT_DATA): neither a mapping made so nor a
  // mapping made larger (mremap), which could take the process's stack
  // past its own limit; a mapping moved or made smaller stays allowed.
  program.On(__NR_mmap, {Load(ArgLow(3)), JumpIfAnyBit(MAP_GROWSDOWN, 2, 0), JumpIfAnyBit(MAP_ANONYMOUS, 0, 2),
                         JumpIfAnyBit(MAP_SHARED, 0, 1), Return(Refuse(EPERM)), Return(kAllow)});
  program.On(__NR_mremap,
             {Load(ArgHigh(1)), CopyToX(), Load(ArgHigh(2)), JumpIfAboveX(6, 0), JumpIfEqualX(0, 4), Load(ArgLow(1)),
              CopyToX(), Load(ArgLow(2)), JumpIfAboveX(1, 0), Return(kAllow), Return(Refuse(ENOMEM))});
  // Every file it makes has a name in its folder, where its size is
  // counted (no O_TMPFILE, tested by its own bit: folders open).
  program.RefuseOpeningWith(kTmpFileBit, EPERM);
  // It changes nothing of a file but its bytes: no time, owner, mode or
  // extended attribute, by name or through a descriptor (Landlock has no
  // right for them, and the server compares a stored file's times before
  // it keeps its text).
  program.Answer({__NR_utimensat, __NR_fchmod, __NR_fchmodat, __NR_fchmodat2, __NR_fchown, __NR_fchownat, __NR_setxattr,
                  __NR_lsetxattr, __NR_fsetxattr, __NR_removexattr, __NR_lremovexattr, __NR_fremovexattr},
                 Refuse(EPERM));
#if defined(__x86_64__)
  program.Answer({__NR_chmod, __NR_chown, __NR_lchown, __NR_utime, __NR_utimes, __NR_futimesat}, Refuse(EPERM));
#endif
}

}  // namespace

bool VSyscallFilter::InstallHelperLayer(std::string& error) {
  Program program;
  for (long number : kForbidden) program.Answer(number, Refuse(EPERM));
  // A process, never a namespace.
  program.On(__NR_clone, {Load(ArgLow(0)), JumpIfAnyBit(kNamespaceFlags, 0, 1), Return(Refuse(EPERM)),
                          Return(kAllow)});
  // Its flags lie in memory the filter cannot read: the C library falls
  // back to clone.
  program.Answer(__NR_clone3, Refuse(ENOSYS));
  // Sending on its connected channel only, never to an address.
  program.On(__NR_sendto, {Load(ArgLow(4)), JumpIfEqual(0, 0, 3), Load(ArgHigh(4)), JumpIfEqual(0, 0, 1),
                           Return(kAllow), Return(Refuse(EPERM))});
  // No signal that stops a process: a stopped helper or job is taken for
  // one stopped from outside, which says nothing of its file.
  program.NoStopSignal(__NR_kill, 1);
  program.NoStopSignal(__NR_tkill, 1);
  program.NoStopSignal(__NR_tgkill, 2);
  program.NoStopSignal(__NR_rt_sigqueueinfo, 1);
  program.NoStopSignal(__NR_rt_tgsigqueueinfo, 2);
  // Limits: its own, and those of the jobs it starts (lowered as their
  // folders fill); a job's layer narrows this to itself.
  program.Answer(__NR_prlimit64, kAllow);
  program.OnlyWith(__NR_prctl, 0,
                   {PR_SET_NAME, PR_GET_NAME, PR_GET_DUMPABLE, PR_SET_DUMPABLE, PR_SET_PDEATHSIG, PR_GET_PDEATHSIG,
                    PR_SET_NO_NEW_PRIVS, PR_GET_NO_NEW_PRIVS, PR_GET_SECCOMP, PR_CAPBSET_READ, PR_GET_TIMERSLACK,
                    PR_GET_THP_DISABLE, 0x53564d41 /* PR_SET_VMA */},
                   EINVAL);
  // A descriptor's owner and signal would send a signal to any process of
  // the account (and a lease or a folder notice another job's files).
  program.NotWith(__NR_fcntl, 1, {F_SETOWN, F_SETOWN_EX, F_SETSIG, F_SETLEASE, F_NOTIFY}, EPERM);
  // No terminal, no device: "not a terminal" is what a library expects.
  // The helper answers its jobs' counted calls (a job's layer refuses
  // these to the job).
  program.On(__NR_ioctl, {Load(ArgHigh(1)), JumpIfEqual(0, 0, 4), Load(ArgLow(1)),
                          JumpIfEqual(static_cast<uint32_t>(SECCOMP_IOCTL_NOTIF_RECV), 2, 0),
                          JumpIfEqual(static_cast<uint32_t>(SECCOMP_IOCTL_NOTIF_SEND), 1, 0), Return(Refuse(ENOTTY)),
                          Return(kAllow)});
  // Taking a job's listener (VJobProcess): its own children only, which
  // their layer keeps from doing the same.
  program.Answer({__NR_pidfd_open, __NR_pidfd_getfd}, kAllow);
  AddReaderRules(program);
  for (long number : kAllowed)
    if (!program.Handles(number)) program.Answer(number, kAllow);
  return program.Install(Refuse(ENOSYS), error);
}

int VSyscallFilter::InstallWriteCountLayer(std::string& error) {
  constexpr uint32_t kCount = SECCOMP_RET_USER_NOTIF;
  Program program;
  // What fills a disk: bytes written, and entries made.
  program.Answer({__NR_write, __NR_pwrite64, __NR_sendfile, __NR_copy_file_range, __NR_splice, __NR_mkdirat,
                  __NR_symlinkat, __NR_linkat},
                 kCount);
  // Their byte counts lie in memory the helper cannot read safely (another
  // thread may change them meanwhile): the C library writes with write.
  program.Answer({__NR_writev, __NR_pwritev, __NR_pwritev2}, Refuse(ENOSYS));
  // No descriptor that both reads and writes a file: a shared mapping of
  // one would write without a call to count.
  const auto opening = [&](int flags) {
    return std::vector<sock_filter>{Load(ArgLow(flags)), BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_ACCMODE),
                                    JumpIfEqual(O_RDWR, 0, 1), Return(Refuse(EACCES)), Load(ArgLow(flags)),
                                    JumpIfAnyBit(O_CREAT, 0, 1), Return(kCount), Return(kAllow)};
  };
  program.On(__NR_openat, opening(2));
#if defined(__x86_64__)
  program.On(__NR_open, opening(1));
  program.Answer({__NR_creat, __NR_mkdir, __NR_symlink, __NR_link}, kCount);
#endif
  return program.InstallWith(kAllow, SECCOMP_FILTER_FLAG_NEW_LISTENER, error);
}

uint64_t VSyscallFilter::CountedBytes(const seccomp_data& call, uint64_t block) {
  uint64_t bytes = 0;
  switch (call.nr) {
    case __NR_write:
    case __NR_pwrite64:
      bytes = call.args[2];
      break;
    case __NR_sendfile:
      bytes = call.args[3];
      break;
    case __NR_copy_file_range:
    case __NR_splice:
      bytes = call.args[4];
      break;
    default:
      // A new entry (file, folder, link): a block of its folder, at most.
      return block;
  }
  // Wherever the bytes land (the offset of a write lies in its file, where
  // another thread may move it after the count), they touch no more blocks
  // than they fill and one more: each may be new to the disk (a hole or a
  // block past the end filled). A write of nothing counts one block.
  const uint64_t blocks = bytes / block + (bytes % block != 0 ? 1 : 0) + 1;
  return blocks > UINT64_MAX / block ? UINT64_MAX : blocks * block;
}

bool VSyscallFilter::InstallJobLayer(pid_t self, std::string& error) {
  const auto me = static_cast<uint32_t>(self);
  Program program;
  // Threads, never a process.
  program.On(__NR_clone, {Load(ArgLow(0)), JumpIfAnyBit(CLONE_THREAD, 0, 1), Return(kAllow), Return(Refuse(EPERM))});
  program.Answer(__NR_clone3, Refuse(ENOSYS));
  // Nor watches of folders (another job's files would show there).
  program.Answer({__NR_wait4, __NR_waitid, __NR_tkill, __NR_seccomp, __NR_landlock_create_ruleset,
                  __NR_landlock_add_rule, __NR_landlock_restrict_self, __NR_inotify_init1, __NR_inotify_add_watch,
                  __NR_pidfd_open, __NR_pidfd_getfd},
                 Refuse(EPERM));
  // Nor answers counted calls (its helper does).
  program.Answer(__NR_ioctl, Refuse(ENOTTY));
  // Signals reach the job's own process alone. One an outside killer sends
  // (the out-of-memory killer, an operator) would make the job's own end
  // look like a kill that says nothing of its file: a job that sends one to
  // itself is ended by SIGSYS, a fault of its own (SIGABRT stays its own).
  const auto ownSignals = [&](long number, int signal) {
    program.On(number, {Load(ArgLow(0)), JumpIfEqual(me, 1, 0), Return(Refuse(EPERM)), Load(ArgLow(signal)),
                        JumpIfEqual(SIGKILL, 5, 0), JumpIfEqual(SIGTERM, 4, 0), JumpIfEqual(SIGINT, 3, 0),
                        JumpIfEqual(SIGHUP, 2, 0), JumpIfEqual(SIGQUIT, 1, 0), Return(kAllow),
                        Return(SECCOMP_RET_KILL_PROCESS)});
  };
  ownSignals(__NR_kill, 1);
  ownSignals(__NR_tgkill, 2);
  ownSignals(__NR_rt_sigqueueinfo, 1);
  ownSignals(__NR_rt_tgsigqueueinfo, 2);
  // Limits reach the job's own process alone.
  program.OnlyWith(__NR_prlimit64, 0, {0, me}, EPERM);
  // It holds no descriptor of a file it may not open (O_PATH reaches any
  // file, Landlock refuses it nothing; the helper keeps O_PATH for its
  // jobs' folders).
  program.RefuseOpeningWith(O_PATH, EPERM);
  return program.Install(kAllow, error);
}
