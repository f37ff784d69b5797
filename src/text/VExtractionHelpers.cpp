#include "text/VExtractionHelpers.h"

#include <algorithm>

#include "platform/VPaths.h"

namespace {

std::string Megabytes(uint64_t bytes) {
  return std::to_string(bytes >> 20);
}

// The helper's own budget ends a little before the server's deadline, so a
// reader that watches its budget stops by itself, and the helper, which
// answered, serves the next file; only one that does not is killed.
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
  return settings;
}

bool VExtractionHelpers::Probe(std::string& error) const {
  VExtractionHelper::Settings settings = HelperSettings(VTextJob());
  settings.reportPlugins = true;
  VExtractionHelper helper(settings);
  return helper.Ready(error);
}

VExtractionHelper::Ending VExtractionHelpers::RunOnce(const VTextJob& job, VExtractionHelper& helper,
                                                      const VExtractionHelper::Cancel& cancelled, Outcome& outcome,
                                                      std::string& error) const {
  if (!helper.Ready(error)) return VExtractionHelper::Ending::Unavailable;
  if (helper.EndedWhileIdle())
    outcome.helperEndedIdle = "Программа извлечения текста (процесс " + std::to_string(helper.LastPid()) +
                              ") завершилась в ожидании задания " + helper.LastEndText() +
                              "; задание передано новой программе";
  VTextJob sent = job;
  sent.time = HelperTime(job.time);
  VHelperMessage reply;
  VExtractionHelper::Ending ending = helper.Call(sent.Request(), reply, cancelled);
  if (ending == VExtractionHelper::Ending::Done &&
      !VTextJobResult::FromReply(reply, job, m_textCap.load(), outcome.result)) {
    helper.Discard();
    ending = VExtractionHelper::Ending::Failed;
  }
  if (ending == VExtractionHelper::Ending::Done && outcome.result.haveText && !outcome.result.textInCompanion)
    ending = helper.ReadRaw(outcome.result.textLength, outcome.result.text, cancelled);
  return ending;
}

VExtractionHelpers::Outcome VExtractionHelpers::Extract(const VTextJob& job, std::unique_ptr<VExtractionHelper>& helper,
                                                        const VExtractionHelper::Cancel& cancelled) const {
  Outcome outcome;
  const VExtractionHelper::Settings settings = HelperSettings(job);
  // A helper of other limits (changed settings) makes way for a new one.
  if (helper && (helper->GetSettings().memoryBytes != settings.memoryBytes ||
                 helper->GetSettings().time != settings.time || helper->GetSettings().program != settings.program))
    helper.reset();
  if (!helper) helper = std::make_unique<VExtractionHelper>(settings);

  const std::string failed = "Текст не извлечен из файла: " + job.path + ": ";
  const std::string timeText =
      "превышено время извлечения текста (" + std::to_string((settings.time.count() + 999) / 1000) + " с)";
  std::string error;
  VExtractionHelper::Ending ending = RunOnce(job, *helper, cancelled, outcome, error);
  if (ending == VExtractionHelper::Ending::Killed) {
    // Killed from outside: that says nothing of the file, which is run once
    // more in a fresh helper before it counts as failed.
    VStoredText::RemoveUnfinishedCompanions(job.path, helper->LastPid());
    outcome.retried = "Программа извлечения текста (процесс " + std::to_string(helper->LastPid()) +
                      ") завершилась " + helper->LastEndText() +
                      ", посланному не сервером, во время извлечения текста из файла " + job.path +
                      ": файл извлекается еще раз новой программой";
    outcome.result = VTextJobResult();
    if (cancelled && cancelled())
      ending = VExtractionHelper::Ending::Cancelled;
    else
      ending = RunOnce(job, *helper, cancelled, outcome, error);
  }
  if (ending == VExtractionHelper::Ending::Unavailable && !error.empty()) {
    outcome.cause = Cause::Unavailable;
    outcome.result = VTextJobResult();
    outcome.result.why = failed + error;
    return outcome;
  }
  if (ending == VExtractionHelper::Ending::Done) {
    helper->JobDone();
    if (outcome.result.haveText) return outcome;
    outcome.cause = Cause::NoText;
    // The helper's budget ends before the limit: its bound is the limit's.
    if (outcome.result.bound == VExtractionBudget::Bound::Time) {
      outcome.cause = Cause::Time;
      outcome.result.why = failed + timeText;
    }
    return outcome;
  }
  // The helper is gone; it may have been writing the companion.
  outcome.helperPeak = helper->LastPeakResident();
  VStoredText::RemoveUnfinishedCompanions(job.path, helper->LastPid());
  outcome.result = VTextJobResult();
  switch (ending) {
    case VExtractionHelper::Ending::Time:
      outcome.cause = Cause::Time;
      outcome.result.why = failed + timeText;
      break;
    case VExtractionHelper::Ending::Memory:
      outcome.cause = Cause::Memory;
      outcome.result.why =
          failed + "превышен объем памяти извлечения текста (" + Megabytes(settings.memoryBytes) + " МБ)";
      break;
    case VExtractionHelper::Ending::Cancelled:
      outcome.cause = Cause::Cancelled;
      break;
    case VExtractionHelper::Ending::Unavailable:
      outcome.cause = Cause::Unavailable;
      outcome.result.why = failed + "программа извлечения текста не запущена";
      break;
    default:
      outcome.cause = Cause::Crashed;
      if (ending == VExtractionHelper::Ending::Failed) {
        outcome.result.why = failed + "программа извлечения текста прислала неверный ответ";
      } else {
        outcome.result.why = failed + "программа извлечения текста завершилась " + helper->LastEndText();
      }
      break;
  }
  helper.reset();
  return outcome;
}
