#include "background/VHelperRecognition.h"

#include "background/VRecognitionEngine.h"
#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "platform/VChildProcess.h"

VExtractionHelper::Settings VHelperRecognition::Settings() const {
  VExtractionHelper::Settings settings;
  settings.program = m_program;
  settings.serverFolder = m_serverFolder;
  settings.memoryBytes = m_limits.memoryBytes;
  settings.time = m_limits.time;
  return settings;
}

IImageRecognition::Start VHelperRecognition::StartUp(const Limits& limits, std::string& why) {
  m_limits = limits;
  m_helper = std::make_unique<VExtractionHelper>(Settings());
  if (!m_helper->Ready(why)) {
    m_helper.reset();
    return Start::NoHelper;
  }
  VHelperMessage reply;
  VRecognitionJob::Reply answer;
  if (m_helper->Call(VRecognitionJob::ProbeRequest(), reply) != VExtractionHelper::Ending::Done ||
      !VRecognitionJob::FromReply(reply, answer) || answer.result != VRecognitionJob::Result::Recognised) {
    m_helper.reset();
    why = m_serverFolder + VRecognitionEngine::kLibraryPath;
    return Start::NoEngine;
  }
  m_helper->JobDone();
  m_started = true;
  return Start::Started;
}

VExtractionHelper::Ending VHelperRecognition::RunOnce(const VRecognitionJob& job, VEventHandler& log,
                                                     const std::function<bool()>& stopped,
                                                     VRecognitionJob::Reply& answer, Outcome& outcome) {
  if (!m_helper) m_helper = std::make_unique<VExtractionHelper>(Settings());
  if (!m_helper->Ready(outcome.why)) return VExtractionHelper::Ending::Unavailable;
  if (m_helper->EndedWhileIdle()) {
    log.HandleEvent(VLogRecord(LOG_ERROR,
                               ("Программа распознавания (процесс " + std::to_string(m_helper->LastPid()) +
                                ") завершилась в ожидании задания " + m_helper->LastEndText() +
                                "; задание передано новой программе")
                                   .c_str(),
                               ERR_INTERNAL, ""));
  }
  VHelperMessage reply;
  const VExtractionHelper::Ending ending = m_helper->Call(job.Request(), reply, stopped);
  if (ending == VExtractionHelper::Ending::Done && !VRecognitionJob::FromReply(reply, answer)) {
    m_helper->Discard();
    return VExtractionHelper::Ending::Failed;
  }
  return ending;
}

bool VHelperRecognition::ShutDown() {
  m_helper.reset();
  m_started = false;
  return true;
}

IImageRecognition::Outcome VHelperRecognition::Recognize(const VRecognitionJob& job, VEventHandler& log,
                                                         const std::function<bool()>& stopped) {
  Outcome outcome;
  if (!m_started) return outcome;  // NoEngine
  VRecognitionJob::Reply answer;
  VExtractionHelper::Ending ending = RunOnce(job, log, stopped, answer, outcome);
  if (ending == VExtractionHelper::Ending::Killed) {
    // Killed from outside: that says nothing of the image, which is given
    // once more to a fresh helper before it counts as failed.
    log.HandleEvent(VLogRecord(LOG_ERROR,
                               ("Программа распознавания (процесс " + std::to_string(m_helper->LastPid()) +
                                ") завершилась " + m_helper->LastEndText() +
                                ", посланному не сервером, во время распознавания файла " + job.imagePath +
                                ": файл распознается еще раз новой программой")
                                   .c_str(),
                               ERR_INTERNAL, ""));
    m_helper.reset();
    if (stopped && stopped()) {
      outcome.result = Result::Stopped;
      return outcome;
    }
    ending = RunOnce(job, log, stopped, answer, outcome);
  }
  switch (ending) {
    case VExtractionHelper::Ending::Done:
      break;
    case VExtractionHelper::Ending::Cancelled:
      outcome.result = Result::Stopped;
      m_helper.reset();
      return outcome;
    case VExtractionHelper::Ending::Time:
      outcome.result = Result::Time;
      outcome.why = "превышено время распознавания (" + std::to_string((m_limits.time.count() + 999) / 1000) + " с)";
      m_helper.reset();
      return outcome;
    case VExtractionHelper::Ending::Memory:
      outcome.result = Result::Memory;
      outcome.why = "превышен объем памяти распознавания (" + std::to_string(m_limits.memoryBytes >> 20) + " МБ)";
      m_helper.reset();
      return outcome;
    case VExtractionHelper::Ending::Unavailable:
      outcome.result = Result::Unavailable;
      if (outcome.why.empty()) outcome.why = "программа распознавания не запущена";
      m_helper.reset();
      return outcome;
    default:
      outcome.result = Result::Crashed;
      outcome.why = ending == VExtractionHelper::Ending::Failed
                        ? "программа распознавания прислала неверный ответ"
                        : "программа распознавания завершилась " + m_helper->LastEndText();
      m_helper.reset();
      return outcome;
  }
  m_helper->JobDone();
  for (const VRecognitionJob::LogLine& line : answer.log) {
    log.HandleEvent(VLogRecord(line.type, line.text.c_str(), line.number, line.detail.c_str(),
                               line.source.empty() ? nullptr : line.source.c_str(), line.line));
  }
  switch (answer.result) {
    case VRecognitionJob::Result::Recognised:
      outcome.result = Result::Recognised;
      break;
    case VRecognitionJob::Result::NotRecognised:
      outcome.result = Result::NotRecognised;
      break;
    case VRecognitionJob::Result::NotImage:
      outcome.result = Result::NotImage;
      outcome.why = answer.notImage;
      break;
    case VRecognitionJob::Result::NoEngine:
      outcome.result = Result::NoEngine;
      break;
  }
  return outcome;
}
