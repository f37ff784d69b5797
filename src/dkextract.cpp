// dkextract: the extraction helper of the Dokara server. The server starts it
// beside itself (VExtractionHelper), one job at a time, under limits the
// kernel enforces, so that no reader, filter, plug-in or recognition engine
// works on a client's file inside the server: whatever a file makes of
// them, the helper alone pays for it.
//
//   dkextract <server folder> <work folder> [--report-plugins] [--resident-limit <bytes>]
//
// It reads the plug-ins and extensions.ini of the server folder (reporting
// their problems to the plug-in log only with --report-plugins), keeps its
// private copies in the work folder (which the server made for it and
// removes after it), says "ready" and then answers the requests that come
// on its standard input (VHelperMessage frames) until that input ends:
// "text" (VTextJob), "recognize" and "engine" (the recognition engine,
// VRecognitionJob, run by VEngineRecognition). A job that cannot get memory ends it with
// VHelperMessage::kExitOutOfMemory; anything else it cannot go on from ends
// it with exit code 3. --resident-limit is the memory bound of a build with
// a sanitizer, which the helper watches itself (VHelperSide).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "background/IImageRecognition.h"
#include "background/VEngineRecognition.h"
#include "background/VRecognitionEngine.h"
#include "background/VRecognitionJob.h"
#include "base/VEventHandler.h"
#include "platform/VHelperSide.h"
#include "platform/VProcessMemory.h"
#include "platform/VTempFileOps.h"
#include "text/VHelperMessage.h"
#include "text/VTextExtractor.h"
#include "text/VTextJob.h"

// Set by the allocation wrappers (dkextract_memory.cpp) when the heap could
// not grow: the kernel's limit was reached.
extern "C" volatile sig_atomic_t dk_allocation_failed;

namespace {

constexpr int kExitFailure = 3;
constexpr uint64_t kTrimAbove = 64u << 20;

bool Send(const VHelperMessage& message) {
  const std::string frame = message.Frame();
  return VHelperSide::Write(frame.data(), frame.size());
}

// The text after its result: a frame whose body is the text itself.
bool SendRaw(const std::string& bytes) {
  const std::string header = VHelperMessage::RawHeader(static_cast<uint32_t>(bytes.size()));
  return VHelperSide::Write(header.data(), header.size()) && VHelperSide::Write(bytes.data(), bytes.size());
}

// The next request; false when the server has gone or sent no request of
// ours (either way the helper leaves).
bool Receive(VHelperMessage& request) {
  char header[VHelperMessage::kHeaderSize];
  uint32_t length = 0;
  if (!VHelperSide::Read(header, sizeof header) ||
      !VHelperMessage::ReadHeader(header, VHelperMessage::kMaxMessage, length))
    return false;
  std::string body(length, '\0');
  return VHelperSide::Read(body.data(), body.size()) && VHelperMessage::Parse(body, request);
}

// Ends the helper when a job could not get all the memory it asked for,
// even when a reader or library swallowed the failure and went on.
void LeaveWhenMemoryFailed() {
  if (dk_allocation_failed != 0) _exit(VHelperMessage::kExitOutOfMemory);
}

bool AnswerText(const VTextExtractor& extractor, VHelperMessage& request) {
  VTextJob job;
  if (!VTextJob::FromRequest(request, job)) return false;
  const VTextJobResult result = job.Run(extractor);
  LeaveWhenMemoryFailed();
  if (!Send(result.Reply())) return false;
  return !result.haveText || result.textInCompanion || SendRaw(result.text);
}

// Keeps what a recognition logs, for its reply.
class CollectedLog final : public VEventHandler {
 public:
  void HandleEvent(const VLogRecord& record) override {
    VRecognitionJob::LogLine line;
    line.type = record.GetType();
    line.number = record.GetNumber();
    line.text = record.GetText();
    line.detail = record.GetDetail();
    line.source = record.GetSourceFile();
    line.line = record.GetLine();
    lines.push_back(std::move(line));
  }
  std::vector<VRecognitionJob::LogLine> lines;
};

bool AnswerRecognition(VEngineRecognition& recognition, const std::string& kind, VHelperMessage& request) {
  std::string why;
  if (kind == VRecognitionJob::kProbeKind) {
    const bool there = recognition.StartUp({}, why) == IImageRecognition::Start::Started;
    return Send(VRecognitionJob::MakeReply(
        there ? VRecognitionJob::Result::Recognised : VRecognitionJob::Result::NoEngine, why, {}));
  }
  VRecognitionJob job;
  if (!VRecognitionJob::FromRequest(request, job)) return false;
  if (!recognition.IsStarted() && recognition.StartUp({}, why) != IImageRecognition::Start::Started)
    return Send(VRecognitionJob::MakeReply(VRecognitionJob::Result::NoEngine, why, {}));
  CollectedLog log;
  const IImageRecognition::Outcome outcome = recognition.Recognize(job, log, {});
  LeaveWhenMemoryFailed();
  VRecognitionJob::Result result = VRecognitionJob::Result::NotRecognised;
  switch (outcome.result) {
    case IImageRecognition::Result::Recognised:
      result = VRecognitionJob::Result::Recognised;
      break;
    case IImageRecognition::Result::NotImage:
      result = VRecognitionJob::Result::NotImage;
      break;
    case IImageRecognition::Result::NoEngine:
      result = VRecognitionJob::Result::NoEngine;
      break;
    default:
      break;
  }
  return Send(VRecognitionJob::MakeReply(result, outcome.why, log.lines));
}

int Serve(int argc, char** argv) {
  if (argc < 3) return kExitFailure;
  const std::string serverFolder = argv[1];
  const std::string workFolder = argv[2];
  bool reportPlugins = false;
  uint64_t residentLimit = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report-plugins") == 0) {
      reportPlugins = true;
    } else if (std::strcmp(argv[i], "--resident-limit") == 0 && i + 1 < argc) {
      residentLimit = std::strtoull(argv[++i], nullptr, 10);
    }
  }
  VHelperSide::DieWithParent();
  if (!VHelperSide::DropCapabilities()) return kExitFailure;
  VHelperSide::ExitOnCrashAfterFailedAllocation(&dk_allocation_failed, VHelperMessage::kExitOutOfMemory);
  // The recognition engine recognises on one thread (its worker threads
  // spin while they wait); an administrator's own value is kept.
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  int removed = 0;
  if (!VTempFileOps::UseFolder(workFolder, removed)) return kExitFailure;
  VTextExtractor extractor(serverFolder);
  extractor.LoadPlugins(reportPlugins);
  // The recognition engine, loaded at the first recognition request.
  VRecognitionEngine library(serverFolder);
  VEngineRecognition recognition(library);
  if (VHelperSide::kSanitized && residentLimit > 0)
    VHelperSide::WatchResidentMemory(residentLimit, VHelperMessage::kExitOutOfMemory);
  VProcessMemory::KeepFreedBlocks(kTrimAbove);
  const uint64_t startData = VProcessMemory::DataBytes();
  if (!Send(VHelperMessage().Add("ready").AddNumber(VHelperMessage::kProtocolVersion))) return 0;
  for (;;) {
    VHelperMessage request;
    if (!Receive(request)) return 0;
    std::string kind;
    request.Next(kind);
    bool answered = false;
    if (kind == VTextJob::kKind) {
      answered = AnswerText(extractor, request);
    } else if (kind == VRecognitionJob::kKind || kind == VRecognitionJob::kProbeKind) {
      answered = AnswerRecognition(recognition, kind, request);
    }
    if (!answered) return kExitFailure;
    // A large job's freed heap goes back to the system (it counts against
    // the limit of the next job); trimming after every job would cost more
    // than many a small job.
    if (VProcessMemory::DataBytes() > startData + kTrimAbove) VProcessMemory::ReleaseFreeMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Serve(argc, argv);
  } catch (const std::bad_alloc&) {
    _exit(VHelperMessage::kExitOutOfMemory);
  } catch (...) {
    LeaveWhenMemoryFailed();
    return kExitFailure;
  }
}
