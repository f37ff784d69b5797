#include "background/VHelperRecognition.h"

#include "background/VRecognitionEngine.h"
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

bool VHelperRecognition::ShutDown() {
  m_helper.reset();
  m_started = false;
  return true;
}

IImageRecognition::Outcome VHelperRecognition::Recognize(const VRecognitionJob& job, VEventHandler& log,
                                                         const std::function<bool()>& stopped) {
  Outcome outcome;
  if (!m_started) return outcome;  // NoEngine
  if (!m_helper) m_helper = std::make_unique<VExtractionHelper>(Settings());
  std::string error;
  if (!m_helper->Ready(error)) {
    outcome.result = Result::Unavailable;
    outcome.why = error;
    m_helper.reset();
    return outcome;
  }
  VHelperMessage reply;
  VExtractionHelper::Ending ending = m_helper->Call(job.Request(), reply, stopped);
  VRecognitionJob::Reply answer;
  if (ending == VExtractionHelper::Ending::Done && !VRecognitionJob::FromReply(reply, answer)) {
    m_helper->Discard();
    ending = VExtractionHelper::Ending::Failed;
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
      outcome.why = "программа распознавания не запущена";
      m_helper.reset();
      return outcome;
    default:
      outcome.result = Result::Crashed;
      outcome.why =
          ending == VExtractionHelper::Ending::Failed ? "программа распознавания прислала неверный ответ"
          : m_helper->LastSignal() != 0
              ? "программа распознавания завершилась по сигналу " + VChildProcess::SignalName(m_helper->LastSignal())
              : "программа распознавания завершилась с кодом " + std::to_string(m_helper->LastExitCode());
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
