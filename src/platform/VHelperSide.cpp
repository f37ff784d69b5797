#include "platform/VHelperSide.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/VProcessMemory.h"

namespace {

const volatile sig_atomic_t* g_allocationFailed = nullptr;
int g_memoryExitCode = 1;

void OnCrash(int signal) {
  if (g_allocationFailed != nullptr && *g_allocationFailed != 0) _exit(g_memoryExitCode);
  // Any other crash ends the process by its own signal, as it would have.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

bool VHelperSide::Read(void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = read(0, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool VHelperSide::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // The server's end is a socket: a server that went away is an error
    // here, not SIGPIPE. Run by hand on a pipe or terminal, write does.
    ssize_t sent = send(1, bytes + done, size - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == ENOTSOCK) sent = write(1, bytes + done, size - done);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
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
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const uint64_t resident = VProcessMemory::ResidentBytes();
      if (resident > start && resident - start > limitBytes) _exit(exitCode);
    }
  }).detach();
}
