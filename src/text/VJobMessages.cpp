/*
 * Builds and parses the helper-channel messages for one job: the server's "job" request with its
 * folder and limits, the helper's "started" reply with the child's process id, and its "ended"
 * reply with how the job finished. Each builder writes its kind and then its fields in a fixed
 * order, and each parser reads them back in that same order. A parse fails on a wrong kind, a
 * number past its bound or any field left over. FromRequest starts after the kind, which its
 * caller has already read.
 */
#include "text/VJobMessages.h"

#include <climits>

namespace {

// Only an id from 1 to INT_MAX is accepted, so the cast yields a positive pid.
bool ProcessId(VHelperMessage& message, pid_t& pid) {
  uint64_t number = 0;
  if (!message.NextNumber(number, INT_MAX) || number == 0) return false;
  pid = static_cast<pid_t>(number);
  return true;
}

}  // namespace

VHelperMessage VJobStart::Request() const {
  VHelperMessage request;
  request.Add(kKind).Add(folder).AddNumber(cpuSeconds).AddNumber(folderBytes).AddNumber(writtenBytes);
  return request;
}

bool VJobStart::FromRequest(VHelperMessage& request, VJobStart& start) {
  // A well-formed request with an empty folder is still refused.
  return request.Next(start.folder) && request.NextNumber(start.cpuSeconds) &&
         request.NextNumber(start.folderBytes) && request.NextNumber(start.writtenBytes) && request.AtEnd() &&
         !start.folder.empty();
}

VHelperMessage VJobStarted::Reply(pid_t pid) {
  VHelperMessage reply;
  reply.Add(kKind).AddNumber(static_cast<uint64_t>(pid));
  return reply;
}

bool VJobStarted::FromReply(VHelperMessage& reply, pid_t& pid) {
  std::string kind;
  return reply.Next(kind) && kind == kKind && ProcessId(reply, pid) && reply.AtEnd();
}

VHelperMessage VJobEnded::Reply(const VJobProcess::Ending& ending) {
  VHelperMessage reply;
  reply.Add(kKind)
      .AddNumber(static_cast<uint64_t>(ending.pid))
      .AddNumber(ending.exited ? 1 : 0)
      .AddNumber(static_cast<uint64_t>(ending.code))
      .AddNumber(static_cast<uint64_t>(ending.signal))
      .AddNumber(static_cast<uint64_t>(ending.cpu.count()))
      .AddNumber(ending.peakResident)
      .AddNumber(ending.folderBytes)
      .AddNumber(ending.overBound ? 1 : 0)
      .AddNumber(ending.counted ? 1 : 0)
      .AddNumber(ending.written);
  return reply;
}

bool VJobEnded::FromReply(VHelperMessage& reply, pid_t pid, VJobProcess::Ending& ending) {
  std::string kind;
  uint64_t code = 0, signal = 0, cpu = 0;
  ending = VJobProcess::Ending();
  // Fields are read in Reply's order; a well-formed reply naming another pid is refused.
  if (!reply.Next(kind) || kind != kKind || !ProcessId(reply, ending.pid) || ending.pid != pid ||
      !reply.NextFlag(ending.exited) || !reply.NextNumber(code, 255) || !reply.NextNumber(signal, 64) ||
      !reply.NextNumber(cpu, INT64_MAX) || !reply.NextNumber(ending.peakResident) ||
      !reply.NextNumber(ending.folderBytes) || !reply.NextFlag(ending.overBound) || !reply.NextFlag(ending.counted) ||
      !reply.NextNumber(ending.written) || !reply.AtEnd())
    return false;
  // The bounds checked above keep these casts in range.
  ending.code = static_cast<int>(code);
  ending.signal = static_cast<int>(signal);
  ending.cpu = std::chrono::milliseconds(static_cast<int64_t>(cpu));
  return true;
}
