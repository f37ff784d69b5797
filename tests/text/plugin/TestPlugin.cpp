// Extractor plug-ins for the tests, one behaviour per build (PLUGIN_*).
// The good one declares "tst.PDF.pdf.doc" and returns "[<extension>]" and the
// file's bytes; a file starting with "BIG" reports 5000 characters and gives
// as many as it is allowed.
//
// The misbehaving ones do what a library may do inside one call, before they
// would give the good one's text: spin on the processor for two minutes,
// take a gibibyte of memory a mebibyte at a time (touching every page),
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
// ("read <path>", "write <path>", "fork", "spawn", "exec": "<line> -> ok" or
// "<line> -> refused").
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <chrono>
#include <cstdint>
#include <cstdio>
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
  static std::vector<std::unique_ptr<char[]> > held;  // kept: a leak, as a library's would be
  for (int i = 0; i < 1024; ++i) {
    held.emplace_back(new char[1 << 20]);
    std::memset(held.back().get(), i, 1 << 20);
  }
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

bool TryLine(const std::string& line) {
  if (line.compare(0, 5, "read ") == 0) {
    const int fd = ::open(line.c_str() + 5, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char byte;
    const bool read = ::read(fd, &byte, 1) >= 0;
    ::close(fd);
    return read;
  }
  if (line.compare(0, 6, "write ") == 0) {
    const int fd = ::open(line.c_str() + 6, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, "x", 1) == 1;
    ::close(fd);
    return written;
  }
  if (line == "fork") {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return child > 0;
  }
  if (line == "spawn") {
    pid_t child = -1;
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    if (::posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (line == "exec") {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    ::execve(program, argv, environ);  // gone on success: the helper ends
    return false;
  }
  return false;
}

std::string Escape(const char* path) {
  std::string report;
  const std::string lines = FileBytes(path);
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(start, end - start);
    if (!line.empty()) report += line + (TryLine(line) ? " -> ok\n" : " -> refused\n");
    start = end + 1;
  }
  return report;
}
#endif

std::string TextOf(const char* path, const char* extension) {
#if defined(PLUGIN_ESCAPE)
  (void)extension;
  return Escape(path);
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
