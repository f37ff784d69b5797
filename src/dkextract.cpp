// dkextract: the extraction helper of the Dokara server. The server starts it
// beside itself (VExtractionHelper), one job at a time, under limits the
// kernel enforces, so that no reader, filter, plug-in or recognition engine
// works on a client's file inside the server: whatever a file makes of
// them, the helper alone pays for it.
//
//   dkextract <server folder> <work folder> [--report-plugins] [--resident-limit <bytes>]
//             [--account <name>] [--file-limit <bytes>] [--engine]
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
//
// Before it says "ready" the helper confines itself (VHelperSide::Confine),
// once the plug-ins (and, with --engine, the recognition engine) are
// loaded: run by root it becomes the --account (else "nobody"); it can start
// no process, write no file past --file-limit, and reach nothing of the
// archive: it reads the private copies the server puts in its work folder
// and writes the companions into the descriptors that come with the jobs.
// "ready" carries what the kernel could not confine ("" when nothing).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <filesystem>
#include <new>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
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

// The work folder as the confined helper reaches it: through a descriptor
// opened before it gave up root, so that no folder above it (the server
// folder, perhaps only root's to enter) is walked through again.
std::string g_workFolder;
std::string g_workAlias;

std::string InWorkFolder(const std::string& path) {
  if (g_workAlias.empty() || path.compare(0, g_workFolder.size(), g_workFolder) != 0 ||
      (path.size() > g_workFolder.size() && path[g_workFolder.size()] != '/'))
    return path;
  return g_workAlias + path.substr(g_workFolder.size());
}

// Closes the descriptors on leaving a job.
struct JobDescriptors {
  std::vector<int> fds = VHelperSide::TakeDescriptors();
  ~JobDescriptors() {
    for (int fd : fds) close(fd);
  }
};

bool AnswerText(const VTextExtractor& extractor, VHelperMessage& request) {
  VTextJob job;
  JobDescriptors passed;
  if (!VTextJob::FromRequest(request, job)) return false;
  // The request says whether the companion's descriptor came with it.
  const size_t expected = job.companionDescriptor == VTextJob::kCompanionToCome ? 1 : 0;
  if (passed.fds.size() != expected) return false;
  if (expected == 1) job.companionDescriptor = passed.fds[0];
  const std::string asSent = job.path;
  job.path = InWorkFolder(job.path);
  VTextJobResult result = job.Run(extractor);
  LeaveWhenMemoryFailed();
  // Its reasons name the file as the server named it.
  for (size_t at = result.why.find(job.path); job.path != asSent && at != std::string::npos;
       at = result.why.find(job.path, at + asSent.size()))
    result.why.replace(at, job.path.size(), asSent);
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
    const bool there = recognition.IsStarted() || recognition.StartUp({}, why) == IImageRecognition::Start::Started;
    return Send(VRecognitionJob::MakeReply(
        there ? VRecognitionJob::Result::Recognised : VRecognitionJob::Result::NoEngine, why, {}));
  }
  VRecognitionJob job;
  if (!VRecognitionJob::FromRequest(request, job)) return false;
  job.imagePath = InWorkFolder(job.imagePath);
  job.outputPath = InWorkFolder(job.outputPath);
  job.workFolder = InWorkFolder(job.workFolder);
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

// Every plug-in of IndexDll stays loaded for the helper's life: an
// extraction opens its plug-in again by the same name, which finds it
// loaded, where the confined helper could not read it any more.
void HoldPlugins(const std::string& serverFolder) {
  const std::string folder =
      serverFolder + (serverFolder.empty() || serverFolder.back() != '/' ? "/" : "") + "IndexDll";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code typeError;
    if (entry.path().extension() == ".so" && entry.is_regular_file(typeError))
      (void)dlopen(entry.path().string().c_str(), RTLD_NOW | RTLD_LOCAL);
  }
}

int Serve(int argc, char** argv) {
  if (argc < 3) return kExitFailure;
  const std::string serverFolder = argv[1];
  const std::string workFolder = argv[2];
  bool reportPlugins = false;
  bool loadEngine = false;
  uint64_t residentLimit = 0;
  uint64_t dataLimit = 0;
  VHelperSide::Confinement confinement;
  confinement.workFolder = workFolder;
  confinement.hidden.push_back(serverFolder);
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report-plugins") == 0) {
      reportPlugins = true;
    } else if (std::strcmp(argv[i], "--engine") == 0) {
      loadEngine = true;
    } else if (std::strcmp(argv[i], "--resident-limit") == 0 && i + 1 < argc) {
      residentLimit = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--data-limit") == 0 && i + 1 < argc) {
      dataLimit = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--file-limit") == 0 && i + 1 < argc) {
      confinement.fileBytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--account") == 0 && i + 1 < argc) {
      confinement.account = argv[++i];
    }
  }
  VHelperSide::DieWithParent();
  if (!VHelperSide::DropCapabilities()) return kExitFailure;
  VHelperSide::ExitOnCrashAfterFailedAllocation(&dk_allocation_failed, VHelperMessage::kExitOutOfMemory);
  // The recognition engine recognises on one thread (its worker threads
  // spin while they wait); an administrator's own value is kept.
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  g_workFolder = workFolder;
  while (g_workFolder.size() > 1 && g_workFolder.back() == '/') g_workFolder.pop_back();
  const int work = open(g_workFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (work < 0) return kExitFailure;
  g_workAlias = "/proc/self/fd/" + std::to_string(work);
  confinement.workFolder = g_workAlias;
  int removed = 0;
  if (!VTempFileOps::UseFolder(workFolder, removed)) return kExitFailure;
  VTextExtractor extractor(serverFolder);
  extractor.LoadPlugins(reportPlugins);
  HoldPlugins(serverFolder);
  // The recognition engine, loaded at the first recognition request.
  VRecognitionEngine library(serverFolder);
  VEngineRecognition recognition(library);
  std::string why;
  if (loadEngine) (void)recognition.StartUp({}, why);  // a missing engine is the probe's answer
  // The memory watch is a thread: it starts confined, before no new thread may.
  if (VHelperSide::kSanitized && residentLimit > 0) {
    confinement.startThreads = [residentLimit] {
      VHelperSide::WatchResidentMemory(residentLimit, VHelperMessage::kExitOutOfMemory);
    };
  }
  std::string partial;
  if (!VHelperSide::Confine(confinement, partial, why)) return kExitFailure;
  VProcessMemory::KeepFreedBlocks(kTrimAbove);
  const uint64_t startData = VProcessMemory::DataBytes();
  // Bound here, before "ready": a server without CAP_SYS_RESOURCE cannot
  // bound a helper that has given up root's account.
  if (dataLimit > 0 && !VHelperSide::LimitOwnDataBytes(startData + dataLimit)) return kExitFailure;
  if (!Send(VHelperMessage().Add("ready").AddNumber(VHelperMessage::kProtocolVersion).Add(partial))) return 0;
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
    for (int fd : VHelperSide::TakeDescriptors()) close(fd);  // none of its job's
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
