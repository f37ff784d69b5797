// ProcStatus: a number of a process's /proc/<pid>/status, for the
// benchmarks that watch the server program ("Threads"; "VmRSS" and "VmHWM"
// in kB).
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

// -1 when the process or the field is absent.
inline long ProcStatus(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}
