#pragma once
// Killing a helper process from outside, as the out-of-memory killer or an
// operator would: finding it (by the marker the stalling test plug-in
// writes in its helper's folder, or among this process's children by name), and waiting until the
// kernel has ended it, so that what the server sees next is a dead helper
// and not one still on its way out.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/VTempFileOps.h"
#include "support/WaitFor.h"

namespace outside_kill {

// The state letter of /proc/<pid>/stat and its parent; false once it is gone.
inline bool ReadStat(pid_t pid, char& state, pid_t& parent, std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) return false;
  name = line.substr(open + 1, close - open - 1);
  state = line[close + 2];
  parent = static_cast<pid_t>(std::stol(line.substr(close + 4)));
  return true;
}

// Waits until the child `pid` of this process has ended so far that its
// owner's wait would see it (all its threads gone), without reaping it:
// true when it did within the event limit.
inline bool WaitUntilEnded(pid_t pid) {
  return WaitFor([pid] {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;  // reaped
    return info.si_pid == pid;
  });
}

// The live processes named `name` (their command, at most 15 characters)
// whose parent `parentTest` accepts.
template <typename ParentTest>
std::vector<pid_t> LiveProcesses(const std::string& name, ParentTest parentTest) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string file = entry.path().filename().string();
    if (file.empty() || file.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(file));
    char state = 0;
    pid_t parent = 0;
    std::string command;
    if (ReadStat(pid, state, parent, command) && command == name.substr(0, 15) && state != 'Z' && state != 'X' &&
        parentTest(parent))
      found.push_back(pid);
  }
  return found;
}

// This process's live children named `name`.
inline std::vector<pid_t> LiveChildren(const std::string& name) {
  return LiveProcesses(name, [](pid_t parent) { return parent == ::getpid(); });
}

// Whether `pid` is this process's child or a child of one of its children
// (a helper's job), and alive.
inline bool LiveDescendant(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  std::string name;
  if (!ReadStat(pid, state, parent, name) || state == 'Z' || state == 'X') return false;
  if (parent == ::getpid()) return true;
  char parentState = 0;
  pid_t grandparent = 0;
  return ReadStat(parent, parentState, grandparent, name) && grandparent == ::getpid();
}

// The helper whose start the holding test plug-in holds: the parent of a
// live process named "dkhold" that descends from this process; -1 while
// there is none.
inline pid_t HeldHelper() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string file = entry.path().filename().string();
    if (file.empty() || file.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    pid_t helper = 0;
    std::string name;
    const auto pid = static_cast<pid_t>(std::stol(file));
    if (!ReadStat(pid, state, helper, name) || name != "dkhold" || state == 'Z') continue;
    // Its helper is this process's child, or a child of its child (a server's).
    for (pid_t up = helper, depth = 0; depth < 3 && up > 1; ++depth) {
      char upState = 0;
      pid_t upParent = 0;
      std::string upName;
      if (!ReadStat(up, upState, upParent, upName)) break;
      if (upParent == ::getpid()) return helper;
      up = upParent;
    }
  }
  return -1;
}

// The live jobs of this process's helpers named `name`: children of its
// children.
inline std::vector<pid_t> LiveJobs(const std::string& name) {
  return LiveProcesses(name, [](pid_t parent) {
    char state = 0;
    pid_t grandparent = 0;
    std::string command;
    return ReadStat(parent, state, grandparent, command) && grandparent == ::getpid();
  });
}

// The id here of a live descendant whose own id is `seen`: a job in a PID
// namespace of its own knows itself by another number, which its
// /proc/<pid>/status names last on its "NSpid:" line. -1 when none.
inline pid_t DescendantSeenAs(pid_t seen) {
  if (LiveDescendant(seen)) return seen;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string file = entry.path().filename().string();
    if (file.empty() || file.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line) && line.rfind("NSpid:", 0) != 0) {
    }
    const size_t last = line.find_last_of(" \t");
    if (line.empty() || last == std::string::npos || line.substr(last + 1) != std::to_string(seen)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(file));
    if (pid != seen && LiveDescendant(pid)) return pid;
  }
  return -1;
}

// A live job of a helper of this process in which the stalling plug-in has
// entered its stall (it wrote its process id into "stalled" in its own
// folder), other than those in `known`; -1 when none came within the limit
// (a few helper starts under a sanitizer on a loaded machine). Jobs of
// other test programs running at the same time are not this process's
// descendants and are passed over.
inline pid_t WaitForStalledHelper(const std::vector<pid_t>& known = {}) {
  pid_t found = -1;
  WaitFor(
      [&] {
        std::error_code error;
        for (std::filesystem::directory_iterator it(VTempFileOps::TempFolder(), error), end; !error && it != end;
             it.increment(error)) {
          if (it->path().filename().string().rfind(VTempFileOps::kPrivatePrefix, 0) != 0) continue;
          std::ifstream in(it->path() / "stalled");
          long value = 0;
          if (!(in >> value) || value <= 0) continue;
          const pid_t pid = DescendantSeenAs(static_cast<pid_t>(value));
          if (pid <= 0 || std::find(known.begin(), known.end(), pid) != known.end()) continue;
          found = pid;
          return true;
        }
        return false;
      },
      4 * kEventLimitMs);
  return found;
}

}  // namespace outside_kill
