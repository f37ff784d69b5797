#pragma once
// VJobMessages: how the server has its extraction helper start the process
// of one job, and hears how it ended (VJobProcess on the helper's side).
//
// The server sends "job" with two descriptors (SCM_RIGHTS): the job's own
// channel (one end of a socket pair the server made; the job's request and
// reply travel there, never on the helper's channel, which the job does not
// hold) and the job's folder. The helper forks the job, answers "started"
// with its process id, and once the job has ended and is reaped, "ended"
// with how. Everything read is checked against its bounds. Values.
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/VJobProcess.h"
#include "text/VHelperMessage.h"

struct VJobStart {
  std::string folder;        // the job's folder as the server names it (its paths start so)
  uint64_t cpuSeconds = 0;   // the job's own CPU limit; 0: none
  uint64_t folderBytes = 0;  // what its folder may hold at most (where its writes cannot be counted)
  uint64_t writtenBytes = 0; // what it may write at most, every file and descriptor together; 0: no bound

  static constexpr const char* kKind = "job";
  static constexpr size_t kDescriptors = 2;  // its channel, its folder
  VHelperMessage Request() const;
  // After its kind; false for a damaged one.
  static bool FromRequest(VHelperMessage& request, VJobStart& start);
};

struct VJobStarted {
  static constexpr const char* kKind = "started";
  static VHelperMessage Reply(pid_t pid);
  static bool FromReply(VHelperMessage& reply, pid_t& pid);
};

struct VJobEnded {
  static constexpr const char* kKind = "ended";
  static VHelperMessage Reply(const VJobProcess::Ending& ending);
  // A reply for the job `pid`; false for a damaged one or another job's.
  static bool FromReply(VHelperMessage& reply, pid_t pid, VJobProcess::Ending& ending);
};
