#include "platform/VHelperSide.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/VJobSandbox.h"
#include "platform/VProcessMemory.h"
#include "platform/VSyscallFilter.h"

namespace {

const volatile sig_atomic_t* g_allocationFailed = nullptr;
int g_memoryExitCode = 1;

void OnCrash(int signal) {
  if (g_allocationFailed != nullptr && *g_allocationFailed != 0) _exit(g_memoryExitCode);
  // Any other crash ends the process by its own signal, as it would have.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

std::vector<int> g_received;  // descriptors passed with what was read
int g_input = 0;               // where Read reads
int g_output = 1;              // where Write writes

// One read of standard input, keeping the descriptors that came with it.
ssize_t ReceiveSome(char* data, size_t size) {
  iovec part{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(g_input, &message, MSG_CMSG_CLOEXEC);
  if (got < 0 && errno == ENOTSOCK) return read(g_input, data, size);  // run by hand on a pipe
  if (got < 0) return got;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      g_received.push_back(fd);
    }
  }
  return got;
}

}  // namespace

bool VHelperSide::Read(void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ReceiveSome(bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

std::vector<int> VHelperSide::TakeDescriptors() {
  std::vector<int> taken;
  taken.swap(g_received);
  return taken;
}

bool VHelperSide::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // The server's end is a socket: a server that went away is an error
    // here, not SIGPIPE. Run by hand on a pipe or terminal, write does.
    ssize_t sent = send(g_output, bytes + done, size - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == ENOTSOCK) sent = write(g_output, bytes + done, size - done);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

void VHelperSide::UseChannel(int fd) {
  g_input = fd >= 0 ? fd : 0;
  g_output = fd >= 0 ? fd : 1;
}

void VHelperSide::DieWithParent() {
  // The signal comes when the thread that started the helper ends: the
  // server starts each helper from the thread that uses it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(0);  // the server was gone before that
}

bool VHelperSide::DropCapabilities() {
  bool dropped = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 || errno == EINVAL;
  // Root's own capabilities stay: a root server's helper reads what root
  // stored, and root gets them back at any exec in any case.
  if (geteuid() == 0) return dropped;
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capset, &header, none) != 0) dropped = false;
  return dropped;
}

void VHelperSide::ExitOnCrashAfterFailedAllocation(const volatile sig_atomic_t* allocationFailed, int exitCode) {
  g_allocationFailed = allocationFailed;
  g_memoryExitCode = exitCode;
  // A stack of its own, so that a stack overflow still reaches the handler.
  static char alternate[1 << 16];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = OnCrash;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP}) sigaction(signal, &action, nullptr);
}

void VHelperSide::WatchResidentMemory(uint64_t limitBytes, int exitCode) {
  const uint64_t start = VProcessMemory::ResidentBytes();
  std::thread([limitBytes, exitCode, start] {
    // Every 20 ms: a reader that takes memory as fast as it can holds a
    // few dozen megabytes more by then, and the watch itself costs the
    // job's processor time little (its share counts when its time runs
    // out).
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const uint64_t resident = VProcessMemory::ResidentBytes();
      if (resident > start && resident - start > limitBytes) _exit(exitCode);
    }
  }).detach();
}

namespace {

// Rights of the Landlock ABI versions past those of older headers.
constexpr uint64_t kFsTruncate = 1ull << 14;   // ABI 3
constexpr uint64_t kFsIoctlDev = 1ull << 15;   // ABI 5
constexpr uint64_t kNetBindTcp = 1ull << 0;    // ABI 4
constexpr uint64_t kNetConnectTcp = 1ull << 1;
constexpr uint64_t kScopeAbstractUnix = 1ull << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ull << 1;

struct HelperRulesetAttr {
  uint64_t handledFs = 0;
  uint64_t handledNet = 0;
  uint64_t scoped = 0;
};

constexpr uint64_t kFsRead = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kFsFileRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | kFsTruncate | kFsIoctlDev;

uint64_t HandledFs(int abi) {
  uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= kFsTruncate;
  if (abi >= 5) rights |= kFsIoctlDev;
  return rights;
}

// Whether `inner` is `outer` or lies below it.
bool HelperPathWithin(const std::string& inner, const std::string& outer) {
  std::string base = outer;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return inner.compare(0, base.size(), base) == 0 &&
         (inner.size() == base.size() || inner[base.size()] == '/' || base == "/");
}

// Grants `rights` beneath the folder or file open at `fd` (a file gets its
// file rights only).
bool AllowBeneathDescriptor(int ruleset, int fd, uint64_t rights, uint64_t handled) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) rights &= kFsFileRights;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights & handled;
  rule.parent_fd = fd;
  return syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

// Grants `rights` beneath `path`. A path that does not exist is skipped.
bool AllowBeneath(int ruleset, const std::string& path, uint64_t rights, uint64_t handled) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  const bool added = AllowBeneathDescriptor(ruleset, fd, rights, handled);
  close(fd);
  return added;
}

// What the helper reads of the system: its libraries, their data and a few
// devices. /etc only for what the loader and the clock need.
const char* const kSystemReadOnly[] = {"/usr", "/lib", "/lib64", "/lib32", "/bin", "/sbin", "/proc", "/sys",
                                       "/etc/ld.so.cache", "/etc/localtime", "/etc/fonts", "/dev/null",
                                       "/dev/zero", "/dev/urandom", "/dev/random"};

// The system's rules as a helper that starts jobs keeps them open (its jobs
// inherit the descriptors and add the rules by them, with no lookup of
// their paths each time); empty elsewhere.
struct SystemRule {
  int fd;
  uint64_t rights;
};
std::vector<SystemRule> g_systemRules;

// The system's libraries and data read-only, /dev/null writable.
bool AllowSystem(int ruleset, uint64_t handled) {
  if (!g_systemRules.empty()) {
    bool ok = true;
    for (const SystemRule& rule : g_systemRules) ok = ok && AllowBeneathDescriptor(ruleset, rule.fd, rule.rights, handled);
    return ok;
  }
  bool ok = true;
  for (const char* path : kSystemReadOnly) ok = ok && AllowBeneath(ruleset, path, kFsRead, handled);
  return ok && AllowBeneath(ruleset, "/dev/null", LANDLOCK_ACCESS_FS_WRITE_FILE, handled);
}

// Opens the system's folders and files once, for the rules of every job.
void KeepSystemRules() {
  std::vector<SystemRule> rules;
  const auto keep = [&](const char* path, uint64_t rights) {
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd >= 0) rules.push_back({fd, rights});
    return fd >= 0 || errno == ENOENT || errno == ENOTDIR;
  };
  bool ok = true;
  for (const char* path : kSystemReadOnly) ok = ok && keep(path, kFsRead);
  ok = ok && keep("/dev/null", LANDLOCK_ACCESS_FS_WRITE_FILE);
  // One it could not open is looked up by each job again (and refused
  // there as it would have been).
  if (!ok) {
    for (const SystemRule& rule : rules) close(rule.fd);
    rules.clear();
  }
  g_systemRules = std::move(rules);
}

// A ruleset handling every right this kernel's Landlock knows: the file
// system, TCP, and (ABI 6) signals and abstract sockets outside the
// domain. -1 with `error` when the kernel refused it.
int MakeRuleset(int abi, uint64_t& handledFs, std::string& error) {
  HelperRulesetAttr attributes;
  attributes.handledFs = HandledFs(abi);
  if (abi >= 4) attributes.handledNet = kNetBindTcp | kNetConnectTcp;
  if (abi >= 6) attributes.scoped = kScopeAbstractUnix | kScopeSignal;
  const size_t size = abi >= 6 ? sizeof attributes : abi >= 4 ? offsetof(HelperRulesetAttr, scoped)
                                                               : offsetof(HelperRulesetAttr, handledNet);
  const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
  if (ruleset < 0) error = std::string("landlock_create_ruleset: ") + std::strerror(errno);
  handledFs = attributes.handledFs;
  return ruleset;
}

// Restricts this process (and what it starts) to `ruleset`, which it closes.
bool RestrictSelf(int ruleset, bool rulesAdded, std::string& error) {
  const bool restricted = rulesAdded && syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  if (!restricted) error = std::string("landlock: ") + std::strerror(errno);
  close(ruleset);
  return restricted;
}

// False with `error` when the kernel has Landlock and refused the rules.
bool RestrictFileSystem(const VHelperSide::Confinement& confinement, int abi, std::string& partial,
                        std::string& error) {
  uint64_t handled = 0;
  const int ruleset = MakeRuleset(abi, handled, error);
  if (ruleset < 0) return false;
  bool ok = AllowSystem(ruleset, handled);
  for (const std::string& path : confinement.readOnly) ok = ok && AllowBeneath(ruleset, path, kFsRead, handled);
  for (const std::string* folder : {&confinement.workFolder, &confinement.jobsFolder})
    if (!folder->empty()) ok = ok && AllowBeneath(ruleset, *folder, handled, handled);
  if (!RestrictSelf(ruleset, ok, error)) return false;
  // A server folder inside a folder the libraries need stays readable.
  for (const std::string& hidden : confinement.hidden)
    for (const char* path : kSystemReadOnly)
      if (HelperPathWithin(hidden, path)) partial += std::string(partial.empty() ? "" : "; ") + hidden + " in " + path;
  if (abi < 4) partial += std::string(partial.empty() ? "" : "; ") + "no network restriction (Landlock " +
                          std::to_string(abi) + ")";
  return true;
}

// The threads of this process now.
int RunningThreads() {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

bool SetBothLimits(int resource, uint64_t value) {
  rlimit limit{};
  limit.rlim_cur = static_cast<rlim_t>(value);
  limit.rlim_max = static_cast<rlim_t>(value);
  return setrlimit(static_cast<__rlimit_resource>(resource), &limit) == 0;
}

bool HoldsNoCapability() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, held) != 0) return false;
  for (const auto& word : held)
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) return false;
  return true;
}

// Root's helper becomes the account (or nobody): no groups, no capability.
bool BecomeAccount(const VHelperSide::Confinement& confinement, std::string& error) {
  const passwd* account = confinement.account.empty() ? nullptr : getpwnam(confinement.account.c_str());
  if (account == nullptr || account->pw_uid == 0) account = getpwnam("nobody");
  if (account == nullptr) {
    error = "no account to run as";
    return false;
  }
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  // Its work folder is its own from now on; what it holds stays readable.
  if (!confinement.workFolder.empty() && chown(confinement.workFolder.c_str(), uid, gid) != 0) {
    error = "chown " + confinement.workFolder + ": " + std::strerror(errno);
    return false;
  }
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
    error = std::string("setuid: ") + std::strerror(errno);
    return false;
  }
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  syscall(SYS_capset, &header, none);
  if (geteuid() == 0 || getuid() == 0 || !HoldsNoCapability()) {
    error = "root's rights stayed";
    return false;
  }
  // A change of user clears the parent-death signal.
  VHelperSide::DieWithParent();
  return true;
}

}  // namespace

int VHelperSide::LandlockAbi() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

namespace {

// The seccomp filter could not be installed: a kernel without seccomp is
// said in `partial`, any other failure is an error.
bool NoteMissingSeccomp(const std::string& seccompError, std::string& partial, std::string& error) {
  if (errno != EINVAL && errno != ENOSYS) {
    error = seccompError;
    return false;
  }
  partial += std::string(partial.empty() ? "" : "; ") + "no seccomp: processes are refused by RLIMIT_NPROC only";
  return true;
}

// The last steps of a process that reads files (a job, or a helper that
// reads them itself): the job's filter layer (a kernel without seccomp was
// said when the helper's layer failed), its own threads, and no process.
bool CloseAsAReader(const std::function<void()>& startThreads, std::string& error) {
  std::string seccompError;
  if (!VSyscallFilter::InstallJobLayer(getpid(), seccompError) && errno != EINVAL && errno != ENOSYS) {
    error = seccompError;
    return false;
  }
  if (startThreads) startThreads();
  if (!SetBothLimits(RLIMIT_NPROC, 0)) {
    error = "RLIMIT_NPROC";
    return false;
  }
  return true;
}

bool LimitCpu(uint64_t seconds) {
  rlimit limit{};
  limit.rlim_cur = static_cast<rlim_t>(seconds);
  limit.rlim_max = static_cast<rlim_t>(seconds + 1);
  return seconds == 0 || setrlimit(RLIMIT_CPU, &limit) == 0;
}

// The stack of a job's process grows as it is touched, up to RLIMIT_STACK,
// and the kernel counts it outside RLIMIT_DATA: the job keeps the limit it
// has (at most kMaxJobStack) and cannot raise it.
constexpr uint64_t kMaxJobStack = 64u << 20;

bool BoundStack() {
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) != 0) return false;
  const uint64_t bound =
      stack.rlim_cur == RLIM_INFINITY ? kMaxJobStack : std::min<uint64_t>(stack.rlim_cur, kMaxJobStack);
  return SetBothLimits(RLIMIT_STACK, bound);
}

}  // namespace

bool VHelperSide::Confine(const Confinement& confinement, std::string& partial, std::string& error) {
  partial.clear();
  ::signal(SIGXFSZ, SIG_IGN);
  if (geteuid() == 0 && !BecomeAccount(confinement, error)) return false;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    error = std::string("no_new_privs: ") + std::strerror(errno);
    return false;
  }
  if (confinement.fileBytes > 0 && !SetBothLimits(RLIMIT_FSIZE, confinement.fileBytes)) {
    error = "RLIMIT_FSIZE";
    return false;
  }
  // Set here, before "ready": a server without CAP_SYS_RESOURCE cannot
  // limit a helper that has given up root's account.
  if (!LimitCpu(confinement.cpuSeconds)) {
    error = "RLIMIT_CPU";
    return false;
  }
  const int abi = LandlockAbi();
  if (abi > 0 && RunningThreads() > 1) partial = "threads started before the confinement are outside Landlock";
  // Its jobs see a root and namespaces of its own (VJobSandbox), where the
  // folders and files it was given have their own paths.
  Confinement inside = confinement;
  if (confinement.startsJobs) {
    if (!VJobSandbox::Enter(partial, error)) return false;
    inside.workFolder = VJobSandbox::Inside(inside.workFolder);
    inside.jobsFolder = VJobSandbox::Inside(inside.jobsFolder);
    for (std::string& path : inside.readOnly) path = VJobSandbox::Inside(path);
  }
  if (abi == 0) {
    partial += std::string(partial.empty() ? "" : "; ") + "no Landlock: the file system is not confined";
  } else if (!RestrictFileSystem(inside, abi, partial, error)) {
    return false;
  }
  if (confinement.startsJobs && abi > 0) KeepSystemRules();
  std::string seccompError;
  if (!VSyscallFilter::InstallHelperLayer(seccompError) && !NoteMissingSeccomp(seccompError, partial, error))
    return false;
  if (confinement.load && !confinement.load(error)) return false;
  // A helper that starts one process per job keeps fork; its jobs do not.
  if (confinement.startsJobs) return true;
  return CloseAsAReader(confinement.startThreads, error);
}

bool VHelperSide::ConfineJob(const JobConfinement& job, std::string& error) {
  if (!LimitCpu(job.cpuSeconds)) {
    error = "RLIMIT_CPU";
    return false;
  }
  if (!BoundStack()) {
    error = "RLIMIT_STACK";
    return false;
  }
  if (const int abi = LandlockAbi(); abi > 0) {
    // Its own folder, inside the helper's domain: what it reads and
    // writes, and nothing it could hide (no removal, rename or link).
    uint64_t handled = 0;
    const int ruleset = MakeRuleset(abi, handled, error);
    if (ruleset < 0) return false;
    constexpr uint64_t kJobFolderRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
                                          LANDLOCK_ACCESS_FS_WRITE_FILE | kFsTruncate | LANDLOCK_ACCESS_FS_MAKE_REG |
                                          LANDLOCK_ACCESS_FS_MAKE_DIR;
    bool added = AllowSystem(ruleset, handled) &&
                 (job.folder < 0 || AllowBeneathDescriptor(ruleset, job.folder, kJobFolderRights, handled));
    for (const int file : job.loadable)
      added = added && AllowBeneathDescriptor(ruleset, file, LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_EXECUTE,
                                              handled);
    if (!RestrictSelf(ruleset, added, error)) return false;
  }
  return CloseAsAReader(job.startThreads, error);
}

bool VHelperSide::LimitOwnDataBytes(uint64_t bytes) { return SetBothLimits(RLIMIT_DATA, bytes); }
