#include "platform/VChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

// Milliseconds until the deadline for poll: -1 without one, 0 once past.
int PollTimeout(VChildProcess::TimePoint deadline) {
  if (deadline == VChildProcess::kNoDeadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - VChildProcess::Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count() + 1, 60000));
}

// A descriptor of 3 or more, close-on-exec: the child's 0 and 1 are made
// from it, which must not be the same number.
int AboveStandard(int fd) {
  if (fd >= 3) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    const size_t equals = variable.find('=');
    const std::string name = variable.substr(0, equals == std::string::npos ? variable.size() : equals + 1);
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    if (!replaced) merged.push_back(variable);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool SetLimit(pid_t pid, __rlimit_resource resource, uint64_t soft, uint64_t hard) {
  rlimit limit{};
  limit.rlim_cur = static_cast<rlim_t>(soft);
  limit.rlim_max = static_cast<rlim_t>(hard);
  return prlimit(pid, resource, &limit, nullptr) == 0;
}

// Waits until the socket takes more bytes: Done, or Timeout once the
// deadline has passed.
VChildProcess::Io AwaitWritable(int fd, VChildProcess::TimePoint deadline) {
  pollfd ready{fd, POLLOUT, 0};
  const int timeout = PollTimeout(deadline);
  if (timeout == 0) return VChildProcess::Io::Timeout;
  if (poll(&ready, 1, timeout) < 0 && errno != EINTR) return VChildProcess::Io::Failed;
  return VChildProcess::Io::Done;
}

}  // namespace

VChildProcess::~VChildProcess() {
  if (m_pid > 0 && !m_reaped) KillAndReap();
  CloseDescriptors();
}

void VChildProcess::CloseDescriptors() {
  if (m_input >= 0) close(m_input);
  m_input = -1;
  m_output = -1;  // the same socket
}

bool VChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, std::string& error) {
  if (m_pid > 0) {
    error = "the helper is already started";
    return false;
  }
  // One socket serves as the child's input and output: a write to it when
  // the child has gone is an error, never SIGPIPE (MSG_NOSIGNAL).
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  const int ours = AboveStandard(pair[0]);
  const int theirs = AboveStandard(pair[1]);
  if (ours < 0 || theirs < 0) {
    if (ours >= 0) close(ours);
    if (theirs >= 0) close(theirs);
    error = "no descriptor for the helper";
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, 0);
  posix_spawn_file_actions_adddup2(&actions, theirs, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = MergedEnvironment(environment);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(envp);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  if (result != 0) {
    close(ours);
    error = program + ": " + std::strerror(result);
    return false;
  }
  fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);
  m_pid = pid;
  m_input = ours;
  m_output = ours;
  m_reaped = false;
  m_exit = Exit{};
  return true;
}

bool VChildProcess::LimitCpuSeconds(uint64_t seconds) {
  return m_pid > 0 && SetLimit(m_pid, RLIMIT_CPU, seconds, seconds + 1);
}

bool VChildProcess::LimitDataBytes(uint64_t bytes) {
  return m_pid > 0 && SetLimit(m_pid, RLIMIT_DATA, bytes, bytes);
}

bool VChildProcess::ForbidCoreFiles() {
  return m_pid > 0 && SetLimit(m_pid, RLIMIT_CORE, 0, 0);
}

bool VChildProcess::PreferForOutOfMemoryKiller() {
  if (m_pid <= 0) return false;
  std::ofstream adjust("/proc/" + std::to_string(m_pid) + "/oom_score_adj");
  adjust << "1000";
  adjust.flush();
  return static_cast<bool>(adjust);
}

namespace {

// The first line of a small /proc file, read without a stream (the server
// reads these after every job of a helper).
bool ReadProcLine(const std::string& path, std::string& line) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (got <= 0) return false;
  line.assign(buffer, static_cast<size_t>(got));
  return true;
}

}  // namespace

bool VChildProcess::ReadMemory(Memory& memory) const {
  if (m_pid <= 0 || m_reaped) return false;
  // statm: pages of the whole, resident, shared, text, 0, data (with the
  // stack), 0.
  std::string line;
  if (!ReadProcLine("/proc/" + std::to_string(m_pid) + "/statm", line)) return false;
  unsigned long long pages[7] = {};
  const char* p = line.c_str();
  for (unsigned long long& value : pages) {
    char* end = nullptr;
    value = std::strtoull(p, &end, 10);
    if (end == p) return false;
    p = end;
  }
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  memory.resident = pages[1] * page;
  memory.data = pages[5] * page;
  return true;
}

bool VChildProcess::ReadCpuTime(std::chrono::milliseconds& used) const {
  return m_pid > 0 && !m_reaped && ReadCpuTimeOf(m_pid, used);
}

namespace {

// The fields of /proc/<pid>/stat after the name (which may hold blanks and
// parentheses), from field 3 (the state) on.
bool StatFields(pid_t pid, std::string& fields) {
  std::string text;
  if (!ReadProcLine("/proc/" + std::to_string(pid) + "/stat", text)) return false;
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  fields = text.substr(close + 2);
  return true;
}

}  // namespace

bool VChildProcess::ReadCpuTimeOf(pid_t pid, std::chrono::milliseconds& used) {
  std::string fields;
  if (pid <= 0 || !StatFields(pid, fields)) return false;
  // State is field 3, utime 14 and stime 15.
  const char* p = fields.c_str() + 1;
  unsigned long long ticks[2] = {0, 0};
  for (int field = 4; field <= 15; ++field) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(p, &end, 10);
    if (end == p) return false;
    if (field >= 14) ticks[field - 14] = value;
    p = end;
  }
  const long perSecond = sysconf(_SC_CLK_TCK);
  used = std::chrono::milliseconds((ticks[0] + ticks[1]) * 1000 / static_cast<unsigned long long>(perSecond));
  return true;
}

bool VChildProcess::IsStopped(pid_t pid) {
  std::string fields;
  return pid > 0 && StatFields(pid, fields) && (fields[0] == 'T' || fields[0] == 't');
}

VChildProcess::Io VChildProcess::Write(const void* data, size_t size, TimePoint deadline) {
  if (m_input < 0) return Io::Closed;
  return WriteTo(m_input, data, size, {}, deadline);
}

VChildProcess::Io VChildProcess::WriteWithDescriptors(const void* data, size_t size,
                                                      const std::vector<int>& descriptors, TimePoint deadline) {
  if (m_input < 0) return Io::Closed;
  return WriteTo(m_input, data, size, descriptors, deadline);
}

VChildProcess::Io VChildProcess::Read(void* data, size_t size, size_t& got, TimePoint deadline) {
  if (m_output < 0) return Io::Closed;
  return ReadFrom(m_output, data, size, got, deadline);
}

VChildProcess::Io VChildProcess::WriteTo(int fd, const void* data, size_t size, const std::vector<int>& descriptors,
                                         TimePoint deadline) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  if (!descriptors.empty() && size > 0) {
    // The descriptors travel with the first byte alone; the rest follows as
    // any write does.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()), '\0');
    for (;;) {
      char first = *bytes;
      iovec part{&first, 1};
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
      std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
      const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent == 1) break;
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno == EPIPE ? Io::Closed : Io::Failed;
      if (const Io waited = AwaitWritable(fd, deadline); waited != Io::Done) return waited;
    }
    done = 1;
  }
  while (done < size) {
    const ssize_t sent = send(fd, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno == EPIPE ? Io::Closed : Io::Failed;
    if (const Io waited = AwaitWritable(fd, deadline); waited != Io::Done) return waited;
  }
  return Io::Done;
}

VChildProcess::Io VChildProcess::ReadFrom(int fd, void* data, size_t size, size_t& got, TimePoint deadline) {
  auto* bytes = static_cast<char*>(data);
  while (got < size) {
    const ssize_t n = recv(fd, bytes + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return Io::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno == ECONNRESET ? Io::Closed : Io::Failed;
    pollfd ready{fd, POLLIN, 0};
    const int timeout = PollTimeout(deadline);
    if (timeout == 0) return Io::Timeout;
    if (poll(&ready, 1, timeout) < 0 && errno != EINTR) return Io::Failed;
  }
  return Io::Done;
}

void VChildProcess::CloseInput() {
  if (m_input >= 0) shutdown(m_input, SHUT_WR);
}

void VChildProcess::Kill() {
  if (m_pid <= 0 || m_reaped) return;
  // The group first (whatever it started), then the child itself, should
  // it have left the group.
  kill(-m_pid, SIGKILL);
  kill(m_pid, SIGKILL);
}

VChildProcess::Exit VChildProcess::Exit::FromWait(int status, const struct rusage& usage) {
  Exit exit;
  exit.exited = WIFEXITED(status);
  exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  exit.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  exit.peakResident = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  const auto micros = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
  exit.cpu = std::chrono::milliseconds((micros(usage.ru_utime) + micros(usage.ru_stime)) / 1000);
  return exit;
}

bool VChildProcess::Wait(Exit& exit, TimePoint deadline) {
  if (m_pid <= 0) return false;
  while (!m_reaped) {
    int status = 0;
    rusage usage{};
    const pid_t ended = wait4(m_pid, &status, WNOHANG, &usage);
    if (ended == m_pid) {
      m_reaped = true;
      m_exit = Exit::FromWait(status, usage);
      break;
    }
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) {
      // Not our child any more (reaped elsewhere): nothing to wait for.
      m_reaped = true;
      m_exit.exited = false;
      m_exit.signal = 0;
      break;
    }
    if (deadline != kNoDeadline && Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  exit = m_exit;
  CloseDescriptors();
  return true;
}

VChildProcess::Exit VChildProcess::KillAndReap() {
  Exit exit;
  if (m_pid <= 0) return exit;
  Kill();
  Wait(exit, kNoDeadline);
  return exit;
}

std::string VChildProcess::SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : std::to_string(signal);
}
