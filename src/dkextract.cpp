// dkextract: the extraction helper of the Dokara server. The server starts it
// beside itself (VExtractionHelper) under limits the kernel enforces, so that
// no reader, filter, plug-in or recognition engine works on a client's file
// inside the server: whatever a file makes of them, the helper alone pays
// for it.
//
//   dkextract <server folder> <work folder> [--report-plugins] [--resident-limit <bytes>]
//             [--data-limit <bytes>] [--account <name>] [--file-limit <bytes>] [--cpu-limit <seconds>]
//             [--jobs <folder>] [--engine] [--kept] [--bare-forks <count>]
//
// It opens the plug-ins of the server folder and the recognition engine while
// it may read them, registers each plug-in in a process of its own that is
// confined as the helper will be (reporting their problems and those of
// extensions.ini to the plug-in log only with --report-plugins), confines
// itself (VHelperSide::Confine) and only then loads the plug-ins and, with
// --engine, the engine: no code of theirs runs with root's account, a
// capability or without no_new_privs, Landlock and the helper's filter. It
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
// answers each job's request itself, one after another. --bare-forks (for
// the benchmarks alone) forks that many children that end at once, where
// its jobs are forked, before it says "ready": the price of the process
// alone, beside which a job's is measured.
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
#include <algorithm>
#include <cerrno>
#include <chrono>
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
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
#include "platform/VJobSandbox.h"
#include "platform/VProcessMemory.h"
#include "platform/VTempFileOps.h"
#include "text/GsfHandle.h"
#include "text/VHelperMessage.h"
#include "text/VJobMessages.h"
#include "text/VExtractorPlugin.h"
#include "text/TextFileUtils.h"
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

// A program file of the server folder opened while the helper may still
// read it: a regular file, never a link, so that what loads is what was
// opened. -1 when there is none.
int OpenForLoading(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + (folder.empty() || folder.back() != '/' ? "/" : "") + name;
}

// The plug-ins of IndexDll, opened to be loaded through their descriptors
// (VExtractorPlugin::LoadThrough) and, for a helper that starts jobs,
// shared into its jobs' root (VJobSandbox::ShareFile); the descriptors'
// names, which the confined helper is let read.
std::vector<std::string> OpenPlugins(const std::string& serverFolder, bool startsJobs) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(InFolder(serverFolder, "IndexDll"), error)) {
    if (entry.path().extension() != ".so") continue;
    const int fd = OpenForLoading(entry.path().string());
    if (fd < 0) continue;
    VExtractorPlugin::LoadThrough(entry.path().string(), fd);
    if (startsJobs) VJobSandbox::ShareFile(entry.path().string(), fd);
    names.push_back(DescriptorName(fd));
  }
  return names;
}

// How long a plug-in may take to load and list its extensions.
constexpr int kRegistrationMs = 10000;

// The registering process: confined as the helper will be, and a reader
// besides (no process of its own), its standard input and output not the
// helper's channel. Writes "1" and the list, or "0" and why, into `out`.
int ListExtensions(const VHelperSide::Confinement& confinement, const std::string& path, int out) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (none < 0 || dup2(none, 0) != 0 || dup2(none, 1) != 1) return kExitFailure;
  VExtractorPlugin::RegisterWith(nullptr);
  std::string partial, why, list;
  if (!VHelperSide::Confine(confinement, partial, why)) return kExitFailure;
  VExtractorPlugin plugin;
  const bool listed = plugin.Load(path, why) && plugin.GetExtensions(list, why);
  const std::string answer = (listed ? "1" : "0") + (listed ? list : why);
  for (size_t done = 0; done < answer.size();) {
    const ssize_t put = write(out, answer.data() + done, answer.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return kExitFailure;
    done += static_cast<size_t>(put);
  }
  return 0;
}

// One plug-in's registration in a process of its own (ListExtensions): its
// load-time code runs there first, never in this process before it is
// confined. False with why when it could not be loaded or gave no list.
bool RegisterConfined(const VHelperSide::Confinement& helper, const std::string& path, std::string& list,
                      std::string& error) {
  VHelperSide::Confinement confinement = helper;
  // The plug-in's own code runs there: nothing of the jobs' folders (other
  // helpers' jobs may run meanwhile) nor of the helper's work folder.
  confinement.workFolder.clear();
  confinement.jobsFolder.clear();
  confinement.startsJobs = false;
  confinement.startThreads = nullptr;
  confinement.load = nullptr;
  error = "Не удалось загрузить " + path;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    _exit(ListExtensions(confinement, path, ends[1]));
  }
  close(ends[1]);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRegistrationMs);
  while (child > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error += " (модуль не ответил за " + std::to_string(kRegistrationMs / 1000) + " с)";
      break;
    }
    pollfd ready{ends[0], POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    if (polled < 0) break;
    char block[4096];
    const ssize_t got = read(ends[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (answer.size() < (1u << 20)) answer.append(block, static_cast<size_t>(got));
  }
  close(ends[0]);
  if (child > 0) {
    kill(child, SIGKILL);  // it has answered, or its time has passed
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (answer.empty()) return false;
  // Written by a process the plug-in's own code ran in: bound here as the
  // plug-in's own answer is bound there.
  if (answer[0] == '1' && answer.size() - 1 > static_cast<size_t>(VExtractorPlugin::kMaxListSize)) {
    error = "Модуль запросил буфер недопустимого размера для списка расширений.";
    return false;
  }
  constexpr size_t kMaxError = 4096;
  (answer[0] == '1' ? list : error) = answer.substr(1, answer[0] == '1' ? std::string::npos : kMaxError);
  return answer[0] == '1';
}

// What the helper answers with, once confined.
struct Readers {
  VTextExtractor& extractor;
  VEngineRecognition& recognition;
  uint64_t residentLimit = 0;  // a sanitizer build's memory bound of a job
  uint64_t fileBytes = 0;      // the largest file a job may write; 0: no bound
  std::vector<int> loadable;   // the plug-ins and the engine a job may load, open here
  std::string enginePath;      // the engine's library, as a probe that finds none says
};

// Closes every descriptor from 3 on but those in `kept`.
void CloseAllBut(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned from = 3;
  for (const int fd : kept) {
    if (fd < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(fd) > from) syscall(SYS_close_range, from, static_cast<unsigned>(fd - 1), 0u);
    from = static_cast<unsigned>(fd) + 1;
  }
  syscall(SYS_close_range, from, ~0u, 0u);
}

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
  if (!VJobSandbox::ReachFolder(start.folder, folder)) return kExitFailure;
  UseWorkFolder(start.folder, folder);
  VTempFileOps::UseJobFolder(g_workAlias);
  VHelperSide::JobConfinement confinement;
  confinement.folder = folder;
  confinement.loadable = readers.loadable;
  confinement.cpuSeconds = start.cpuSeconds;
  if (VHelperSide::kSanitized && readers.residentLimit > 0) {
    const uint64_t limit = readers.residentLimit;
    confinement.startThreads = [limit] {
      VHelperSide::WatchResidentMemory(limit, VHelperMessage::kExitOutOfMemory);
    };
  }
  std::string why;
  if (!VHelperSide::ConfineJob(confinement, why)) return kExitFailure;
  // Nothing of the helper's stays open in the job (the system's folders its
  // confinement named by the helper's descriptors among them) before
  // anything of the file is read, but its folder and what it may load
  // (named through them where the helper has no root of its own).
  std::vector<int> kept = readers.loadable;
  kept.push_back(folder);
  CloseAllBut(kept);
  VHelperMessage request;
  if (!Receive(request)) return kExitFailure;
  const bool answered = Answer(readers, request);
  LeaveWhenMemoryFailed();
  return answered ? 0 : kExitFailure;
}

// "engine" of a helper that starts jobs: the engine is loaded, to see
// whether it loads, in a process of its own confined as a job with no
// folder (the helper runs none of its code), with /dev/null for its
// standard input and output (the helper's channel stays the helper's);
// its exit code says what it found, and the helper answers. False when
// the helper cannot go on.
bool ProbeEngineInAJob(Readers& readers) {
  constexpr int kNoEngine = 4;
  VJobProcess::Watch watch;
  watch.cpuSeconds = 60;
  VJobProcess::Ending ending;
  std::string why;
  const bool ran = VJobProcess::Run(
      [&] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (in < 0 || out < 0 || dup2(in, 0) != 0 || dup2(out, 1) != 1) return kExitFailure;
        VHelperSide::JobConfinement confinement;
        confinement.loadable = readers.loadable;
        std::string error;
        if (!VHelperSide::ConfineJob(confinement, error)) return kExitFailure;
        CloseAllBut(readers.loadable);
        return readers.recognition.IsStarted() ||
                       readers.recognition.StartUp({}, error) == IImageRecognition::Start::Started
                   ? 0
                   : kNoEngine;
      },
      watch, {}, ending, why);
  if (!ran) return false;
  const bool there = ending.exited && ending.code == 0;
  std::string said;
  if (!there)
    said = ending.exited && ending.code == kNoEngine ? readers.enginePath
           : ending.exited                           ? "exit " + std::to_string(ending.code)
                                                     : "signal " + std::to_string(ending.signal);
  return Send(VRecognitionJob::MakeReply(there ? VRecognitionJob::Result::Recognised : VRecognitionJob::Result::NoEngine,
                                         said, {}));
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
  const pid_t helper = VJobSandbox::HelperSeenFromJob(getpid());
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
  uint64_t bareForks = 0;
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
    } else if (std::strcmp(argv[i], "--bare-forks") == 0 && i + 1 < argc) {
      bareForks = std::strtoull(argv[++i], nullptr, 10);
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
  // Its own folder, where the root its jobs see is made (VJobSandbox).
  if (!kept) VJobSandbox::Share(workFolder, work);
  // The folder the server makes its jobs' folders in, reached as the work
  // folder is.
  if (!jobsFolder.empty()) {
    const int jobs = open(jobsFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (jobs < 0) return kExitFailure;
    confinement.jobsFolder = "/proc/self/fd/" + std::to_string(jobs);
    if (!kept) VJobSandbox::Share(jobsFolder, jobs);
  }
  confinement.startsJobs = !kept;
  int removed = 0;
  if (!VTempFileOps::UseFolder(workFolder, removed)) return kExitFailure;
  // The plug-ins and the engine are opened here, while the helper may read
  // them (they may be root's alone); the confined helper reads them through
  // these descriptors and nothing else of the server folder.
  // A helper that starts jobs reads them, once in its jobs' root, by their
  // names there (VJobSandbox::Inside).
  for (const std::string& name : OpenPlugins(serverFolder, !kept)) confinement.readOnly.push_back(name);
  const std::string enginePath = InFolder(serverFolder, VRecognitionEngine::kLibraryPath);
  const int engineFile = OpenForLoading(enginePath);
  if (engineFile >= 0) confinement.readOnly.push_back(DescriptorName(engineFile));
  if (engineFile >= 0 && !kept) VJobSandbox::ShareFile(enginePath, engineFile);
  // Their registration reads extensions.ini and writes the plug-in log here;
  // each plug-in is loaded for it in a confined process of its own.
  VTextExtractor extractor(serverFolder);
  std::vector<std::string> registered;
  VExtractorPlugin::RegisterWith([&](const std::string& path, std::string& list, std::string& error) {
    const bool listed = RegisterConfined(confinement, path, list, error);
    if (listed) registered.push_back(path);
    return listed;
  });
  extractor.LoadPlugins(reportPlugins);
  VExtractorPlugin::RegisterWith(nullptr);
  // The recognition engine (the probe's answer when it is missing): loaded
  // through its descriptor with --engine (by the confined helper that reads
  // files itself; by each job of one that starts jobs); otherwise at the
  // first recognition request, by its name, which the confined helper
  // cannot reach.
  VRecognitionEngine byName(serverFolder);
  std::unique_ptr<VRecognitionEngine> throughDescriptor;
  bool engineLoaded = false;
  // What the helper runs of others' code loads once it is the account,
  // without a capability, under no_new_privs, Landlock and its filter. A
  // helper that reads files itself loads each once, for its life. One that
  // starts jobs runs none of it: each of its jobs starts with this process's
  // memory, so code run here could reach into every job before the job is
  // confined; its jobs load what they need themselves, once confined, by the
  // same names.
  std::vector<int> loadable;
  confinement.load = [&](std::string&) {
    for (const std::string& path : registered) {
      std::string why;
      if (kept) {
        (void)VExtractorPlugin::Hold(path, why);  // its files then give no text
      } else if (const int fd = VExtractorPlugin::KeepForJobs(path); fd >= 0) {
        loadable.push_back(fd);
      }
    }
    VExtractorPlugin::ForgetUnheld();
    // Named as the helper reaches it now: in its jobs' root, or through
    // /proc/self where it has none.
    if (engineFile >= 0)
      throughDescriptor =
          std::make_unique<VRecognitionEngine>(serverFolder, VJobSandbox::Inside(DescriptorName(engineFile)));
    engineLoaded = loadEngine && throughDescriptor && (!kept || throughDescriptor->LoadRecognitionEngine());
    if (engineFile >= 0 && (kept || !engineLoaded)) close(engineFile);
    if (engineFile >= 0 && !kept && engineLoaded) loadable.push_back(engineFile);
    return true;
  };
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
  PrepareCodePageTables();
  EnsureGsf();
  VMailReader::Prepare();
  std::string partial, confinedWhy;
  if (!VHelperSide::Confine(confinement, partial, confinedWhy)) return kExitFailure;
  VEngineRecognition recognition(engineLoaded ? *throughDescriptor : byName);
  VProcessMemory::KeepFreedBlocks(kTrimAbove);
  const uint64_t startData = VProcessMemory::DataBytes();
  // Bound here, before "ready": a server without CAP_SYS_RESOURCE cannot
  // bound a helper that has given up root's account. Its jobs inherit it.
  if (dataLimit > 0 && !VHelperSide::LimitOwnDataBytes(startData + dataLimit)) return kExitFailure;
  // Its jobs' writes are counted by one layer installed here, once, which
  // every job inherits, and one listener this process holds. It writes to
  // the server's socket with send from here on, which the layer does not
  // count; on a pipe (run by hand) each job installs its own instead.
  std::string why;
  struct stat output {};
  const bool onSocket = fstat(1, &output) == 0 && S_ISSOCK(output.st_mode);
  if (!kept && !(onSocket && VJobProcess::CountInThisProcess(why)) && !VJobProcess::ProbeCounting())
    partial += std::string(partial.empty() ? "" : "; ") +
               "jobs' writes are not counted (no seccomp listener): their bound is watched, not strict";
  for (uint64_t n = 0; n < bareForks; ++n) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child < 0 || waitpid(child, nullptr, 0) != child) return kExitFailure;
  }
  if (!Send(VHelperMessage().Add("ready").AddNumber(VHelperMessage::kProtocolVersion).Add(partial))) return 0;
  Readers readers{extractor, recognition, residentLimit, confinement.fileBytes, loadable, enginePath};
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
      answered = kept ? Answer(readers, request) : ProbeEngineInAJob(readers);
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
  // Every library's symbols are bound as it loads, once, in the helper: a
  // job forked from it finds them bound, where binding on first use would
  // resolve them and write the pages of each library's table again in
  // every job. The server starts the helper so; started otherwise, it starts
  // itself again with the loader told (and goes on unbound if it cannot).
  if (const char* now = std::getenv("LD_BIND_NOW"); now == nullptr || *now == '\0') {
    ::setenv("LD_BIND_NOW", "1", 1);
    ::execv("/proc/self/exe", argv);
  }
  try {
    return Serve(argc, argv);
  } catch (const std::bad_alloc&) {
    _exit(VHelperMessage::kExitOutOfMemory);
  } catch (...) {
    LeaveWhenMemoryFailed();
    return kExitFailure;
  }
}
