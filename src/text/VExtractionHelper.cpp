#include "text/VExtractionHelper.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/VHelperSide.h"
#include "platform/VTempFileOps.h"
#include "text/VJobMessages.h"

namespace {

using Clock = VChildProcess::Clock;

// A wait is cut into slices this long: between them the helper and its job
// are looked at (stopped from outside?) and the caller asked (called off?).
constexpr std::chrono::milliseconds kSlice{100};
// How long a helper that was told to leave (its input closed), or a job
// that answered or broke off, may take to end before it is killed.
constexpr std::chrono::seconds kLeaveLimit{2};
// What a job writes past its folder's bound before the watch ends it is
// what it writes while the helper is not looking: the watch's bound lies
// below the job's by half the allowance, at most this much.
constexpr uint64_t kWatchMargin = 16u << 20;

uint64_t WholeSeconds(std::chrono::milliseconds time) {
  return static_cast<uint64_t>((time.count() + 999) / 1000);
}

// The signals a process raises on itself by a fault of its own (a reader's
// crash, a failed check): they tell of its work, not of someone outside.
bool IsFaultSignal(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
      return true;
    default:
      return false;
  }
}

// The signals an outside killer sends (the kernel's out-of-memory killer, an
// operator, a service manager). A job's filter ends a job that sends one of
// them to itself by SIGSYS instead, so a job ended by one was ended from
// outside; every other signal that ends a job (SIGALRM of its own timer,
// SIGPIPE of its own pipe, SIGUSR1, ...) only the job brings on itself.
bool IsOutsideSignal(int signal) {
  switch (signal) {
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
    case SIGQUIT:
      return true;
    default:
      return false;
  }
}

}  // namespace

VExtractionHelper::~VExtractionHelper() {
  End(true);
}

uint64_t VExtractionHelper::WriteBound(uint64_t fileBytes, uint64_t inputBytes) {
  return 2 * fileBytes + inputBytes;
}

VExtractionHelper::TimePoint VExtractionHelper::DeadlineIn(std::chrono::milliseconds limit) const {
  const TimePoint own = limit.count() > 0 ? Clock::now() + limit : VChildProcess::kNoDeadline;
  return std::min(own, m_outerDeadline);
}

uint64_t VExtractionHelper::CpuSeconds() const {
  return m_settings.time.count() > 0 ? 2 * WholeSeconds(m_settings.time) + 10 : 0;
}

bool VExtractionHelper::Ready(std::string& error, const Cancel& cancelled) {
  m_endedIdle = false;
  m_stoppedIdle = false;
  if (m_child) {
    VChildProcess::Exit exit;
    if (m_child->Wait(exit, Clock::now())) {
      // Ended while it waited (an outside kill): reaped, and a fresh one
      // takes the job.
      m_endedIdle = true;
      End(false);
    } else if (VChildProcess::IsStopped(m_child->Pid())) {
      // Stopped from outside while it waited: it would answer nothing. It
      // goes, and a fresh one takes the job.
      m_stoppedIdle = true;
      End(true);
    } else if (m_jobAnswered) {
      SettleJob();  // the last job's end, read before the next job starts
    }
    if (m_child) return true;
  }
  return Start(error, cancelled) == Ending::Done;
}

std::string VExtractionHelper::LastEndText() const {
  if (m_lastExit.signal != 0) return "по сигналу " + VChildProcess::SignalName(m_lastExit.signal);
  return "с кодом " + std::to_string(LastExitCode());
}

VExtractionHelper::Ending VExtractionHelper::Start(std::string& error, const Cancel& cancelled) {
  m_folder = VTempFileOps::MakePrivateFolder();
  if (m_folder.empty()) {
    error = "Не создана рабочая папка программы извлечения текста в " + VTempFileOps::TempFolder();
    return Ending::Unavailable;
  }
  std::vector<std::string> arguments{m_settings.serverFolder, m_folder};
  if (m_settings.reportPlugins) arguments.emplace_back("--report-plugins");
  AddConfinementArguments(arguments);
  // Its libraries bound as they load, before its first job (dkextract.cpp).
  std::vector<std::string> environment{"LD_BIND_NOW=1"};
  if (VHelperSide::kSanitized) {
    // The sanitizer's allocator cannot live under RLIMIT_DATA: each job
    // watches its resident memory instead, with little freed memory held
    // back, so that what it holds is what its job uses.
    if (m_settings.memoryBytes > 0) {
      arguments.emplace_back("--resident-limit");
      arguments.push_back(std::to_string(m_settings.memoryBytes));
    }
    const char* options = std::getenv("ASAN_OPTIONS");
    // The sanitizer's leak check runs in a process of its own, which the
    // confined helper may not start.
    environment.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                          ":quarantine_size_mb=8:detect_leaks=0");
  } else if (m_settings.memoryBytes > 0) {
    // The helper bounds its data to what it holds when ready and this much
    // more, before it says so; its jobs inherit the bound.
    arguments.emplace_back("--data-limit");
    arguments.push_back(std::to_string(m_settings.memoryBytes));
  }
  m_child = std::make_unique<VChildProcess>();
  std::string why;
  if (!m_child->Start(m_settings.program, arguments, environment, why)) {
    error = "Программа извлечения текста не запускается: " + why;
    End(true);
    return Ending::Unavailable;
  }
  m_deadline = std::min(Clock::now() + kStartLimit, m_outerDeadline);
  VHelperMessage ready;
  std::string word;
  uint64_t version = 0;
  const Ending read = ReadMessage(ready, false, cancelled);
  if (read != Ending::Done || !ready.Next(word) || word != "ready" || !ready.NextNumber(version) ||
      version != VHelperMessage::kProtocolVersion || !ready.Next(m_partial)) {
    error = "Программа извлечения текста " + m_settings.program + " не отвечает как помощник этого сервера";
    // How it ended, when it did: one that answered wrongly is still running.
    if (read != Ending::Done && m_lastExit.signal != 0) error += " (сигнал " + std::to_string(m_lastExit.signal) + ")";
    if (read != Ending::Done && m_lastExit.exited)
      error += " (код завершения " + std::to_string(m_lastExit.code) + ")";
    if (read == Ending::Time && m_outerDeadline != VChildProcess::kNoDeadline && Clock::now() >= m_outerDeadline)
      error += " (время запроса истекло)";
    if (read == Ending::Stopped) error += " (остановлена извне при запуске)";
    if (read == Ending::Cancelled) error += " (запуск отменен)";
    End(true);
    return Ending::Unavailable;
  }
  // Its limits, before it is given any work. It set its CPU limit itself
  // (--cpu-limit); where the server may, it is set again from here.
  if (const uint64_t seconds = CpuSeconds(); seconds > 0) (void)m_child->LimitCpuSeconds(seconds);
  m_child->ForbidCoreFiles();
  m_child->PreferForOutOfMemoryKiller();
  VChildProcess::Memory memory;
  m_child->ReadMemory(memory);
  m_baselineMemory = VHelperSide::kSanitized ? memory.resident : memory.data;
  // The helper bound its own data before it said "ready" (--data-limit): a
  // server that lacks CAP_SYS_RESOURCE may not limit a helper that took
  // another account. Where it may, the bound is set again from here.
  if (!VHelperSide::kSanitized && m_settings.memoryBytes > 0)
    (void)m_child->LimitDataBytes(m_baselineMemory + m_settings.memoryBytes);
  m_deadline = VChildProcess::kNoDeadline;
  return Ending::Done;
}

VExtractionHelper::Ending VExtractionHelper::Call(const VHelperMessage& request, VHelperMessage& reply,
                                                  const Cancel& cancelled) {
  std::string error;
  if (!m_child && Start(error) != Ending::Done) return Ending::Unavailable;
  m_deadline = DeadlineIn(m_settings.time);
  const std::string frame = request.Frame();
  const VChildProcess::Io written = m_child->Write(frame.data(), frame.size(), m_deadline);
  if (written != VChildProcess::Io::Done) return Fail(written, false);
  return ReadMessage(reply, false, cancelled);
}

VExtractionHelper::Ending VExtractionHelper::StartJob(const std::string& request, const std::vector<int>& descriptors,
                                                      const Cancel& cancelled) {
  std::string error;
  if (m_jobFolder.empty()) {
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string copy = PlaceInput(none, "", error);
    close(none);
    if (copy.empty()) return Fail(VChildProcess::Io::Failed, false);
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail(VChildProcess::Io::Failed, false);
  m_jobChannel = pair[0];
  fcntl(m_jobChannel, F_SETFL, fcntl(m_jobChannel, F_GETFL) | O_NONBLOCK);
  const int folder = open(m_jobFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  VJobStart start;
  start.folder = m_jobFolder;
  start.cpuSeconds = CpuSeconds();
  start.folderBytes = UINT64_MAX;
  if (m_settings.fileBytes > 0) {
    const uint64_t growth = m_settings.fileBytes + m_jobInputBytes;
    start.folderBytes = m_jobFolderStart + growth - std::min(growth / 2, kWatchMargin);
    start.writtenBytes = WriteBound(m_settings.fileBytes, m_jobInputBytes);
  }
  const std::string frame = start.Request().Frame();
  VChildProcess::Io written =
      folder < 0 ? VChildProcess::Io::Failed
                 : m_child->WriteWithDescriptors(frame.data(), frame.size(), {pair[1], folder}, m_deadline);
  close(pair[1]);
  if (folder >= 0) close(folder);
  // The request waits on the job's channel while its process starts. What
  // the job writes into (the companion, a result) it gets opened for
  // writing alone: a descriptor it could also read it could map and write
  // through memory, past the count of its writes.
  std::vector<int> writeOnly;
  for (int fd : descriptors) {
    const int reopened = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC);
    writeOnly.push_back(reopened >= 0 ? reopened : fd);
  }
  if (written == VChildProcess::Io::Done)
    written = VChildProcess::WriteTo(m_jobChannel, request.data(), request.size(), writeOnly, m_deadline);
  for (size_t i = 0; i < writeOnly.size(); ++i)
    if (writeOnly[i] != descriptors[i]) close(writeOnly[i]);
  if (written != VChildProcess::Io::Done) return Fail(written, false);
  // Its "started" is read while the job works (ReadExactly), not waited for.
  m_jobOpen = true;
  (void)cancelled;
  return Ending::Done;
}

VExtractionHelper::Ending VExtractionHelper::ReadMessage(VHelperMessage& message, bool job, const Cancel& cancelled) {
  char header[VHelperMessage::kHeaderSize];
  const Ending head = ReadExactly(header, sizeof header, job, cancelled);
  if (head != Ending::Done) return head;
  uint32_t length = 0;
  if (!VHelperMessage::ReadHeader(header, VHelperMessage::kMaxMessage, length))
    return Fail(VChildProcess::Io::Failed, false);
  std::string body(length, '\0');
  const Ending read = ReadExactly(body.data(), body.size(), job, cancelled);
  if (read != Ending::Done) return read;
  if (!VHelperMessage::Parse(body, message)) return Fail(VChildProcess::Io::Failed, false);
  return Ending::Done;
}

VExtractionHelper::Ending VExtractionHelper::ReadRaw(uint64_t length, std::string& bytes, const Cancel& cancelled) {
  if (!m_child) return Ending::Unavailable;
  char header[VHelperMessage::kHeaderSize];
  const Ending head = ReadExactly(header, sizeof header, true, cancelled);
  if (head != Ending::Done) return head;
  uint32_t announced = 0;
  if (length > UINT32_MAX || !VHelperMessage::ReadHeader(header, static_cast<uint32_t>(length), announced) ||
      announced != length)
    return Fail(VChildProcess::Io::Failed, false);
  std::string received(static_cast<size_t>(length), '\0');
  const Ending read = ReadExactly(received.data(), received.size(), true, cancelled);
  if (read != Ending::Done) return read;
  bytes = std::move(received);
  return Ending::Done;
}

VExtractionHelper::Ending VExtractionHelper::ReadExactly(char* data, size_t size, bool job, const Cancel& cancelled) {
  size_t got = 0;
  for (;;) {
    const auto until = std::min(m_deadline, Clock::now() + kSlice);
    const VChildProcess::Io io = job ? VChildProcess::ReadFrom(m_jobChannel, data, size, got, until)
                                     : m_child->Read(data, size, got, until);
    if (io == VChildProcess::Io::Done) return Ending::Done;
    if (io != VChildProcess::Io::Timeout || Clock::now() >= m_deadline) return Fail(io, false);
    if (cancelled && cancelled()) return Fail(io, true);
    // A helper or job stopped from outside answers nothing until someone
    // lets it go on: that says nothing of the file.
    if (job) TakeStarted(Clock::now());
    if (VChildProcess::IsStopped(m_child->Pid()) || (m_jobPid > 0 && VChildProcess::IsStopped(m_jobPid)))
      return Fail(io, false, true);
  }
}

bool VExtractionHelper::NextHelperFrame(VHelperMessage& message, TimePoint deadline) {
  if (!m_child) return false;
  if (m_frameGot < VHelperMessage::kHeaderSize) {
    if (m_child->Read(m_frameHeader, sizeof m_frameHeader, m_frameGot, deadline) != VChildProcess::Io::Done) return false;
    uint32_t length = 0;
    if (!VHelperMessage::ReadHeader(m_frameHeader, VHelperMessage::kMaxMessage, length)) return false;
    m_frameBody.assign(length, '\0');
    m_frameBodyGot = 0;
  }
  if (m_child->Read(m_frameBody.data(), m_frameBody.size(), m_frameBodyGot, deadline) != VChildProcess::Io::Done)
    return false;
  m_frameGot = 0;
  message = VHelperMessage();
  return VHelperMessage::Parse(m_frameBody, message);
}

bool VExtractionHelper::TakeStarted(TimePoint deadline) {
  if (m_jobPid > 0) return true;
  VHelperMessage started;
  pid_t pid = -1;
  if (!m_jobOpen || !NextHelperFrame(started, deadline) || !VJobStarted::FromReply(started, pid)) return false;
  m_jobPid = pid;
  return true;
}

bool VExtractionHelper::ReadJobEnd(TimePoint deadline) {
  if (m_jobEnded) return true;
  VHelperMessage ended;
  if (!TakeStarted(deadline) || !NextHelperFrame(ended, deadline) || !VJobEnded::FromReply(ended, m_jobPid, m_lastJob))
    return false;
  m_jobEnded = true;
  return true;
}

VExtractionHelper::Ending VExtractionHelper::JobEnding() const {
  const VJobProcess::Ending& job = m_lastJob;
  if (job.overBound || job.signal == SIGXFSZ) return Ending::Written;
  if (job.exited && job.code == VHelperMessage::kExitOutOfMemory) return Ending::Memory;
  const uint64_t cpuLimit = CpuSeconds();
  if (job.signal == SIGXCPU || (job.signal == SIGKILL && cpuLimit > 0 && job.cpu >= std::chrono::seconds(cpuLimit)))
    return Ending::Time;
  if (IsOutsideSignal(job.signal)) return Ending::Killed;
  if (job.signal != 0 || (job.exited && job.code != 0)) return Ending::Crashed;
  return Ending::Failed;
}

VExtractionHelper::Ending VExtractionHelper::Fail(VChildProcess::Io io, bool cancelled, bool stopped) {
  if (!m_child) return Ending::Unavailable;
  const bool late = io == VChildProcess::Io::Timeout && !cancelled && !stopped;
  m_starved = false;
  if (late) {
    // The limit struck: did the job (or a helper that reads itself) have
    // the processor for it, or was it starved or stopped?
    TakeStarted(Clock::now() + kSlice);
    const pid_t worker = m_jobPid > 0 ? m_jobPid : m_child->Pid();
    std::chrono::milliseconds cpu{0};
    const bool known = VChildProcess::ReadCpuTimeOf(worker, cpu);
    // A job whose start the helper had not even told when the time ran out
    // never had the processor for its file (the helper's own time says
    // nothing of it).
    m_starved = (m_jobOpen && m_jobPid <= 0) || VChildProcess::IsStopped(worker) ||
                VChildProcess::IsStopped(m_child->Pid()) ||
                (known && m_settings.time.count() > 0 && cpu * 10 < m_settings.time);
  }
  bool jobEnded = false;
  const bool jobOpen = m_jobOpen;
  if (!late && !cancelled && !stopped) {
    if (m_jobOpen) {
      // A job that broke off its reply is on its way out (a crash, its
      // memory, its writes): the helper says how it ended.
      jobEnded = ReadJobEnd(Clock::now() + kLeaveLimit);
      stopped = !jobEnded && VChildProcess::IsStopped(m_child->Pid());
    } else {
      // A helper that broke off its reply may be on its way out: its own
      // ending says more than a kill.
      m_child->CloseInput();
      VChildProcess::Exit exit;
      m_child->Wait(exit, Clock::now() + kLeaveLimit);
    }
  }
  const bool jobStarted = m_jobPid > 0;
  End(true);
  if (cancelled) return Ending::Cancelled;
  if (stopped) return Ending::Stopped;
  if (late) return Ending::Time;
  if (jobEnded) {
    // The job's own end, not its helper's (which this server ended).
    m_lastPid = m_lastJob.pid;
    m_lastExit = VChildProcess::Exit{m_lastJob.exited, m_lastJob.code, m_lastJob.signal, m_lastJob.peakResident,
                                     m_lastJob.cpu};
    m_lastPeak = m_lastJob.peakResident;
    m_lastKilledHere = m_lastJob.overBound;
    return JobEnding();
  }
  if (m_lastExit.exited && m_lastExit.code == VHelperMessage::kExitOutOfMemory) return Ending::Memory;
  const uint64_t cpuLimit = CpuSeconds();
  const bool cpuSpent = cpuLimit > 0 && m_lastExit.cpu >= std::chrono::seconds(cpuLimit);
  if (m_lastExit.signal == SIGXCPU || (m_lastExit.signal == SIGKILL && cpuSpent)) return Ending::Time;
  if (m_lastExit.signal == SIGXFSZ) return Ending::Written;
  if (m_lastExit.signal != 0 && !m_lastKilledHere && !IsFaultSignal(m_lastExit.signal)) return Ending::Killed;
  // The job's channel closed, and its helper ended (or was ended here)
  // without saying how the job ended: nothing is known of the job, which
  // its helper could not even start when it never said "started" (no
  // process to be had: the machine's, not the file's).
  if (jobOpen && io == VChildProcess::Io::Closed) return jobStarted ? Ending::Lost : Ending::Unavailable;
  if (m_lastExit.signal != 0 || (m_lastExit.exited && m_lastExit.code != 0)) return Ending::Crashed;
  return Ending::Failed;
}

VExtractionHelper::Ending VExtractionHelper::JobDone() {
  if (!m_child) return Ending::Done;
  // The job ends once it has answered: its end is read when it has come,
  // here or before the next job. Its folder goes now: a job still on its
  // way out can make nothing more in a folder that is gone.
  m_jobAnswered = m_jobOpen;
  RemoveJobFolder();
  if (!m_jobOpen || ReadJobEnd(Clock::now())) SettleJob();
  return Ending::Done;
}

bool VExtractionHelper::LastJobCpu(std::chrono::milliseconds& cpu) {
  if (m_jobOpen && !ReadJobEnd(Clock::now() + kLeaveLimit)) return false;
  cpu = m_lastJob.cpu;
  return m_lastJob.pid > 0;
}

void VExtractionHelper::SettleJob() {
  if (m_jobOpen && !ReadJobEnd(Clock::now() + kLeaveLimit)) {
    // It lingers after its answer, or its helper stopped: both go.
    End(true);
    return;
  }
  if (m_jobEnded) m_lastPeak = m_lastJob.peakResident;
  EndJob();
  if (!m_child) return;
  VChildProcess::Memory memory;
  std::chrono::milliseconds cpu{0};
  const bool known = m_child->ReadMemory(memory) && m_child->ReadCpuTime(cpu);
  const uint64_t held = VHelperSide::kSanitized ? memory.resident : memory.data;
  const bool spent = !known || (m_settings.time.count() > 0 && cpu >= m_settings.time) ||
                     (m_settings.memoryBytes > 0 && held > m_baselineMemory + m_settings.memoryBytes / 2);
  if (spent) End(false);
}

void VExtractionHelper::Discard() {
  End(true);
}

void VExtractionHelper::EndJob() {
  if (m_jobChannel >= 0) close(m_jobChannel);
  m_jobChannel = -1;
  m_jobPid = -1;
  m_jobOpen = false;
  m_jobAnswered = false;
  m_jobEnded = false;
  RemoveJobFolder();
}

void VExtractionHelper::RemoveJobFolder() {
  // Whatever the job left in its folder goes with it.
  if (!m_jobFolder.empty()) VTempFileOps::RemoveTree(m_jobFolder);
  m_jobFolder.clear();
  m_jobInputBytes = 0;
  m_jobFolderStart = 0;
}

void VExtractionHelper::End(bool kill) {
  if (m_child) {
    m_lastPid = m_child->Pid();
    VChildProcess::Exit exit;
    // One that has ended already ended by itself (or by someone else's
    // signal): what it ended with is its own, not this server's kill.
    bool ended = m_child->Wait(exit, Clock::now());
    if (!ended && !kill) {
      m_child->CloseInput();
      ended = m_child->Wait(exit, Clock::now() + kLeaveLimit);
    }
    m_lastKilledHere = !ended;
    if (!ended) {
      // The group: the helper and the job it runs.
      m_child->Kill();
      m_child->Wait(exit, VChildProcess::kNoDeadline);
    }
    m_lastExit = exit;
    m_lastPeak = exit.peakResident;
    m_child.reset();
  }
  m_frameGot = 0;
  EndJob();
  if (!m_folder.empty()) VTempFileOps::RemoveTree(m_folder);
  m_folder.clear();
  m_deadline = VChildProcess::kNoDeadline;
}
