#include "platform/VProcessMemory.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

uint64_t StatusField(const char* name) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(name) + ":";
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, prefix.size(), prefix) == 0)
      return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
  return 0;
}

// The descriptor KeepOwnStatm opened; a fork reads its own /proc again.
int g_ownStatm = -1;

void ForgetOwnStatm() {
  g_ownStatm = -1;
}

}  // namespace

uint64_t VProcessMemory::DataBytes() {
  // statm's sixth field: data and stack pages, one short line to read (the
  // helper asks after every job).
  unsigned long long pages[6] = {};
  int read = 0;
  if (g_ownStatm >= 0) {
    char line[256];
    const ssize_t got = pread(g_ownStatm, line, sizeof line - 1, 0);
    line[got > 0 ? got : 0] = '\0';
    read = std::sscanf(line, "%llu %llu %llu %llu %llu %llu", &pages[0], &pages[1], &pages[2], &pages[3], &pages[4],
                       &pages[5]);
  } else {
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return 0;
    read = std::fscanf(statm, "%llu %llu %llu %llu %llu %llu", &pages[0], &pages[1], &pages[2], &pages[3], &pages[4],
                       &pages[5]);
    std::fclose(statm);
  }
  return read == 6 ? pages[5] * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

void VProcessMemory::KeepOwnStatm() {
  if (g_ownStatm >= 0) close(g_ownStatm);
  static const bool forgotten = pthread_atfork(nullptr, nullptr, ForgetOwnStatm) == 0;
  (void)forgotten;
  g_ownStatm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
}

uint64_t VProcessMemory::ResidentBytes() {
  return StatusField("VmRSS");
}

uint64_t VProcessMemory::PeakResidentBytes() {
  return StatusField("VmHWM");
}

bool VProcessMemory::ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

void VProcessMemory::ReleaseFreeMemory() {
  malloc_trim(0);
}

void VProcessMemory::KeepFreedBlocks(uint64_t bytes) {
  const int size = static_cast<int>(std::min<uint64_t>(bytes, INT32_MAX));
  mallopt(M_MMAP_THRESHOLD, size);
  mallopt(M_TRIM_THRESHOLD, size);
}
