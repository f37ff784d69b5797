#include "text/VExtractionHelper.h"

#include <csignal>
#include <cstdlib>

#include "platform/VHelperSide.h"
#include "platform/VTempFileOps.h"

namespace {

using Clock = VChildProcess::Clock;

// A wait is cut into slices this long when it may be called off.
constexpr std::chrono::milliseconds kSlice{100};
// How long a helper that was told to leave (its input closed) or that broke
// off a reply may take to end before it is killed.
constexpr std::chrono::seconds kLeaveLimit{2};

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

}  // namespace

VExtractionHelper::~VExtractionHelper() {
  End(true);
}

bool VExtractionHelper::Ready(std::string& error) {
  m_endedIdle = false;
  if (m_child) {
    VChildProcess::Exit exit;
    if (!m_child->Wait(exit, Clock::now())) return true;  // still there
    // Ended while it waited (an outside kill): reaped, and a fresh one
    // takes the job.
    m_endedIdle = true;
    End(false);
  }
  return Start(error) == Ending::Done;
}

std::string VExtractionHelper::LastEndText() const {
  if (m_lastExit.signal != 0) return "по сигналу " + VChildProcess::SignalName(m_lastExit.signal);
  return "с кодом " + std::to_string(LastExitCode());
}

VExtractionHelper::Ending VExtractionHelper::Start(std::string& error) {
  m_folder = VTempFileOps::MakePrivateFolder();
  if (m_folder.empty()) {
    error = "Не создана рабочая папка программы извлечения текста в " + VTempFileOps::TempFolder();
    return Ending::Unavailable;
  }
  std::vector<std::string> arguments{m_settings.serverFolder, m_folder};
  if (m_settings.reportPlugins) arguments.emplace_back("--report-plugins");
  AddConfinementArguments(arguments);
  std::vector<std::string> environment;
  if (VHelperSide::kSanitized) {
    // The sanitizer's allocator cannot live under RLIMIT_DATA: the helper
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
    // more, before it says so.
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
  m_deadline = Clock::now() + kStartLimit;
  VHelperMessage ready;
  std::string word;
  uint64_t version = 0;
  const Ending read = ReadMessage(ready, {});
  if (read != Ending::Done || !ready.Next(word) || word != "ready" || !ready.NextNumber(version) ||
      version != VHelperMessage::kProtocolVersion || !ready.Next(m_partial)) {
    error = "Программа извлечения текста " + m_settings.program + " не отвечает как помощник этого сервера";
    // How it ended, when it did: one that answered wrongly is still running.
    if (read != Ending::Done && m_lastExit.signal != 0) error += " (сигнал " + std::to_string(m_lastExit.signal) + ")";
    if (read != Ending::Done && m_lastExit.exited)
      error += " (код завершения " + std::to_string(m_lastExit.code) + ")";
    End(true);
    return Ending::Unavailable;
  }
  // Its limits, before it is given any work.
  if (m_settings.time.count() > 0) m_child->LimitCpuSeconds(2 * WholeSeconds(m_settings.time) + 10);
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
  m_deadline = m_settings.time.count() > 0 ? Clock::now() + m_settings.time : VChildProcess::kNoDeadline;
  const std::string frame = request.Frame();
  const VChildProcess::Io written = m_child->Write(frame.data(), frame.size(), m_deadline);
  if (written != VChildProcess::Io::Done) return Fail(written, false);
  return ReadMessage(reply, cancelled);
}

VExtractionHelper::Ending VExtractionHelper::ReadMessage(VHelperMessage& message, const Cancel& cancelled) {
  char header[VHelperMessage::kHeaderSize];
  const Ending head = ReadExactly(header, sizeof header, cancelled);
  if (head != Ending::Done) return head;
  uint32_t length = 0;
  if (!VHelperMessage::ReadHeader(header, VHelperMessage::kMaxMessage, length))
    return Fail(VChildProcess::Io::Failed, false);
  std::string body(length, '\0');
  const Ending read = ReadExactly(body.data(), body.size(), cancelled);
  if (read != Ending::Done) return read;
  if (!VHelperMessage::Parse(body, message)) return Fail(VChildProcess::Io::Failed, false);
  return Ending::Done;
}

VExtractionHelper::Ending VExtractionHelper::ReadRaw(uint64_t length, std::string& bytes, const Cancel& cancelled) {
  if (!m_child) return Ending::Unavailable;
  char header[VHelperMessage::kHeaderSize];
  const Ending head = ReadExactly(header, sizeof header, cancelled);
  if (head != Ending::Done) return head;
  uint32_t announced = 0;
  if (length > UINT32_MAX || !VHelperMessage::ReadHeader(header, static_cast<uint32_t>(length), announced) ||
      announced != length)
    return Fail(VChildProcess::Io::Failed, false);
  std::string received(static_cast<size_t>(length), '\0');
  const Ending read = ReadExactly(received.data(), received.size(), cancelled);
  if (read != Ending::Done) return read;
  bytes = std::move(received);
  return Ending::Done;
}

VExtractionHelper::Ending VExtractionHelper::ReadExactly(char* data, size_t size, const Cancel& cancelled) {
  size_t got = 0;
  for (;;) {
    auto until = m_deadline;
    if (cancelled) until = std::min(until, Clock::now() + kSlice);
    const VChildProcess::Io io = m_child->Read(data, size, got, until);
    if (io == VChildProcess::Io::Done) return Ending::Done;
    if (io != VChildProcess::Io::Timeout || Clock::now() >= m_deadline) return Fail(io, false);
    if (cancelled && cancelled()) return Fail(io, true);
  }
}

VExtractionHelper::Ending VExtractionHelper::Fail(VChildProcess::Io io, bool cancelled) {
  if (!m_child) return Ending::Unavailable;
  const bool late = io == VChildProcess::Io::Timeout;
  // A helper that broke off its reply may be on its way out (a crash, its
  // memory): its own ending says more than a kill.
  if (!late && !cancelled) {
    m_child->CloseInput();
    VChildProcess::Exit exit;
    m_child->Wait(exit, Clock::now() + kLeaveLimit);
  }
  End(true);
  if (cancelled) return Ending::Cancelled;
  if (late) return Ending::Time;
  if (m_lastExit.exited && m_lastExit.code == VHelperMessage::kExitOutOfMemory) return Ending::Memory;
  const bool cpuSpent =
      m_settings.time.count() > 0 && m_lastExit.cpu >= std::chrono::seconds(2 * WholeSeconds(m_settings.time) + 10);
  if (m_lastExit.signal == SIGXCPU || (m_lastExit.signal == SIGKILL && cpuSpent)) return Ending::Time;
  if (m_lastExit.signal != 0 && !m_lastKilledHere && !IsFaultSignal(m_lastExit.signal)) return Ending::Killed;
  if (m_lastExit.signal != 0 || (m_lastExit.exited && m_lastExit.code != 0)) return Ending::Crashed;
  return Ending::Failed;
}

void VExtractionHelper::JobDone() {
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
      m_child->Kill();
      m_child->Wait(exit, VChildProcess::kNoDeadline);
    }
    m_lastExit = exit;
    m_lastPeak = exit.peakResident;
    m_child.reset();
  }
  if (!m_folder.empty()) VTempFileOps::RemoveTree(m_folder);
  m_folder.clear();
  m_deadline = VChildProcess::kNoDeadline;
}
