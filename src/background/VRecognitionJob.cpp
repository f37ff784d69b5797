/*
 * Turns a recognition job and its outcome into helper messages and back. Request writes the fields
 * in a fixed order, and FromRequest reads them in that same order after the kind has been
 * consumed. MakeReply caps the text and the number of log lines, and FromReply rejects anything
 * beyond those caps or with an unknown log type. Any mismatch in order or count makes a read
 * return false.
 */
#include "background/VRecognitionJob.h"

#include <algorithm>

#include "base/VLogRecord.h"

namespace {

constexpr const char* kReplyKind = "recognize-result";
constexpr size_t kMaxLogText = 4096;

// Reads one number limited to UINT32_MAX; `value` is changed only when the read succeeds.
bool LogNumber32(VHelperMessage& message, uint32_t& value) {
  uint64_t number = 0;
  if (!message.NextNumber(number, UINT32_MAX)) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

// The order here must stay the same as in FromRequest. The flags travel as 1 or 0.
VHelperMessage VRecognitionJob::Request() const {
  VHelperMessage request;
  request.Add(kKind)
      .Add(imagePath)
      .AddNumber(static_cast<uint32_t>(format))
      .Add(outputPath)
      .Add(workFolder)
      .AddNumber(byContent ? 1 : 0)
      .AddNumber(resultToCome ? 1 : 0);
  return request;
}

VHelperMessage VRecognitionJob::ProbeRequest() {
  VHelperMessage request;
  request.Add(kProbeKind);
  return request;
}

bool VRecognitionJob::FromRequest(VHelperMessage& request, VRecognitionJob& job) {
  uint32_t format = 0;
  // AtEnd rejects a request carrying extra fields.
  if (!request.Next(job.imagePath) || !LogNumber32(request, format) || !request.Next(job.outputPath) ||
      !request.Next(job.workFolder) || !request.NextFlag(job.byContent) || !request.NextFlag(job.resultToCome) ||
      !request.AtEnd())
    return false;
  job.format = static_cast<int32_t>(format);
  // A request naming no image or no output counts as damaged.
  return !job.imagePath.empty() && !job.outputPath.empty();
}

bool VRecognitionJob::FromReply(VHelperMessage& reply, Reply& result) {
  result = Reply();
  std::string kind;
  uint64_t outcome = 0;
  uint64_t count = 0;
  // The outcome may not exceed NoEngine, the last Result value; the log line count may not exceed
  // kMaxLogLines.
  if (!reply.Next(kind) || kind != kReplyKind || !reply.NextNumber(outcome, static_cast<uint64_t>(Result::NoEngine)) ||
      !reply.Next(result.notImage, kMaxLogText) || !reply.NextNumber(count, kMaxLogLines))
    return false;
  result.result = static_cast<Result>(outcome);
  for (uint64_t i = 0; i < count; ++i) {
    LogLine line;
    uint32_t type = 0;
    uint32_t number = 0;
    uint32_t at = 0;
    // Each line is six fields in MakeReply's order, and each text is read with kMaxLogText as its
    // limit.
    if (!LogNumber32(reply, type) || !LogNumber32(reply, number) || !reply.Next(line.text, kMaxLogText) ||
        !reply.Next(line.detail, kMaxLogText) || !reply.Next(line.source, kMaxLogText) || !LogNumber32(reply, at))
      return false;
    // Only what a recognition logs: information, errors, exceptions.
    if (type != LOG_INFORMATION && type != LOG_ERROR && type != LOG_EXCEPTION) return false;
    line.type = static_cast<int32_t>(type);
    line.number = number;
    line.line = static_cast<int32_t>(at);
    result.log.push_back(std::move(line));
  }
  // Trailing fields after the declared lines make the whole reply damaged.
  return reply.AtEnd();
}

// Texts are cut to kMaxLogText and only the first kMaxLogLines lines are sent. For example, 70
// lines give a count of 64 and 64 lines, so FromReply's limits are met.
VHelperMessage VRecognitionJob::MakeReply(Result result, const std::string& notImage, const std::vector<LogLine>& log) {
  VHelperMessage reply;
  reply.Add(kReplyKind)
      .AddNumber(static_cast<uint64_t>(result))
      .Add(notImage.substr(0, kMaxLogText))
      .AddNumber(std::min(log.size(), kMaxLogLines));
  for (size_t i = 0; i < log.size() && i < kMaxLogLines; ++i) {
    const LogLine& line = log[i];
    reply.AddNumber(static_cast<uint32_t>(line.type))
        .AddNumber(line.number)
        .Add(line.text.substr(0, kMaxLogText))
        .Add(line.detail.substr(0, kMaxLogText))
        .Add(line.source.substr(0, kMaxLogText))
        .AddNumber(static_cast<uint32_t>(line.line));
  }
  return reply;
}
