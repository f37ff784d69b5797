#include "background/VHelperRecognition.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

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
  // Its page images are the largest files it writes, and no larger than
  // the memory that holds them.
  settings.fileBytes = m_limits.memoryBytes;
  settings.loadEngine = true;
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
  // The confined helper reads and writes its own folder only: the image
  // goes there, its pages and result are made there, and the result comes
  // back to where the thread wants it.
  VRecognitionJob sent = job;
  if (!PlaceJobFiles(sent, outcome.why)) {
    outcome.result = Result::Crashed;
    return outcome;
  }
  struct Leftovers {
    const VRecognitionJob& files;
    ~Leftovers() {
      std::error_code ignored;
      std::filesystem::remove(files.imagePath, ignored);
      std::filesystem::remove(files.outputPath, ignored);
      std::filesystem::remove_all(files.workFolder, ignored);
    }
  } leftovers{sent};
  VHelperMessage reply;
  VExtractionHelper::Ending ending = m_helper->Call(sent.Request(), reply, stopped);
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
    case VRecognitionJob::Result::Recognised: {
      std::error_code error;
      std::filesystem::copy_file(sent.outputPath, job.outputPath, std::filesystem::copy_options::overwrite_existing,
                                 error);
      outcome.result = error ? Result::NotRecognised : Result::Recognised;
      break;
    }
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

bool VHelperRecognition::PlaceJobFiles(VRecognitionJob& sent, std::string& why) {
  const int image = open(sent.imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (image < 0) {
    why = "Файл изображения не прочитан: " + sent.imagePath;
    return false;
  }
  // The stored file's extension tells the engine the image's kind.
  const std::string name = std::filesystem::path(sent.imagePath).filename().string();
  const size_t dot = name.rfind('.');
  const std::string copy = m_helper->PlaceInput(image, dot == std::string::npos ? "" : name.substr(dot), why);
  close(image);
  if (copy.empty()) return false;
  const std::string result = std::filesystem::path(sent.outputPath).filename().string();
  sent.imagePath = copy;
  sent.outputPath = copy + ".out." + result;
  sent.workFolder = copy + ".pages";
  return true;
}
