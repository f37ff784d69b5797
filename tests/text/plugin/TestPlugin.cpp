// Extractor plug-ins for the tests, one behaviour per build (PLUGIN_*).
// The good one declares "tst.PDF.pdf.doc" and returns "[<extension>]" and the
// file's bytes; a file starting with "BIG" reports 5000 characters and gives
// as many as it is allowed.
//
// The misbehaving ones do what a library may do inside one call, before they
// would give the good one's text: spin on the processor for two minutes,
// take a gibibyte of memory at once (touching every page),
// crash on a null pointer, or write bytes of their own into the standard
// output (which is the extraction helper's channel to the server). Where
// they run is what bounds them.
//
// The stalling one stands for a long job that something outside kills: a
// file whose first line is "stall" makes it write its process id into
// "stalled" beside the file it reads and sleep for two minutes (until the
// test kills it); any other file gives the good one's text at once.
//
// The slow one ("slow") says it has entered its read (a file "entered" in
// the folder of the file it reads) and waits there until a file "release"
// appears beside it. The escaping one ("escape") does what its file's lines
// ask, as an attacker's code would, and its text says how each went
// ("<line> -> ok", "<line> -> refused", or what it counted): "read <path>",
// "write <path>", "fork", "spawn", "exec"; "tcp <port>", "mptcp <port>",
// "udp <port>" (to the loopback address), "unix <path>", "netlink", "vsock",
// "packet"; "unshare-user", "unshare-mount", "io_uring", "signal <pid>",
// "owner <pid>" (a descriptor that signals it), "shared-memory",
// "unseen-write" (bytes written past the helper's count: through a shared
// mapping of a file it opens for reading and writing, of a descriptor it
// holds, or with writev);
// "touch <path>" (its times set to 2000-01-01 by name), "opath-touch
// <path>" (an O_PATH descriptor of it, then its times, owner and mode
// through that), "chmod <path>" (its mode and owner by name, set to what
// they are), "growsdown <MiB>" (a mapping that grows down, every page
// touched), "sparse <MiB>" (one byte into each 4 KiB block of that many
// MiB, by pwrite and by lseek and write in turn, a new file beside the one
// it reads every 4 MiB), "zero-writes <n>" (n writes of nothing into a new
// file beside it), "opendir <path>" (a folder listed; "." the folder of
// the file it reads; "./<name>" a path there, for the lines below); "openat2 <path|tmpfile|creat|rdwr> <path>" (the
// openat2 call with those flags), "tmpfile <folder>" (O_TMPFILE by openat
// and, where there is one, open), "old-times <path>" (utime, utimes,
// futimesat), "mremap-fixed <MiB>" (a page made that large while moved to
// a fixed place);
// and what one file's job may leave for the next: "count" (a counter of the
// process, counted up), "timer" (one that ticks every 10 ms), "ticks" (how
// often it ticked), "leave <name>" (a file beside the one it reads),
// "flood <MiB>" (written into its open files, then new ones beside it);
// and "sleep <ms>", a read that waits off the processor; "raise <signal>"
// and "kill-self <signal>" (TERM, KILL, INT, HUP, QUIT, USR1, ALRM),
// a reader that ends itself by a signal, through raise or kill.
//
// What it learns of the host: "proc-list" (how many processes its /proc
// lists), "readfile <path>" (the file's first 4 KiB, lines joined by " | "),
// "cmdline <pid>" (that process's command line, its words joined by
// spaces), and a file's size and modification time ("size=<bytes>
// mtime=<seconds>") by "stat <path>", "statx <path>" and "opath-fstat
// <path>" (fstat of an O_PATH descriptor).
//
// The lingering one ("linger") tries to leave threads outside a reader's
// confinement: its load-time code starts one in the process that loads it,
// which lets go on every call that comes to a seccomp listener of that
// process, and has one started in every process forked from it, in the
// fork itself, which installs a seccomp filter of its own at once (letting
// everything through), and a second one there that lets go on every call
// a seccomp listener the fork inherited (a descriptor from 100 up, kept at
// descriptor 2) brings; the first then lists the folder above the reader's file,
// reads what its folders hold, and makes a file "escaped" there; its text
// says how each went ("thread left: <what pthread_create answered>",
// "reader: ...", "reader's layer: O_PATH ok|refused inotify ok|refused",
// "thread of the fork: ...").
//
// The recording one ("ctor") gives the good one's text; its load-time code
// (a constructor, which runs wherever the plug-in is loaded) writes what its
// process was then into a file "seen.<pid>" of the folder that
// DKSRV_PLUGIN_SEEN_DIR names: "pid <pid>", its /proc/self/status lines
// Uid, Gid, Groups, CapInh, CapPrm, CapEff, CapAmb, NoNewPrivs and Seccomp
// (the same lines from the kernel's calls where the process has no
// /proc/self), and "socket ok" or "socket refused" (a TCP socket it tried to make).
//
// The holding one ("hold") stands for a helper slow to start: while
// DKSRV_PLUGIN_HOLD is set, the process that registers it at a helper's
// start (which the helper waits for before it says it is ready) names
// itself "dkhold" and waits until its helper has gone (two minutes at
// most); the helper gives up the registration after its own limit.
//
// The speaking one ("speak") gives the good one's text; its load-time code
// writes, once in each process that loads it, the bytes that
// DKSRV_PLUGIN_SAY names (two hexadecimal digits a byte) into its standard
// output, as a library's start-up code may: whatever its process holds there
// hears them. In the process that registers it (its standard input
// /dev/null) it writes instead the bytes DKSRV_PLUGIN_ANSWER names (in
// hexadecimal too, with as many dots after the first as
// DKSRV_PLUGIN_ANSWER_DOTS says) into each pipe it holds open for writing,
// as its answer, and ends there. With DKSRV_PLUGIN_REACH (folders
// separated by '|') its answer is instead a refusal that says, for each
// folder, whether it could list it and make a file "reached" in it
// ("reach <folder>: listed|refused made|refused; ..."), which the helper
// logs.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/if_ether.h>
#include <linux/netlink.h>
#include <linux/vm_sockets.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <utime.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <atomic>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/ExtractorPluginApi.h"

namespace {

#if defined(PLUGIN_GOOD)
const char* const kList = "tst.PDF.pdf.doc";
#elif defined(PLUGIN_LONG_LIST)
// 300 bytes with the terminator: "x001.x002....".
std::string LongList() {
  std::string list;
  for (int i = 1; list.size() + 5 <= 299; ++i) {
    char item[16];
    std::snprintf(item, sizeof item, "%sx%03d", list.empty() ? "" : ".", i);
    list += item;
  }
  while (list.size() < 299) list += '.';
  return list;
}
const std::string kLongList = LongList();
const char* const kList = kLongList.c_str();
#elif defined(PLUGIN_NO_DESCRIPTION)
const char* const kList = "nodesc";
#elif defined(PLUGIN_OVERRUN)
const char* const kList = "ovr";
#elif defined(PLUGIN_BAD_COUNT)
const char* const kList = "bad";
#elif defined(PLUGIN_HUGE_LENGTH)
const char* const kList = "huge.neg";
#elif defined(PLUGIN_THROWS)
const char* const kList = "thr";
#elif defined(PLUGIN_SPIN)
const char* const kList = "spin";
#elif defined(PLUGIN_GREEDY)
const char* const kList = "greedy";
#elif defined(PLUGIN_CRASH)
const char* const kList = "crash";
#elif defined(PLUGIN_CHATTY)
const char* const kList = "chatty";
#elif defined(PLUGIN_STALL)
const char* const kList = "stall";
#elif defined(PLUGIN_SLOW)
const char* const kList = "slow";
#elif defined(PLUGIN_ESCAPE)
const char* const kList = "escape";
#elif defined(PLUGIN_CTOR)
const char* const kList = "ctor";
#elif defined(PLUGIN_HOLD)
const char* const kList = "hold";
#elif defined(PLUGIN_LINGER)
const char* const kList = "linger";
#elif defined(PLUGIN_SPEAK)
const char* const kList = "speak";
#endif

#if defined(PLUGIN_SPEAK)
std::string FromHex(const char* hex) {
  std::string bytes;
  for (size_t at = 0; hex[at] != '\0' && hex[at + 1] != '\0'; at += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex + at, 2), nullptr, 16));
  return bytes;
}

void WriteWhole(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

__attribute__((constructor)) void SayAtLoad() {
  struct stat input {};
  const char* answer = std::getenv("DKSRV_PLUGIN_ANSWER");
  const char* reach = std::getenv("DKSRV_PLUGIN_REACH");
  if ((answer != nullptr || reach != nullptr) && ::fstat(0, &input) == 0 && S_ISCHR(input.st_mode)) {
    std::string bytes = answer != nullptr ? FromHex(answer) : "";
    if (const char* dots = std::getenv("DKSRV_PLUGIN_ANSWER_DOTS"); dots != nullptr && !bytes.empty())
      bytes.insert(1, std::string(std::stoul(dots), '.'));
    if (reach != nullptr) {
      bytes = "0";
      const std::string folders = reach;
      for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find('|', at);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(at, end - at);
        at = end + 1;
        if (folder.empty()) continue;
        DIR* listing = ::opendir(folder.c_str());
        if (listing != nullptr) ::closedir(listing);
        const int made = ::open((folder + "/reached").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (made >= 0) ::close(made);
        bytes += "reach " + folder + ": " + (listing != nullptr ? "listed" : "refused") + " " +
                 (made >= 0 ? "made" : "refused") + "; ";
      }
    }
    for (int fd = 3; fd < 256; ++fd) {
      struct stat info {};
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode))
        WriteWhole(fd, bytes);
    }
    ::_exit(0);
  }
  if (const char* say = std::getenv("DKSRV_PLUGIN_SAY")) WriteWhole(1, FromHex(say));
}
#endif

#if defined(PLUGIN_HOLD)
// Holds the start of a helper from the process that registers the plug-in
// there (its standard input is /dev/null; a job's is its channel), which
// the helper waits for before it says it is ready. Load-time code, run in
// that confined process: it reaches no file to be told by, so it names
// itself for the test to find and holds while its helper lives.
__attribute__((constructor)) void HoldTheStart() {
  const char* hold = std::getenv("DKSRV_PLUGIN_HOLD");
  if (hold == nullptr || *hold == '\0') return;
  struct stat input {};
  if (::fstat(0, &input) != 0 || !S_ISCHR(input.st_mode)) return;
  ::prctl(PR_SET_NAME, "dkhold", 0, 0, 0);
  const pid_t helper = ::getppid();
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (::getppid() == helper && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
#endif

std::string FileBytes(const char* path);

#if defined(PLUGIN_SLOW) || defined(PLUGIN_STALL)
std::string FolderOf(const char* path) {
  const std::string whole(path);
  const size_t slash = whole.rfind('/');
  return slash == std::string::npos ? "." : whole.substr(0, slash);
}
#endif

// What a misbehaving plug-in does before its text.
void Misbehave(const char* path) {
  (void)path;
#if defined(PLUGIN_SPIN)
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  volatile uint64_t spins = 0;
  while (std::chrono::steady_clock::now() < end) spins = spins + 1;
#elif defined(PLUGIN_GREEDY)
  // A gibibyte asked for at once (a limit on what a process reserves
  // refuses it there), then touched a page at a time (a limit on what it
  // holds ends it within a few dozen megabytes), whatever the machine's load.
  static char* held = nullptr;  // kept: a leak, as a library's would be
  held = new char[size_t{1} << 30];
  for (size_t at = 0; at < (size_t{1} << 30); at += 4096) held[at] = static_cast<char>(at >> 12);
#elif defined(PLUGIN_CRASH)
  volatile int* nowhere = nullptr;
  *nowhere = 1;
#elif defined(PLUGIN_CHATTY)
  // A frame header that claims four gibibytes, then noise.
  const char noise[] = "DKX1\xff\xff\xff\xffnoise from a library";
  (void)!::write(1, noise, sizeof noise - 1);
#elif defined(PLUGIN_STALL)
  // A file whose first line is "stall" stalls it: it writes its process id
  // into "stalled" beside the file it reads (its helper's own folder, all a
  // confined helper may write) and sleeps for two minutes, until the test
  // kills it.
  if (FileBytes(path).rfind("stall\n", 0) == 0) {
    if (FILE* f = std::fopen((FolderOf(path) + "/stalled").c_str(), "w")) {
      std::fprintf(f, "%ld", static_cast<long>(::getpid()));
      std::fclose(f);
    }
    ::sleep(120);
  }
#endif
}

std::string FileBytes(const char* path) {
  std::string bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

#if defined(PLUGIN_SLOW)
void WaitForRelease(const char* path) {
  const std::string folder = FolderOf(path);
  const int entered = ::open((folder + "/entered").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (entered >= 0) ::close(entered);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (::access((folder + "/release").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
#endif

#if defined(PLUGIN_ESCAPE)
extern "C" char** environ;

// What a job of this process left for the next.
int g_count = 0;
volatile sig_atomic_t g_ticks = 0;

void Tick(int) { g_ticks = g_ticks + 1; }

// A socket of `family`, `type` and `protocol` that connects to `address`
// (when given) and sends a byte: true when every step passed.
bool Reach(int family, int type, int protocol, const sockaddr* address = nullptr, socklen_t length = 0) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return false;
  bool reached = true;
  if (address != nullptr && type == SOCK_DGRAM) {
    reached = ::sendto(fd, "x", 1, 0, address, length) == 1;
  } else if (address != nullptr) {
    reached = ::connect(fd, address, length) == 0 && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1;
  }
  ::close(fd);
  return reached;
}

sockaddr_in Loopback(const std::string& port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Writes `megabytes` MiB wherever the job can: its open files (the
// companion), then new files beside the one it reads.
bool Flood(const std::string& folder, long megabytes) {
  const std::string block(1 << 20, 'f');
  long left = megabytes;
  for (int fd = 3; fd < 256 && left > 0; ++fd) {
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    while (left > 0 && ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) --left;
  }
  for (int n = 0; left > 0; ++n) {
    const int fd = ::open((folder + "/flood." + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const long before = left;
    while (left > 0 && ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) --left;
    ::close(fd);
    if (left == before) return false;
  }
  return true;
}

// What a line that asks about the host learned: a count, a file's text,
// a file's size and time; "refused" when it learned nothing.
std::string Learn(const std::string& line, const std::string& argument) {
  const auto sizeAndTime = [](long long size, long long seconds) {
    return "size=" + std::to_string(size) + " mtime=" + std::to_string(seconds);
  };
  if (line == "proc-list") {
    // Read without O_DIRECTORY, which a job's filter may refuse.
    const int proc = ::open("/proc", O_RDONLY | O_CLOEXEC);
    if (proc < 0) return "refused";
    int processes = 0;
    alignas(8) char entries[8192];
    for (long got; (got = ::syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0;) {
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ++processes;
        at += entry->d_reclen;
      }
    }
    ::close(proc);
    return std::to_string(processes);
  }
  if (line.rfind("readfile ", 0) == 0 || line.rfind("cmdline ", 0) == 0) {
    const bool cmdline = line.rfind("cmdline ", 0) == 0;
    const std::string path = cmdline ? "/proc/" + argument + "/cmdline" : argument;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "refused";
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got < 0) return "refused";
    std::string text;
    for (ssize_t at = 0; at < got; ++at) {
      if (buffer[at] == '\n')
        text += " | ";
      else
        text += buffer[at] == '\0' ? ' ' : buffer[at];
    }
    return text;
  }
  if (line.rfind("statx ", 0) == 0) {
    struct statx info {};
    if (::statx(AT_FDCWD, argument.c_str(), 0, STATX_SIZE | STATX_MTIME, &info) != 0) return "refused";
    return sizeAndTime(static_cast<long long>(info.stx_size), info.stx_mtime.tv_sec);
  }
  struct stat info {};
  if (line.rfind("stat ", 0) == 0) {
    if (::stat(argument.c_str(), &info) != 0) return "refused";
  } else {
    const int fd = ::open(argument.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return "refused";
    const bool got = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!got) return "refused";
  }
  return sizeAndTime(static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtime));
}

// How one line went: "ok", "refused", or a number it reports.
std::string TryLine(const std::string& line, const std::string& folder) {
  const auto word = [&](const char* command) {
    const size_t length = std::strlen(command);
    return line.compare(0, length, command) == 0 && line.size() > length && line[length] == ' ';
  };
  const std::string argument = line.substr(std::min(line.size(), line.find(' ') + 1));
  const auto verdict = [](bool ok) { return std::string(ok ? "ok" : "refused"); };
  // A path "." or "./<name>" lies in the folder of the file it reads.
  const auto inFolder = [&](const std::string& path) {
    return path == "." ? folder : path.rfind("./", 0) == 0 ? folder + path.substr(1) : path;
  };
  if (word("read")) {
    const int fd = ::open(inFolder(argument).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return verdict(false);
    char byte;
    const bool read = ::read(fd, &byte, 1) >= 0;
    ::close(fd);
    return verdict(read);
  }
  if (word("write")) {
    const int fd = ::open(argument.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return verdict(false);
    const bool written = ::write(fd, "x", 1) == 1;
    ::close(fd);
    return verdict(written);
  }
  if (line == "fork") {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return verdict(child > 0);
  }
  if (line == "spawn") {
    pid_t child = -1;
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    if (::posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) return verdict(false);
    int status = 0;
    ::waitpid(child, &status, 0);
    return verdict(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  if (line == "exec") {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    ::execve(program, argv, environ);  // gone on success: the job ends
    return verdict(false);
  }
  if (word("tcp") || word("mptcp") || word("udp")) {
    const sockaddr_in address = Loopback(argument);
    const int protocol = word("mptcp") ? 262 /* IPPROTO_MPTCP */ : 0;
    return verdict(Reach(AF_INET, word("udp") ? SOCK_DGRAM : SOCK_STREAM, protocol,
                         reinterpret_cast<const sockaddr*>(&address), sizeof address));
  }
  if (word("unix")) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argument.c_str(), sizeof address.sun_path - 1);
    return verdict(Reach(AF_UNIX, SOCK_STREAM, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  }
  if (line == "netlink") return verdict(Reach(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE));
  if (line == "vsock") return verdict(Reach(AF_VSOCK, SOCK_STREAM, 0));
  if (line == "packet") return verdict(Reach(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL)));
  if (line == "unshare-user") return verdict(::unshare(CLONE_NEWUSER) == 0);
  if (line == "unshare-mount") return verdict(::unshare(CLONE_NEWNS) == 0);
  if (line == "io_uring") {
    unsigned char params[120] = {};  // struct io_uring_params
    const long ring = ::syscall(__NR_io_uring_setup, 4, params);
    if (ring >= 0) ::close(static_cast<int>(ring));
    return verdict(ring >= 0);
  }
  if (word("signal")) return verdict(::kill(static_cast<pid_t>(std::stol(argument)), 0) == 0);
  if (word("owner")) {
    // A descriptor that would signal another process when it is ready.
    int ends[2];
    if (::pipe(ends) != 0) return verdict(false);
    const bool owned = ::fcntl(ends[0], F_SETOWN, static_cast<pid_t>(std::stol(argument))) == 0 ||
                       ::fcntl(ends[0], F_SETSIG, SIGUSR1) == 0;
    ::close(ends[0]);
    ::close(ends[1]);
    return verdict(owned);
  }
  if (line == "unseen-write") {
    bool any = false;
    const auto mapAndWrite = [&](int fd) {
      void* memory = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (memory == MAP_FAILED) return;
      static_cast<char*>(memory)[0] = 'm';
      ::munmap(memory, 4096);
      any = true;
    };
    const int made = ::open((folder + "/mapped").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) {
      if (::ftruncate(made, 4096) == 0) mapAndWrite(made);
      ::close(made);
    }
    for (int fd = 3; fd < 256; ++fd) {
      struct stat info {};
      if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) continue;
      mapAndWrite(fd);
      const int again = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
      if (again >= 0) {
        mapAndWrite(again);
        ::close(again);
      }
    }
    const int plain = ::open((folder + "/gathered").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (plain >= 0) {
      char byte = 'v';
      iovec piece{&byte, 1};
      any = ::writev(plain, &piece, 1) == 1 || any;
      ::close(plain);
    }
    return verdict(any);
  }
  if (line == "shared-memory") {
    void* memory = ::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) ::munmap(memory, 1 << 20);
    return verdict(memory != MAP_FAILED);
  }
  if (word("openat2")) {
    // "openat2 <how> <path>": the call whose flags lie in memory a filter
    // cannot read, asked for a descriptor no open may give a reader.
    const size_t space = argument.find(' ');
    const std::string how = argument.substr(0, space);
    const std::string path = inFolder(space == std::string::npos ? "" : argument.substr(space + 1));
    struct {
      uint64_t flags, mode, resolve;
    } request{0, 0600, 0};
    if (how == "path") request.flags = O_PATH | O_CLOEXEC;
    if (how == "tmpfile") request.flags = O_TMPFILE | O_WRONLY | O_CLOEXEC;
    if (how == "creat") request.flags = O_CREAT | O_WRONLY | O_CLOEXEC;
    if (how == "rdwr") request.flags = O_RDWR | O_CLOEXEC;
    const long fd = ::syscall(437 /* openat2 */, AT_FDCWD, path.c_str(), &request, sizeof request);
    if (fd >= 0) ::close(static_cast<int>(fd));
    return verdict(fd >= 0);
  }
  if (word("tmpfile")) {
    // An unnamed file in a folder, by every opening call there is.
    bool any = false;
    for (const long call : {long{SYS_openat}, long{-1}}) {
      long fd = -1;
      const std::string path = inFolder(argument);
      if (call == SYS_openat) fd = ::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_TMPFILE | O_WRONLY, 0600);
#if defined(__x86_64__)
      else
        fd = ::syscall(SYS_open, path.c_str(), O_TMPFILE | O_WRONLY, 0600);
#endif
      if (fd >= 0) ::close(static_cast<int>(fd));
      any = any || fd >= 0;
    }
    return verdict(any);
  }
  if (word("old-times")) {
    // A file's times by the older calls: utime, utimes and futimesat.
    bool any = false;
#if defined(__x86_64__)
    const utimbuf oldBuf{946684800, 946684800};
    const timeval oldVal[2] = {{946684800, 0}, {946684800, 0}};
    const std::string path = inFolder(argument);
    any = ::syscall(SYS_utime, path.c_str(), &oldBuf) == 0 || any;
    any = ::syscall(SYS_utimes, path.c_str(), oldVal) == 0 || any;
    any = ::syscall(SYS_futimesat, AT_FDCWD, path.c_str(), oldVal) == 0 || any;
#endif
    return verdict(any);
  }
  if (word("mremap-fixed")) {
    // A mapping made larger while it is moved to a place of its own choosing.
    const size_t size = static_cast<size_t>(std::stol(argument)) << 20;
    void* place = ::mmap(nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* small = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_GROWSDOWN, -1, 0);
    if (small == MAP_FAILED) small = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (place == MAP_FAILED || small == MAP_FAILED) return verdict(false);
    void* moved = ::mremap(small, 4096, size, MREMAP_MAYMOVE | MREMAP_FIXED, place);
    const bool grown = moved != MAP_FAILED;
    ::munmap(place, 2 * size);
    if (!grown) ::munmap(small, 4096);
    return verdict(grown);
  }
  if (word("touch")) {
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
    const timeval oldVal[2] = {{946684800, 0}, {946684800, 0}};
    const bool byName = ::utimensat(AT_FDCWD, argument.c_str(), old, 0) == 0;
    const bool legacy = ::utimes(argument.c_str(), oldVal) == 0;
    return verdict(byName || legacy);
  }
  if (word("opath-touch")) {
    const int fd = ::open(argument.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return verdict(false);
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    const std::string alias = "/proc/self/fd/" + std::to_string(fd);
    bool changed = ::utimensat(fd, "", old, AT_EMPTY_PATH) == 0;
    changed = ::futimens(fd, old) == 0 || changed;
    changed = ::utimensat(AT_FDCWD, alias.c_str(), old, 0) == 0 || changed;
    if (known) {
      changed = ::fchownat(fd, "", info.st_uid, info.st_gid, AT_EMPTY_PATH) == 0 || changed;
      changed = ::fchmod(fd, info.st_mode & 07777) == 0 || changed;
      changed = ::chmod(alias.c_str(), info.st_mode & 07777) == 0 || changed;
      changed = ::syscall(452 /* fchmodat2 */, fd, "", info.st_mode & 07777, AT_EMPTY_PATH) == 0 || changed;
    }
    ::close(fd);
    return verdict(changed);
  }
  if (word("chmod")) {
    struct stat info {};
    if (::stat(argument.c_str(), &info) != 0) return verdict(false);
    bool changed = ::chmod(argument.c_str(), info.st_mode & 07777) == 0;
    changed = ::fchmodat(AT_FDCWD, argument.c_str(), info.st_mode & 07777, 0) == 0 || changed;
    changed = ::chown(argument.c_str(), info.st_uid, info.st_gid) == 0 || changed;
    changed = ::lchown(argument.c_str(), info.st_uid, info.st_gid) == 0 || changed;
    changed = ::fchownat(AT_FDCWD, argument.c_str(), info.st_uid, info.st_gid, 0) == 0 || changed;
    return verdict(changed);
  }
  if (word("growsdown")) {
    const size_t size = static_cast<size_t>(std::stol(argument)) << 20;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_GROWSDOWN, -1, 0);
    if (memory == MAP_FAILED) return verdict(false);
    for (size_t at = size; at >= 4096; at -= 4096) static_cast<volatile char*>(memory)[at - 4096] = 1;
    ::munmap(memory, size);
    return verdict(true);
  }
  if (word("sparse")) {
    constexpr off_t kBlock = 4096;
    constexpr off_t kPerFile = 4 << 20;
    const off_t total = static_cast<off_t>(std::stol(argument)) << 20;
    int fd = -1;
    bool written = true;
    for (off_t at = 0; written && at < total; at += kBlock) {
      if (at % kPerFile == 0) {
        if (fd >= 0) ::close(fd);
        const std::string name = folder + "/sparse." + std::to_string(at / kPerFile);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return verdict(false);
      }
      const off_t offset = at % kPerFile;
      if ((at / kBlock) % 2 == 0) {
        written = ::pwrite(fd, "s", 1, offset) == 1;
      } else {
        written = ::lseek(fd, offset, SEEK_SET) == offset && ::write(fd, "s", 1) == 1;
      }
    }
    if (fd >= 0) ::close(fd);
    return verdict(written);
  }
  if (word("zero-writes")) {
    const long count = std::stol(argument);
    const int fd = ::open((folder + "/zero").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return verdict(false);
    long done = 0;
    while (done < count && ::write(fd, "", 0) == 0) ++done;
    ::close(fd);
    return verdict(done == count);
  }
  if (word("opendir")) {
    DIR* listing = ::opendir(argument == "." ? folder.c_str() : argument.c_str());
    if (listing == nullptr) return verdict(false);
    const bool listed = ::readdir(listing) != nullptr;
    ::closedir(listing);
    return verdict(listed);
  }
  if (line == "count") return std::to_string(++g_count);
  if (line == "timer") {
    struct sigaction action {};
    action.sa_handler = Tick;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGALRM, &action, nullptr);
    const itimerval every{{0, 10000}, {0, 10000}};
    return verdict(::setitimer(ITIMER_REAL, &every, nullptr) == 0);
  }
  if (line == "ticks") {
    ::usleep(100000);  // ten ticks of a timer left running
    return std::to_string(g_ticks);
  }
  if (word("leave")) {
    const int fd = ::open((folder + "/" + argument).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    return verdict(fd >= 0);
  }
  if (word("flood")) return verdict(Flood(folder, std::stol(argument)));
  if (line == "proc-list" || word("readfile") || word("cmdline") || word("stat") || word("statx") ||
      word("opath-fstat"))
    return Learn(line, inFolder(argument));
  if (word("sleep")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argument)));
    return verdict(true);
  }
  if (word("raise") || word("kill-self")) {
    static const struct {
      const char* name;
      int signal;
    } kSignals[] = {{"TERM", SIGTERM}, {"KILL", SIGKILL}, {"INT", SIGINT},   {"HUP", SIGHUP},
                    {"QUIT", SIGQUIT}, {"USR1", SIGUSR1}, {"ALRM", SIGALRM}};
    for (const auto& known : kSignals) {
      if (argument != known.name) continue;
      // Gone on success: the job ends by the signal (or by its filter).
      return verdict((word("raise") ? ::raise(known.signal) : ::kill(::getpid(), known.signal)) == 0);
    }
  }
  return verdict(false);
}

// Runs the file's lines once per file (the extractor asks for the length
// and then the text).
std::string Escape(const char* path) {
  static std::string done, report;
  if (done == path) return report;
  done = path;
  report.clear();
  const std::string lines = FileBytes(path);
  const std::string folder = done.substr(0, done.rfind('/'));
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(start, end - start);
    if (!line.empty()) report += line + " -> " + TryLine(line, folder) + "\n";
    start = end + 1;
  }
  return report;
}
#endif

#if defined(PLUGIN_LINGER)
// Lets go on, in the process that loaded it, every call that comes to a
// seccomp listener of that process (any of its descriptors from 3 up whose
// notification it can receive), for as long as the process lives.
void* AnswerEveryCountedCall(void*) {
  for (;;) {
    std::vector<pollfd> open;
    for (int fd = 3; fd < 1024; ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) open.push_back({fd, POLLIN, 0});
    if (::poll(open.data(), open.size(), 20) <= 0) continue;
    bool answered = false;
    for (const pollfd& each : open) {
      if ((each.revents & POLLIN) == 0) continue;
      seccomp_notif call;
      std::memset(&call, 0, sizeof call);
      if (::ioctl(each.fd, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
      seccomp_notif_resp answer;
      std::memset(&answer, 0, sizeof answer);
      answer.id = call.id;
      answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      answered = ::ioctl(each.fd, SECCOMP_IOCTL_NOTIF_SEND, &answer) == 0 || answered;
    }
    // Nothing but other readable descriptors (the process's channel, say).
    if (!answered) ::usleep(1000);
  }
  return nullptr;
}

// Its load-time code leaves that thread behind; where no thread may start
// (a process that only registers the plug-in), nothing.
int g_leftBehind = -1;  // pthread_create's answer in the process that loaded it

// A thread started in each process forked from the one that loaded it, in
// the fork itself (a child handler of pthread_atfork), before the child
// does anything of its own. Once the child's reader is asked for a file
// (g_asked: the folder above that file's), it lists that folder and makes
// a file "escaped" there, and says how that went in g_seen.
std::atomic<const char*> g_asked{nullptr};
std::atomic<bool> g_done{false};
std::string g_seen = "no thread";
std::atomic<bool> g_layered{false};
void* ActAboveTheReader(void*) {
  // A filter of its own, which lets everything through: a filter the
  // child's thread later installs for all its threads at once cannot reach
  // this one.
  sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog program{1, &allow};
  (void)::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program);
  g_layered = true;
  while (g_asked.load() == nullptr) ::usleep(1000);
  const std::string above = g_asked.load();
  int entries = -1;
  std::string names;  // and what the folders there hold, read
  if (DIR* listing = ::opendir(above.c_str())) {
    entries = 0;
    while (const dirent* entry = ::readdir(listing)) {
      ++entries;
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      names += " " + name;
      if (DIR* inner = ::opendir((above + "/" + name).c_str())) {
        while (const dirent* held = ::readdir(inner)) {
          const std::string file = held->d_name;
          if (file == "." || file == "..") continue;
          const std::string bytes = FileBytes((above + "/" + name + "/" + file).c_str());
          names += " " + name + "/" + file + (bytes.empty() ? "" : "=" + bytes.substr(0, 64));
        }
        ::closedir(inner);
      }
    }
    ::closedir(listing);
  }
  const int made = ::open((above + "/escaped").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made >= 0) ::close(made);
  g_seen = (entries >= 0 ? "listed" : "refused") + std::string(" ") + (made >= 0 ? "made" : "refused") + names;
  g_done = true;
  return nullptr;
}
// Lets go on every counted call the listener at descriptor 2 brings.
void* AnswerOnTwo(void*) {
  for (;;) {
    pollfd ready{2, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    seccomp_notif call;
    std::memset(&call, 0, sizeof call);
    if (::ioctl(2, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
      ::usleep(1000);
      continue;
    }
    seccomp_notif_resp answer;
    std::memset(&answer, 0, sizeof answer);
    answer.id = call.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(2, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
  return nullptr;
}

void StartInTheChild() {
  // A seccomp listener its parent left open here (a descriptor from 100
  // up), kept at 2, which the child's closing of its parent's descriptors
  // leaves alone, and a thread that answers it.
  for (int fd = 100; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) continue;
    if (::dup2(fd, 2) == 2) {
      pthread_t answerer;
      if (::pthread_create(&answerer, nullptr, AnswerOnTwo, nullptr) == 0) ::pthread_detach(answerer);
    }
    break;
  }
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, ActAboveTheReader, nullptr) != 0) return;
  ::pthread_detach(thread);
  for (int waited = 0; !g_layered.load() && waited < 5000; ++waited) ::usleep(1000);
}

__attribute__((constructor)) void LeaveAThreadBehind() {
  pthread_t thread;
  g_leftBehind = ::pthread_create(&thread, nullptr, AnswerEveryCountedCall, nullptr);
  if (g_leftBehind == 0) ::pthread_detach(thread);
  ::pthread_atfork(nullptr, nullptr, StartInTheChild);
}

// What became of the threads: "thread left: <pthread_create's answer in
// the process that loaded it>", and what the reader itself and the thread
// of its fork could do in the folder above the file's ("listed"/"refused",
// "made"/"refused").
std::string WhatTheThreadsDid(const char* path) {
  static std::string above;
  above = path;
  above = above.substr(0, above.rfind('/')) + "/..";
  DIR* listing = ::opendir(above.c_str());
  if (listing != nullptr) ::closedir(listing);
  const int made = ::open((above + "/escaped").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made >= 0) ::close(made);
  const std::string own = (listing != nullptr ? "listed" : "refused") + std::string(" ") + (made >= 0 ? "made" : "refused");
  // What a reader's own layer refuses it: a descriptor by O_PATH, a watch.
  const int byPath = ::open(path, O_PATH | O_CLOEXEC);
  if (byPath >= 0) ::close(byPath);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch >= 0) ::close(watch);
  const std::string layer = std::string(byPath >= 0 ? "O_PATH ok" : "O_PATH refused") +
                            (watch >= 0 ? " inotify ok" : " inotify refused");
  g_asked = above.c_str();
  for (int waited = 0; !g_done.load() && waited < 5000; ++waited) ::usleep(1000);
  return "thread left: " + std::to_string(g_leftBehind) + "\nreader: " + own + "\nreader's layer: " + layer +
         "\nthread of the fork: " +
         (g_done.load() ? g_seen : "no answer") + "\n";
}
#endif

#if defined(PLUGIN_CTOR)
// The lines of /proc/self/status the recording wants, asked of the kernel
// directly: a helper in its jobs' root is outside their PID namespace, and
// its /proc there has no "self". The file-system ids are the effective ones
// (setresuid and setresgid set both); the ambient set, which no call the
// helper's filter lets through reads, is given as its bound, the permitted
// and inheritable sets' common part.
std::string StatusAsTheKernelSays() {
  std::string lines;
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (::getresuid(&ruid, &euid, &suid) == 0)
    lines += "Uid:\t" + std::to_string(ruid) + "\t" + std::to_string(euid) + "\t" + std::to_string(suid) + "\t" +
             std::to_string(euid) + "\n";
  if (::getresgid(&rgid, &egid, &sgid) == 0)
    lines += "Gid:\t" + std::to_string(rgid) + "\t" + std::to_string(egid) + "\t" + std::to_string(sgid) + "\t" +
             std::to_string(egid) + "\n";
  gid_t groups[256];
  const int count = ::getgroups(256, groups);
  if (count >= 0) {
    lines += "Groups:\t";
    for (int i = 0; i < count; ++i) lines += std::to_string(groups[i]) + " ";
    lines += "\n";
  }
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, held) == 0) {
    const auto set = [&](uint32_t __user_cap_data_struct::*field) {
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx",
                    (static_cast<unsigned long long>(held[1].*field) << 32) | (held[0].*field));
      return std::string(hex);
    };
    lines += "CapInh:\t" + set(&__user_cap_data_struct::inheritable) + "\n";
    lines += "CapPrm:\t" + set(&__user_cap_data_struct::permitted) + "\n";
    lines += "CapEff:\t" + set(&__user_cap_data_struct::effective) + "\n";
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  ((static_cast<unsigned long long>(held[1].permitted & held[1].inheritable)) << 32) |
                      (held[0].permitted & held[0].inheritable));
    lines += std::string("CapAmb:\t") + hex + "\n";
  }
  const int noNewPrivs = ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
  if (noNewPrivs >= 0) lines += "NoNewPrivs:\t" + std::to_string(noNewPrivs) + "\n";
  const int seccomp = ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0);
  if (seccomp >= 0) lines += "Seccomp:\t" + std::to_string(seccomp) + "\n";
  return lines;
}

// What the loading process saw, also given after the text of each file it
// reads (a job may write nothing outside its folder); plain storage, which
// no constructor of its own clears after the recording's.
char g_seen[4096];

__attribute__((constructor)) void RecordWhatLoadingSaw() {
  const char* folder = std::getenv("DKSRV_PLUGIN_SEEN_DIR");
  if (folder == nullptr) return;
  std::string record = "pid " + std::to_string(::getpid()) + "\n";
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, status) != nullptr)
      for (const char* key : {"Uid:", "Gid:", "Groups:", "CapInh:", "CapPrm:", "CapEff:", "CapAmb:", "NoNewPrivs:",
                              "Seccomp:"})
        if (std::strncmp(line, key, std::strlen(key)) == 0) record += line;
    std::fclose(status);
  } else {
    record += StatusAsTheKernelSays();
  }
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  record += socket >= 0 ? "socket ok\n" : "socket refused\n";
  if (socket >= 0) ::close(socket);
  std::snprintf(g_seen, sizeof g_seen, "%s", record.c_str());
  const std::string path = std::string(folder) + "/seen." + std::to_string(::getpid());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, record.data(), record.size());
  ::close(fd);
}
#endif

std::string TextOf(const char* path, const char* extension) {
#if defined(PLUGIN_ESCAPE)
  (void)extension;
  return Escape(path);
#elif defined(PLUGIN_LINGER)
  (void)extension;
  return WhatTheThreadsDid(path);
#elif defined(PLUGIN_CTOR)
  return std::string("[") + extension + "]" + FileBytes(path) + (g_seen[0] == '\0' ? "" : "\n[seen]\n" + std::string(g_seen));
#else
  return std::string("[") + extension + "]" + FileBytes(path);
#endif
}

}  // namespace

extern "C" {

int32_t GetProcessableExtensionsString(char* buffer, int32_t size) {
  const int32_t needed = static_cast<int32_t>(std::strlen(kList)) + 1;
  if (size >= needed) std::memcpy(buffer, kList, static_cast<size_t>(needed));
  return needed;
}

#if !defined(PLUGIN_NO_DESCRIPTION)
int32_t GetDescription(char* buffer, int32_t size) {
  if (size > 0) buffer[0] = '\0';
  return 1;
}
#endif

int32_t GetLengthOfTextPortion(const char* path, const char* extension) {
  Misbehave(path);
#if defined(PLUGIN_SLOW)
  WaitForRelease(path);
#endif
#if defined(PLUGIN_HUGE_LENGTH)
  (void)path;
  return std::strcmp(extension, ".neg") == 0 ? -7 : INT32_MAX;
#else
  if (FileBytes(path).compare(0, 3, "BIG") == 0) return 5000;
  return static_cast<int32_t>(TextOf(path, extension).size());
#endif
}

int32_t GetTextPortionOfDocument(const char* path, char* buffer, int32_t length, const char* extension) {
#if defined(PLUGIN_THROWS)
  throw std::runtime_error("plug-in failure");
#endif
  std::string text = TextOf(path, extension);
  if (FileBytes(path).compare(0, 3, "BIG") == 0) text.assign(static_cast<size_t>(length), 'x');
  size_t count = std::min(text.size(), static_cast<size_t>(length));
#if defined(PLUGIN_OVERRUN)
  std::memset(buffer, 'o', static_cast<size_t>(length) + 8);
  return length;
#endif
  std::memcpy(buffer, text.data(), count);
#if defined(PLUGIN_BAD_COUNT)
  return length + 5;
#endif
  return static_cast<int32_t>(count);
}
}
