// The helper process as the server starts it: it inherits no descriptor but
// its input and output, its endings (an exit code, a signal, a kill) are
// told apart, a read stops at its deadline keeping what came, and the
// kernel's CPU and memory limits set on the running child hold it, in every
// build (the memory probe is a plain program).
#include "platform/VChildProcess.h"
#include "platform/VHelperSide.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <set>
#include <string>

namespace {

using Clock = VChildProcess::Clock;

const std::string kChildProbe = std::string(DKSRV_BINARY_DIR) + "/tests/child_probe";

// Everything the child writes until it closes its output.
std::string ReadToEnd(VChildProcess& child) {
  std::string all;
  for (;;) {
    char block[256];
    size_t got = 0;
    const VChildProcess::Io io = child.Read(block, sizeof block, got, Clock::now() + std::chrono::seconds(30));
    all.append(block, got);
    if (io != VChildProcess::Io::Done) return all;
  }
}

TEST(ChildProcess, InheritsNoDescriptorButItsInputAndOutput) {
  // A descriptor the server holds without close-on-exec (a library's).
  int leaked[2];
  ASSERT_EQ(pipe(leaked), 0);
  VChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start(kChildProbe, {"fds"}, {}, error)) << error;
  const std::string listed = ReadToEnd(child);
  VChildProcess::Exit exit;
  ASSERT_TRUE(child.Wait(exit, VChildProcess::kNoDeadline));
  close(leaked[0]);
  close(leaked[1]);
  std::set<std::string> descriptors;
  for (size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos; at = end + 1)
    descriptors.insert(listed.substr(at, end - at));
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"})) << listed;
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
}

TEST(ChildProcess, EndingsAreToldApart) {
  struct Case {
    const char* script;
    bool kill;
    bool exited;
    int code;
    int signal;
  };
  const Case cases[] = {
      {"exit 7", false, true, 7, 0},
      {"kill -SEGV $$", false, false, 0, SIGSEGV},
      {"sleep 60", true, false, 0, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    VChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", c.script}, {}, error)) << error;
    if (c.kill) child.Kill();
    VChildProcess::Exit exit;
    ASSERT_TRUE(child.Wait(exit, VChildProcess::kNoDeadline));
    EXPECT_EQ(exit.exited, c.exited);
    EXPECT_EQ(exit.code, c.code);
    EXPECT_EQ(exit.signal, c.signal);
  }
  VChildProcess missing;
  std::string error;
  EXPECT_FALSE(missing.Start("/nonexistent/dkextract", {}, {}, error));
  EXPECT_NE(error.find("/nonexistent/dkextract"), std::string::npos) << error;
}

TEST(ChildProcess, AReadStopsAtItsDeadlineAndKeepsWhatCame) {
  VChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "printf ab; read line; printf cd"}, {}, error)) << error;
  char bytes[4] = {};
  size_t got = 0;
  // What it writes first, however long a loaded machine takes to start it;
  // then a read for more stops at its deadline with those two kept.
  ASSERT_EQ(child.Read(bytes, 2, got, Clock::now() + std::chrono::seconds(30)), VChildProcess::Io::Done);
  EXPECT_EQ(child.Read(bytes, sizeof bytes, got, Clock::now() + std::chrono::milliseconds(300)),
            VChildProcess::Io::Timeout);
  EXPECT_EQ(got, 2u);
  ASSERT_EQ(child.Write("go\n", 3, Clock::now() + std::chrono::seconds(30)), VChildProcess::Io::Done);
  EXPECT_EQ(child.Read(bytes, sizeof bytes, got, Clock::now() + std::chrono::seconds(30)), VChildProcess::Io::Done);
  EXPECT_EQ(std::string(bytes, 4), "abcd");
  VChildProcess::Exit exit;
  ASSERT_TRUE(child.Wait(exit, VChildProcess::kNoDeadline));
  // A child that is gone: its input is closed, not a signal to the writer.
  EXPECT_NE(child.Write("x", 1, Clock::now() + std::chrono::seconds(1)), VChildProcess::Io::Done);
}

TEST(ChildProcess, TheKernelsLimitsHoldTheChild) {
  // Memory: a child that takes all it can gets its limit's worth.
  VChildProcess greedy;
  std::string error;
  ASSERT_TRUE(greedy.Start(kChildProbe, {"memory"}, {}, error)) << error;
  VChildProcess::Memory memory;
  ASSERT_TRUE(greedy.ReadMemory(memory));
  ASSERT_TRUE(greedy.LimitDataBytes(memory.data + (64u << 20)));
  EXPECT_TRUE(greedy.ForbidCoreFiles());
  EXPECT_TRUE(greedy.PreferForOutOfMemoryKiller());
  ASSERT_EQ(greedy.Write("g", 1, Clock::now() + std::chrono::seconds(30)), VChildProcess::Io::Done);
  const long mebibytes = std::stol(ReadToEnd(greedy));
  EXPECT_GE(mebibytes, 32);
  EXPECT_LE(mebibytes, 64);
  VChildProcess::Exit exit;
  ASSERT_TRUE(greedy.Wait(exit, VChildProcess::kNoDeadline));
  EXPECT_LT(exit.peakResident, uint64_t{80} << 20);

  // CPU: a child that spins is ended once its second is used up.
  VChildProcess spinning;
  ASSERT_TRUE(spinning.Start("/bin/sh", {"-c", "while :; do :; done"}, {}, error)) << error;
  ASSERT_TRUE(spinning.LimitCpuSeconds(1));
  ASSERT_TRUE(spinning.Wait(exit, Clock::now() + std::chrono::minutes(2)));
  EXPECT_TRUE(exit.signal == SIGXCPU || exit.signal == SIGKILL) << exit.signal;
  // The kernel counts CPU time by its ticks: well over half the second
  // shows the child spun into its limit rather than ended for another cause.
  EXPECT_GE(exit.cpu, std::chrono::milliseconds(500));
}

}  // namespace

namespace {

// Capability masks of this process as /proc shows them ("CapAmb", ...).
uint64_t CapabilityMask(const char* name) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) return ~0ULL;
  char line[256];
  uint64_t mask = ~0ULL;
  const size_t length = strlen(name);
  while (fgets(line, sizeof line, status) != nullptr)
    if (strncmp(line, name, length) == 0 && line[length] == ':') mask = strtoull(line + length + 1, nullptr, 16);
  fclose(status);
  return mask;
}

}  // namespace

TEST(HelperSide, AHelperOfTheServiceAccountKeepsNoCapability) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a capability to another user";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As the unit starts the server: an account of its own holding
    // CAP_NET_BIND_SERVICE as an ambient capability.
    prctl(PR_SET_KEEPCAPS, 1);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    data[0].effective = data[0].permitted = data[0].inheritable = 1U << CAP_NET_BIND_SERVICE;
    if (syscall(SYS_capset, &header, data) != 0) _exit(11);
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_BIND_SERVICE, 0, 0) != 0) _exit(12);
    if (CapabilityMask("CapAmb") == 0) _exit(13);
    if (!VHelperSide::DropCapabilities()) _exit(14);
    for (const char* mask : {"CapAmb", "CapEff", "CapPrm", "CapInh"})
      if (CapabilityMask(mask) != 0) _exit(20);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10-13: the capability could not be handed over; 14, 20: one stayed";
}
