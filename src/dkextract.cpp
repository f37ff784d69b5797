// dkextract: the extraction helper of the Dokara server. The server starts it
// beside itself (VExtractionHelper) under limits the kernel enforces, so that
// no reader, filter, plug-in or recognition engine works on a client's file
// inside the server: whatever a file makes of them, the helper alone pays
// for it.
//
//   dkextract <server folder> <work folder> [--report-plugins] [--resident-limit <bytes>]
//             [--data-limit <bytes>] [--account <name>] [--file-limit <bytes>] [--cpu-limit <seconds>]
//             [--jobs <folder>] [--engine] [--kept]
//
// It reads the plug-ins and extensions.ini of the server folder (reporting
// their problems to the plug-in log only with --report-plugins), loads the
// recognition engine with --engine, confines itself (VHelperSide::Confine),
// says "ready" and then answers what comes on its standard input
// (VHelperMessage frames) until that input ends. It reads no client's file
// itself: each "job" (VJobStart) is a process of its own, forked from the
// helper as it stood when ready (VJobProcess), which confines itself to the
// job's folder (VHelperSide::ConfineJob), answers the one request that comes
// on the job's own channel ("text": VTextJob; "recognize": VRecognitionJob,
// run by VEngineRecognition) and ends; the helper then says how it ended.
// "engine" (whether the engine is there) the helper answers itself. With
// --kept (the road before jobs had processes of their own, which the
// benchmarks measure beside it; the server never asks for it) the helper
// answers each job's request itself, one after another.
//
// A job that cannot get memory ends with VHelperMessage::kExitOutOfMemory;
// anything else it cannot go on from ends it with exit code 3.
// --resident-limit is the memory bound of a build with a sanitizer, which
// each job watches itself (VHelperSide).
//
// Run by root the helper becomes the --account (else "nobody"); it can start
// no process but its jobs, write no file past --file-limit, and reach
// nothing of the archive: its jobs read the private copies the server puts
// in their folders and write the companions and results into the
// descriptors that come with their requests. "ready" carries what the
// kernel could not confine ("" when nothing).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <filesystem>
#include <new>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "background/IImageRecognition.h"
#include "background/VEngineRecognition.h"
#include "background/VRecognitionEngine.h"
#include "background/VRecognitionJob.h"
#include "base/VEventHandler.h"
#include "platform/CodePage.h"
#include "platform/VHelperSide.h"
#include "platform/VJobProcess.h"
#include "platform/VProcessMemory.h"
#include "platform/VTempFileOps.h"
#include "text/GsfHandle.h"
#include "text/VHelperMessage.h"
#include "text/VJobMessages.h"
#include "text/VMailReader.h"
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

// The folder a job works in as the confined process reaches it: through a
// descriptor opened before it gave up root, so that no folder above it
// (the server folder, perhaps only root's to enter) is walked through again.
std::string g_workFolder;
std::string g_workAlias;

std::string InWorkFolder(const std::string& path) {
  if (g_workAlias.empty() || path.compare(0, g_workFolder.size(), g_workFolder) != 0 ||
      (path.size() > g_workFolder.size() && path[g_workFolder.size()] != '/'))
    return path;
  return g_workAlias + path.substr(g_workFolder.size());
}

void UseWorkFolder(const std::string& folder, int fd) {
  g_workFolder = folder;
  while (g_workFolder.size() > 1 && g_workFolder.back() == '/') g_workFolder.pop_back();
  g_workAlias = "/proc/self/fd/" + std::to_string(fd);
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

// The exported result, from the job's folder into the descriptor the
// server made for it: the server reads nothing the job could name.
bool HandOver(const std::string& exported, int result) {
  const int in = open(exported.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  bool copied = ftruncate(result, 0) == 0 && lseek(result, 0, SEEK_SET) == 0;
  char block[65536];
  for (ssize_t got; copied && (got = read(in, block, sizeof block)) != 0;) {
    if (got < 0) {
      copied = errno == EINTR;
      continue;
    }
    for (ssize_t done = 0; copied && done < got;) {
      const ssize_t put = write(result, block + done, static_cast<size_t>(got - done));
      if (put > 0) done += put;
      copied = put > 0 || (put < 0 && errno == EINTR);
    }
  }
  close(in);
  return copied;
}

bool AnswerRecognition(VEngineRecognition& recognition, const std::string& kind, VHelperMessage& request) {
  std::string why;
  if (kind == VRecognitionJob::kProbeKind) {
    const bool there = recognition.IsStarted() || recognition.StartUp({}, why) == IImageRecognition::Start::Started;
    return Send(VRecognitionJob::MakeReply(
        there ? VRecognitionJob::Result::Recognised : VRecognitionJob::Result::NoEngine, why, {}));
  }
  VRecognitionJob job;
  JobDescriptors passed;
  if (!VRecognitionJob::FromRequest(request, job)) return false;
  if (passed.fds.size() != (job.resultToCome ? 1u : 0u)) return false;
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
  if (result == VRecognitionJob::Result::Recognised && job.resultToCome && !HandOver(job.outputPath, passed.fds[0]))
    result = VRecognitionJob::Result::NotRecognised;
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

// What the helper answers with, once confined.
struct Readers {
  VTextExtractor& extractor;
  VEngineRecognition& recognition;
  uint64_t residentLimit = 0;  // a sanitizer build's memory bound of a job
  uint64_t fileBytes = 0;      // the largest file a job may write; 0: no bound
};

// One request, answered by this process; false when it was not one of ours
// or could not be answered.
bool Answer(Readers& readers, VHelperMessage& request) {
  std::string kind;
  request.Next(kind);
  if (kind == VTextJob::kKind) return AnswerText(readers.extractor, request);
  if (kind == VRecognitionJob::kKind || kind == VRecognitionJob::kProbeKind)
    return AnswerRecognition(readers.recognition, kind, request);
  return false;
}

// The job's own process: its channel in place of the helper's, its
// confinement, its one request, its end.
int RunJob(Readers& readers, const VJobStart& start, int channel, int folder, pid_t helper) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != helper) return kExitFailure;
  // The helper's channel is not the job's: the job cannot read the next
  // request, nor speak for the helper.
  if (dup2(channel, 0) != 0 || dup2(channel, 1) != 1) return kExitFailure;
  close(channel);
  if (folder > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(folder - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(folder + 1), ~0u, 0u);
  UseWorkFolder(start.folder, folder);
  VTempFileOps::UseJobFolder(g_workAlias);
  VHelperSide::JobConfinement confinement;
  confinement.folder = folder;
  confinement.cpuSeconds = start.cpuSeconds;
  if (VHelperSide::kSanitized && readers.residentLimit > 0) {
    const uint64_t limit = readers.residentLimit;
    confinement.startThreads = [limit] {
      VHelperSide::WatchResidentMemory(limit, VHelperMessage::kExitOutOfMemory);
    };
  }
  std::string why;
  if (!VHelperSide::ConfineJob(confinement, why)) return kExitFailure;
  VHelperMessage request;
  if (!Receive(request)) return kExitFailure;
  const bool answered = Answer(readers, request);
  LeaveWhenMemoryFailed();
  return answered ? 0 : kExitFailure;
}

// "job" on the road before jobs had processes of their own (--kept, which
// the benchmarks measure beside the server's): this process answers the
// job's request itself, on the job's channel, and goes on to the next.
bool AnswerJobHere(Readers& readers, const VJobStart& start, int channel, int folder) {
  if (!Send(VJobStarted::Reply(getpid()))) return false;
  UseWorkFolder(start.folder, folder);
  VTempFileOps::UseJobFolder(g_workAlias);
  VHelperSide::UseChannel(channel);
  VHelperMessage request;
  const bool answered = Receive(request) && Answer(readers, request);
  VHelperSide::UseChannel(-1);
  VJobProcess::Ending ending;
  ending.pid = getpid();
  ending.exited = true;
  ending.code = answered ? 0 : kExitFailure;
  return Send(VJobEnded::Reply(ending));
}

// "job": the job's process, watched until it has ended; false when the
// helper cannot go on.
bool StartJob(Readers& readers, VHelperMessage& request, bool kept) {
  VJobStart start;
  JobDescriptors passed;
  if (!VJobStart::FromRequest(request, start) || passed.fds.size() != VJobStart::kDescriptors) return false;
  const int channel = passed.fds[0];
  const int folder = passed.fds[1];
  if (kept) return AnswerJobHere(readers, start, channel, folder);
  const pid_t helper = getpid();
  VJobProcess::Watch watch;
  watch.folder = folder;
  watch.bytes = start.folderBytes;
  watch.fileBytes = readers.fileBytes;
  watch.written = start.writtenBytes;
  watch.cpuSeconds = start.cpuSeconds;
  VJobProcess::Ending ending;
  std::string why;
  bool told = true;
  if (!VJobProcess::Run([&] { return RunJob(readers, start, channel, folder, helper); }, watch,
                        [&](pid_t pid) {
                          close(channel);  // the job's alone from now on
                          passed.fds[0] = -1;
                          told = Send(VJobStarted::Reply(pid));
                        },
                        ending, why))
    return false;
  return told && Send(VJobEnded::Reply(ending));
}

int Serve(int argc, char** argv) {
  if (argc < 3) return kExitFailure;
  const std::string serverFolder = argv[1];
  const std::string workFolder = argv[2];
  bool reportPlugins = false;
  bool loadEngine = false;
  bool kept = false;
  std::string jobsFolder;
  uint64_t residentLimit = 0;
  uint64_t dataLimit = 0;
  VHelperSide::Confinement confinement;
  confinement.hidden.push_back(serverFolder);
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report-plugins") == 0) {
      reportPlugins = true;
    } else if (std::strcmp(argv[i], "--engine") == 0) {
      loadEngine = true;
    } else if (std::strcmp(argv[i], "--kept") == 0) {
      kept = true;
    } else if (std::strcmp(argv[i], "--resident-limit") == 0 && i + 1 < argc) {
      residentLimit = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--data-limit") == 0 && i + 1 < argc) {
      dataLimit = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--file-limit") == 0 && i + 1 < argc) {
      confinement.fileBytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--cpu-limit") == 0 && i + 1 < argc) {
      confinement.cpuSeconds = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--account") == 0 && i + 1 < argc) {
      confinement.account = argv[++i];
    } else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
      jobsFolder = argv[++i];
    }
  }
  VHelperSide::DieWithParent();
  if (!VHelperSide::DropCapabilities()) return kExitFailure;
  VHelperSide::ExitOnCrashAfterFailedAllocation(&dk_allocation_failed, VHelperMessage::kExitOutOfMemory);
  // The recognition engine recognises on one thread (its worker threads
  // spin while they wait); an administrator's own value is kept.
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  const int work = open(workFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (work < 0) return kExitFailure;
  UseWorkFolder(workFolder, work);
  confinement.workFolder = g_workAlias;
  // The folder the server makes its jobs' folders in, reached as the work
  // folder is.
  if (!jobsFolder.empty()) {
    const int jobs = open(jobsFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (jobs < 0) return kExitFailure;
    confinement.jobsFolder = "/proc/self/fd/" + std::to_string(jobs);
  }
  confinement.startsJobs = !kept;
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
  // A helper that reads its files itself watches its memory on a thread,
  // which starts confined, before no new one may.
  if (kept && VHelperSide::kSanitized && residentLimit > 0) {
    confinement.startThreads = [residentLimit] {
      VHelperSide::WatchResidentMemory(residentLimit, VHelperMessage::kExitOutOfMemory);
    };
  }
  // What the readers make on first use is made here, once: each job is
  // forked from this process and starts with it.
  PrepareConversions();
  EnsureGsf();
  VMailReader::Prepare();
  std::string partial;
  if (!VHelperSide::Confine(confinement, partial, why)) return kExitFailure;
  // Whether the kernel lets this helper count its jobs' writes, found once
  // with a job that does nothing.
  if (!kept && !VJobProcess::ProbeCounting())
    partial += std::string(partial.empty() ? "" : "; ") +
               "jobs' writes are not counted (no seccomp listener): their bound is watched, not strict";
  VProcessMemory::KeepFreedBlocks(kTrimAbove);
  const uint64_t startData = VProcessMemory::DataBytes();
  // Bound here, before "ready": a server without CAP_SYS_RESOURCE cannot
  // bound a helper that has given up root's account. Its jobs inherit it.
  if (dataLimit > 0 && !VHelperSide::LimitOwnDataBytes(startData + dataLimit)) return kExitFailure;
  if (!Send(VHelperMessage().Add("ready").AddNumber(VHelperMessage::kProtocolVersion).Add(partial))) return 0;
  Readers readers{extractor, recognition, residentLimit, confinement.fileBytes};
  for (;;) {
    VHelperMessage request;
    if (!Receive(request)) return 0;
    std::string kind;
    VHelperMessage peek = request;
    peek.Next(kind);
    bool answered = false;
    if (kind == VJobStart::kKind) {
      request.Next(kind);
      answered = StartJob(readers, request, kept);
    } else if (kind == VRecognitionJob::kProbeKind) {
      answered = Answer(readers, request);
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
