/*
 * Recognises images in an extraction helper process rather than in the server. StartUp stores the
 * limits, builds a helper from Settings and probes it, and it sets m_started only when the probe
 * answers Recognised. Recognize calls RunOnce, which copies the image into the helper's job
 * folder, opens the result file here and passes its descriptor, then maps the helper's ending and
 * the job's reply to an Outcome. The helper is kept after a Done ending, and every other ending
 * handled in the switch resets it. A Killed ending gets exactly one more run. m_imageBytes, set by
 * PlaceJobFiles, feeds the write-bound message.
 */
#include "background/VHelperRecognition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "background/VRecognitionEngine.h"
#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "platform/VChildProcess.h"

// Settings reads m_limits, so StartUp must store the limits before it builds the first helper.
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
  // The stored limits are also reused whenever RunOnce builds a fresh helper after a reset.
  m_limits = limits;
  m_helper = std::make_unique<VExtractionHelper>(Settings());
  // `why` is left as Ready set it, and m_started stays false.
  if (!m_helper->Ready(why)) {
    m_helper.reset();
    return Start::NoHelper;
  }
  VHelperMessage reply;
  VRecognitionJob::Reply answer;
  // Any one of these gives NoEngine: the call not ending Done, a reply that cannot be parsed, or
  // an answer other than Recognised. `why` then names the library path joined to the server
  // folder.
  if (m_helper->Call(VRecognitionJob::ProbeRequest(), reply) != VExtractionHelper::Ending::Done ||
      !VRecognitionJob::FromReply(reply, answer) || answer.result != VRecognitionJob::Result::Recognised) {
    m_helper.reset();
    why = m_serverFolder + VRecognitionEngine::kLibraryPath;
    return Start::NoEngine;
  }
  // The probe's JobDone result is ignored, and the helper is kept for the first image.
  m_helper->JobDone();
  m_started = true;
  return Start::Started;
}

VExtractionHelper::Ending VHelperRecognition::RunOnce(const VRecognitionJob& job, VEventHandler& log,
                                                     const std::function<bool()>& stopped,
                                                     VRecognitionJob::Reply& answer, Outcome& outcome,
                                                     bool& placeFailed, bool& resultCopied) {
  // No helper exists before the first image or after a reset; a new one is made with the stored
  // limits.
  if (!m_helper) m_helper = std::make_unique<VExtractionHelper>(Settings());
  if (!m_helper->Ready(outcome.why)) return VExtractionHelper::Ending::Unavailable;
  // A helper that ended while idle is only logged; the image still goes on to placing and the
  // call.
  if (m_helper->EndedWhileIdle()) {
    log.HandleEvent(VLogRecord(LOG_ERROR,
                               ("Программа распознавания (процесс " + std::to_string(m_helper->LastPid()) +
                                ") завершилась в ожидании задания " + m_helper->LastEndText() +
                                "; задание передано новой программе")
                                   .c_str(),
                               ERR_INTERNAL, ""));
  }
  // The job reads and writes its own folder only: the image goes there
  // and its pages are made there; its result it copies into a file this
  // server made, whose descriptor travels with the request, so that nothing
  // the job names is ever read here.
  VRecognitionJob sent = job;
  // PlaceJobFiles rewrites only the copy `sent` into helper-folder paths. The file opened next is
  // the caller's own `job.outputPath`.
  if (!PlaceJobFiles(sent, outcome.why)) {
    placeFailed = true;
    return VExtractionHelper::Ending::Failed;
  }
  // O_TRUNC empties an existing file, and O_NOFOLLOW makes a symbolic link in the final component
  // fail rather than be followed. O_CLOEXEC keeps the descriptor from other children; the helper
  // gets it only through CallWithDescriptors.
  const int result = open(job.outputPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (result < 0) {
    outcome.why = "Файл результата распознавания не создан: " + job.outputPath;
    placeFailed = true;
    return VExtractionHelper::Ending::Failed;
  }
  sent.resultToCome = true;
  VHelperMessage reply;
  VExtractionHelper::Ending ending = m_helper->CallWithDescriptors(sent.Request(), {result}, reply, stopped);
  // A Done call with an unparseable reply discards the helper and becomes Failed, which Recognize
  // reports as Crashed.
  if (ending == VExtractionHelper::Ending::Done && !VRecognitionJob::FromReply(reply, answer)) {
    m_helper->Discard();
    ending = VExtractionHelper::Ending::Failed;
  }
  // JobDone may turn Done into another ending, and that ending is what the caller sees.
  if (ending == VExtractionHelper::Ending::Done) ending = m_helper->JobDone();
  struct stat written {};
  // The copy is judged through the descriptor, not the name. For example, a Recognised answer with
  // an empty file leaves resultCopied false, so Recognize reports NotRecognised.
  resultCopied = ending == VExtractionHelper::Ending::Done && answer.result == VRecognitionJob::Result::Recognised &&
                 fstat(result, &written) == 0 && S_ISREG(written.st_mode) && written.st_size > 0;
  close(result);
  return ending;
}

// Drops the helper and clears m_started; it always reports success.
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
  bool placeFailed = false;
  bool resultCopied = false;
  VExtractionHelper::Ending ending = RunOnce(job, log, stopped, answer, outcome, placeFailed, resultCopied);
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
    // A stop seen after the kill gives Stopped without a second run.
    if (stopped && stopped()) {
      outcome.result = Result::Stopped;
      return outcome;
    }
    // The second run's ending is final; a second Killed reaches the default case as Crashed.
    ending = RunOnce(job, log, stopped, answer, outcome, placeFailed, resultCopied);
  }
  // A failed placement gives Crashed with the reason from RunOnce, and the helper is kept.
  if (placeFailed) {
    outcome.result = Result::Crashed;
    return outcome;
  }
  switch (ending) {
    case VExtractionHelper::Ending::Done:
      break;
    case VExtractionHelper::Ending::Cancelled:
      outcome.result = Result::Stopped;
      m_helper.reset();
      return outcome;
    case VExtractionHelper::Ending::Time:
      // A job that had far less of the processor than its limit was starved
      // (or stopped): the image waits for another try.
      outcome.result = m_helper->StarvedAtLimit() ? Result::Unavailable : Result::Time;
      // The limit's count is rounded up by thousands, so 300000 shows as 300 and 1500 as 2.
      outcome.why = "превышено время распознавания (" + std::to_string((m_limits.time.count() + 999) / 1000) + " с)";
      if (m_helper->StarvedAtLimit()) outcome.why += " при нехватке процессорного времени";
      m_helper.reset();
      return outcome;
    case VExtractionHelper::Ending::Written:
      outcome.result = Result::Crashed;
      outcome.why = "превышен объем записи распознавания (" +
                    std::to_string(VExtractionHelper::WriteBound(m_limits.memoryBytes, m_imageBytes) >> 20) + " МБ)";
      m_helper.reset();
      return outcome;
    case VExtractionHelper::Ending::Stopped:
      outcome.result = Result::Unavailable;
      outcome.why = "программа распознавания остановлена извне";
      m_helper.reset();
      return outcome;
    case VExtractionHelper::Ending::Memory:
      outcome.result = Result::Memory;
      outcome.why = "превышен объем памяти распознавания (" + std::to_string(m_limits.memoryBytes >> 20) + " МБ)";
      m_helper.reset();
      return outcome;
    case VExtractionHelper::Ending::Unavailable:
      outcome.result = Result::Unavailable;
      // `why` may already hold Ready's reason; the generic text is used only when it is empty.
      if (outcome.why.empty()) outcome.why = "программа распознавания не запущена";
      m_helper.reset();
      return outcome;
    // Failed gets the invalid-reply text. Any other ending, including a second Killed, gets the
    // helper's end text.
    default:
      outcome.result = Result::Crashed;
      outcome.why = ending == VExtractionHelper::Ending::Failed
                        ? "программа распознавания прислала неверный ответ"
                        : "программа распознавания завершилась " + m_helper->LastEndText();
      m_helper.reset();
      return outcome;
  }
  // The job's log lines are replayed here only after a Done ending; an empty source becomes a null
  // pointer.
  for (const VRecognitionJob::LogLine& line : answer.log) {
    log.HandleEvent(VLogRecord(line.type, line.text.c_str(), line.number, line.detail.c_str(),
                               line.source.empty() ? nullptr : line.source.c_str(), line.line));
  }
  switch (answer.result) {
    case VRecognitionJob::Result::Recognised:
      // An answer of Recognised with no result copied is downgraded to NotRecognised.
      outcome.result = resultCopied ? Result::Recognised : Result::NotRecognised;
      break;
    case VRecognitionJob::Result::NotRecognised:
      outcome.result = Result::NotRecognised;
      break;
    case VRecognitionJob::Result::NotImage:
      outcome.result = Result::NotImage;
      // The helper's own reason is passed on.
      outcome.why = answer.notImage;
      break;
    case VRecognitionJob::Result::NoEngine:
      outcome.result = Result::NoEngine;
      break;
  }
  return outcome;
}

// The image is opened here and handed to the helper by descriptor. Its size is recorded, or 0 when
// fstat fails.
bool VHelperRecognition::PlaceJobFiles(VRecognitionJob& sent, std::string& why) {
  const int image = open(sent.imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (image < 0) {
    why = "Файл изображения не прочитан: " + sent.imagePath;
    return false;
  }
  struct stat info {};
  m_imageBytes = fstat(image, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  // The stored file's extension tells the engine the image's kind.
  const std::string name = std::filesystem::path(sent.imagePath).filename().string();
  // Only the file name is searched for the extension, so a dot in a folder name is ignored:
  // "a.b.TIF" gives ".TIF", and "scan" gives "".
  const size_t dot = name.rfind('.');
  const std::string copy = m_helper->PlaceInput(image, dot == std::string::npos ? "" : name.substr(dot), why);
  close(image);
  // An empty copy path means failure, with `why` as PlaceInput left it.
  if (copy.empty()) return false;
  // The result is named after the original output file with an "out." prefix inside the job
  // folder: "/x/r.rtf" becomes JobFolder + "/out.r.rtf".
  const std::string result = std::filesystem::path(sent.outputPath).filename().string();
  sent.imagePath = copy;
  sent.outputPath = m_helper->JobFolder() + "/out." + result;
  sent.workFolder = m_helper->JobFolder() + "/pages";
  return true;
}
