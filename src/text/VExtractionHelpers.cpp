#include "text/VExtractionHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/VPaths.h"

namespace {

std::string Megabytes(uint64_t bytes) {
  return std::to_string(bytes >> 20);
}

// The size of the job's file, which its bound of writes counts.
uint64_t InputBytes(const VTextJob& job) {
  struct stat info {};
  const bool known = job.inputDescriptor >= 0 ? fstat(job.inputDescriptor, &info) == 0
                                              : stat(job.path.c_str(), &info) == 0;
  return known ? static_cast<uint64_t>(info.st_size) : 0;
}

void ReplaceEvery(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The helper's own budget ends a little before the server's deadline, so a
// reader that watches its budget stops by itself, and the helper, which
// answered, serves the next file; only one that does not is killed.
// What a time limit's reason says when the job was starved, not the file slow.
constexpr const char* kStarved = " при нехватке процессорного времени";

std::chrono::milliseconds HelperTime(std::chrono::milliseconds limit) {
  if (limit == VExtractionBudget::kNoDeadline) return limit;
  return limit - std::min(limit / 10, std::chrono::milliseconds(1000));
}

}  // namespace

VExtractionHelpers::VExtractionHelpers(std::string program, std::string serverFolder)
    : m_program(program.empty() ? DefaultProgram() : std::move(program)), m_serverFolder(std::move(serverFolder)) {}

std::string VExtractionHelpers::DefaultProgram() {
  return VPaths::ProgramDirectory() + VHelperMessage::kProgramName;
}

VExtractionHelper::Settings VExtractionHelpers::HelperSettings(const VTextJob& job) const {
  VExtractionHelper::Settings settings;
  settings.program = m_program;
  settings.serverFolder = m_serverFolder;
  settings.memoryBytes = m_memoryBytes.load();
  settings.time = job.time == VExtractionBudget::kNoDeadline ? std::chrono::milliseconds(0) : job.time;
  settings.fileBytes = CompanionBound(m_textCap.load());
  return settings;
}

bool VExtractionHelpers::Probe(std::string& error, std::string* partial,
                               const VExtractionHelper::Cancel& cancelled) const {
  VExtractionHelper::Settings settings = HelperSettings(VTextJob());
  settings.reportPlugins = true;
  VExtractionHelper helper(settings);
  const bool ready = helper.Ready(error, cancelled);
  if (partial != nullptr) *partial = helper.PartialConfinement();
  return ready;
}

uint64_t VExtractionHelpers::CompanionBound(uint64_t textCap) {
  // Each LF of the text is CR LF in the companion.
  return textCap > (UINT64_MAX >> 2) ? 0 : 2 * textCap + (64u << 10);
}

VExtractionHelper::Ending VExtractionHelpers::CallConfined(VExtractionHelper& helper, VTextJob& sent,
                                                           VHelperMessage& reply,
                                                           const VExtractionHelper::Cancel& cancelled,
                                                           std::string& error, bool& notTheFile) {
  // The job reads a private copy in its own folder, where it may read,
  // and writes the companion into the descriptor it is given.
  // A caller that opened nothing gets the stored file opened here.
  int opened = -1;
  if (sent.inputDescriptor < 0) {
    opened = open(sent.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) {
      error = "Файл документа не прочитан: " + sent.path;
      return VExtractionHelper::Ending::Unavailable;
    }
  }
  const std::string copy =
      helper.PlaceInput(opened >= 0 ? opened : sent.inputDescriptor, sent.extension, error, &notTheFile);
  if (opened >= 0) close(opened);
  if (copy.empty()) return VExtractionHelper::Ending::Unavailable;
  sent.path = copy;
  sent.privateCopy = true;
  std::vector<int> descriptors;
  if (sent.companionDescriptor >= 0) descriptors.push_back(sent.companionDescriptor);
  return helper.CallWithDescriptors(sent.Request(), descriptors, reply, cancelled);
}

VExtractionHelper::Ending VExtractionHelpers::RunOnce(const VTextJob& job, int companion, VExtractionHelper& helper,
                                                      const VExtractionHelper::Cancel& cancelled, Outcome& outcome,
                                                      std::string& error, bool& unreadable) const {
  helper.SetDeadline(job.deadline);
  if (!helper.Ready(error, cancelled)) {
    if (cancelled && cancelled()) return VExtractionHelper::Ending::Cancelled;
    outcome.helperNotStarted = true;
    return VExtractionHelper::Ending::Unavailable;
  }
  if (helper.EndedWhileIdle())
    outcome.helperEndedIdle = "Программа извлечения текста (процесс " + std::to_string(helper.LastPid()) +
                              ") завершилась в ожидании задания " + helper.LastEndText() +
                              "; задание передано новой программе";
  if (helper.StoppedWhileIdle())
    outcome.helperEndedIdle = "Программа извлечения текста (процесс " + std::to_string(helper.LastPid()) +
                              ") остановлена извне в ожидании задания; задание передано новой программе";
  VTextJob sent = job;
  // What is left of the job's time once the helper is ready.
  std::chrono::milliseconds time = job.time;
  if (job.deadline != std::chrono::steady_clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline -
                                                                            std::chrono::steady_clock::now());
    time = std::min(time, std::max(left, std::chrono::milliseconds(1)));
  }
  sent.time = HelperTime(time);
  sent.companionDescriptor = companion;
  // A run before this one (its job killed) may have written part of the
  // companion: the job writes from the start of an empty file.
  if (companion >= 0 && (ftruncate(companion, 0) != 0 || lseek(companion, 0, SEEK_SET) != 0)) {
    error = "временный файл текста не очищен";
    unreadable = true;
    return VExtractionHelper::Ending::Unavailable;
  }
  VHelperMessage reply;
  std::string copyError;
  VExtractionHelper::Ending ending = CallConfined(helper, sent, reply, cancelled, copyError, outcome.notTheFile);
  if (ending == VExtractionHelper::Ending::Unavailable && !copyError.empty()) {
    error = std::move(copyError);
    unreadable = true;
    return ending;
  }
  if (ending == VExtractionHelper::Ending::Done &&
      !VTextJobResult::FromReply(reply, job, m_textCap.load(), outcome.result)) {
    helper.Discard();
    ending = VExtractionHelper::Ending::Failed;
  }
  if (ending == VExtractionHelper::Ending::Done && outcome.result.haveText && !outcome.result.textInCompanion)
    ending = helper.ReadRaw(outcome.result.textLength, outcome.result.text, cancelled);
  // How the job ended after its answer may still count against the file.
  if (ending == VExtractionHelper::Ending::Done) ending = helper.JobDone();
  outcome.folderBytes = helper.LastJobFolderBytes();
  outcome.counted = helper.LastJobWritten(outcome.written);
  // The job read a private copy: its lines name the stored file.
  if (ending == VExtractionHelper::Ending::Done && sent.path != job.path)
    ReplaceEvery(outcome.result.why, sent.path, job.path);
  return ending;
}

VExtractionHelpers::Outcome VExtractionHelpers::Extract(const VTextJob& job, std::unique_ptr<VExtractionHelper>& helper,
                                                        const VExtractionHelper::Cancel& cancelled) const {
  Outcome outcome;
  const VExtractionHelper::Settings settings = HelperSettings(job);
  // A helper of other limits (changed settings) makes way for a new one.
  if (helper && (helper->GetSettings().memoryBytes != settings.memoryBytes ||
                 helper->GetSettings().time != settings.time || helper->GetSettings().program != settings.program ||
                 helper->GetSettings().fileBytes != settings.fileBytes))
    helper.reset();
  if (!helper) helper = std::make_unique<VExtractionHelper>(settings);

  const std::string failed = "Текст не извлечен из файла: " + job.path + ": ";
  const std::string timeText =
      "превышено время извлечения текста (" + std::to_string((settings.time.count() + 999) / 1000) + " с)";
  // A caller that brought no companion of its own has it rewritten here,
  // once the text came whole, as the helper did before it was confined.
  VTemporaryCompanion own(job.companionDescriptor < 0 ? job.path : std::string());
  const int companion = own.Descriptor() >= 0 ? own.Descriptor() : job.companionDescriptor;
  std::string error;
  bool unreadable = false;
  VExtractionHelper::Ending ending = RunOnce(job, companion, *helper, cancelled, outcome, error, unreadable);
  bool killedTwice = false;
  if (ending == VExtractionHelper::Ending::Killed) {
    // Killed from outside: that says nothing of the file, which is run once
    // more in a fresh process before it counts as failed.
    VStoredText::RemoveUnfinishedCompanions(job.path, helper->LastPid());
    outcome.retried = "Программа извлечения текста (процесс " + std::to_string(helper->LastPid()) +
                      ") завершилась " + helper->LastEndText() +
                      ", посланному не сервером, во время извлечения текста из файла " + job.path +
                      ": файл извлекается еще раз новой программой";
    outcome.result = VTextJobResult();
    if (cancelled && cancelled()) {
      ending = VExtractionHelper::Ending::Cancelled;
    } else {
      ending = RunOnce(job, companion, *helper, cancelled, outcome, error, unreadable);
      killedTwice = ending == VExtractionHelper::Ending::Killed;
    }
  }
  helper->SetDeadline(VChildProcess::kNoDeadline);
  own.CloseDescriptor();
  const auto because = [&](Cause cause, std::string reason) {
    outcome.cause = cause;
    outcome.result = VTextJobResult();
    outcome.reason = std::move(reason);
    outcome.result.why = failed + outcome.reason;
  };
  if (unreadable) {
    // A copy that failed for space (or ran out of the request's time) says
    // nothing of the file: it waits like a helper that does not start.
    because(outcome.notTheFile ? Cause::Unavailable : Cause::NoText, error);
    return outcome;
  }
  if (ending == VExtractionHelper::Ending::Unavailable && !error.empty()) {
    outcome.notTheFile = true;
    because(Cause::Unavailable, error);
    return outcome;
  }
  if (ending == VExtractionHelper::Ending::Done) {
    if (outcome.result.haveText && outcome.result.companionWritten) own.Place();
    if (outcome.result.haveText) return outcome;
    outcome.cause = Cause::NoText;
    outcome.reason = outcome.result.why;
    // The helper's budget ends before the limit: its bound is the limit's.
    if (outcome.result.bound == VExtractionBudget::Bound::Time) {
      outcome.cause = Cause::Time;
      outcome.reason = timeText;
      outcome.result.why = failed + timeText;
      // The budget is wall-clock time: a job that had less than a tenth of
      // it on the processor was starved, which says nothing of its file.
      std::chrono::milliseconds cpu{0};
      outcome.notTheFile = settings.time.count() > 0 && helper->LastJobCpu(cpu) && cpu * 10 < settings.time;
      outcome.jobOnly = outcome.notTheFile;
      if (outcome.notTheFile) {
        outcome.putOff = PutOff::Starved;
        outcome.reason += kStarved;
      }
    }
    return outcome;
  }
  // The job is gone; it may have been writing the companion.
  outcome.helperPeak = helper->LastPeakResident();
  VStoredText::RemoveUnfinishedCompanions(job.path, helper->LastPid());
  switch (ending) {
    case VExtractionHelper::Ending::Time:
      outcome.notTheFile = helper->StarvedAtLimit();
      outcome.jobOnly = outcome.notTheFile;
      outcome.putOff = outcome.notTheFile ? PutOff::Starved : PutOff::None;
      because(Cause::Time, outcome.notTheFile ? timeText + kStarved : timeText);
      break;
    case VExtractionHelper::Ending::Memory:
      because(Cause::Memory, "превышен объем памяти извлечения текста (" + Megabytes(settings.memoryBytes) + " МБ)");
      break;
    case VExtractionHelper::Ending::Written:
      because(Cause::Written, "превышен объем записи извлечения текста (" +
                                  Megabytes(VExtractionHelper::WriteBound(settings.fileBytes, InputBytes(job))) +
                                  " МБ)");
      break;
    case VExtractionHelper::Ending::Cancelled:
      outcome.cause = Cause::Cancelled;
      outcome.result = VTextJobResult();
      break;
    case VExtractionHelper::Ending::Stopped:
      outcome.notTheFile = true;
      outcome.jobOnly = true;
      outcome.putOff = PutOff::Outside;
      because(Cause::Unavailable, "программа извлечения текста остановлена извне");
      break;
    case VExtractionHelper::Ending::Lost:
      outcome.notTheFile = true;
      outcome.jobOnly = true;
      outcome.putOff = PutOff::Lost;
      because(Cause::Crashed, "программа извлечения текста завершилась, не сообщив, как завершилось задание");
      break;
    case VExtractionHelper::Ending::Unavailable:
      // Not even the job's process could be had.
      outcome.notTheFile = true;
      outcome.helperNotStarted = true;
      because(Cause::Unavailable, "программа извлечения текста не запущена");
      break;
    default:
      // Killed from outside twice: still nothing of the file.
      outcome.notTheFile = killedTwice;
      outcome.jobOnly = killedTwice;
      outcome.putOff = killedTwice ? PutOff::Outside : PutOff::None;
      because(Cause::Crashed, ending == VExtractionHelper::Ending::Failed
                                  ? std::string("программа извлечения текста прислала неверный ответ")
                                  : "программа извлечения текста завершилась " + helper->LastEndText());
      break;
  }
  helper.reset();
  return outcome;
}
