/*
 * Takes versions queued for recognition one at a time, copies each one's file into a private
 * temporary folder while holding its document's lock, has the recognition engine turn it into RTF
 * or text, and stores the result as a new document in the source's folder or as a new version of
 * the same document, then wakes the indexing queue. Run reads the settings, starts the engine
 * (retrying while no helper starts) and then, on each wake, queues the held-back versions again
 * and drains the queue. Each job ends as one Outcome: Done and Requeued end its recognition row
 * here, HeldBack (document checked out) is kept in m_heldBack for the next wake, and Left,
 * Withdrawn and Stored call no EndRecognition in Drain.
 */
#include "background/VDocumentRecognizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "background/VIndexingQueue.h"
#include "background/VRecognitionJob.h"
#include "base/ErrorCodes.h"
#include "base/VEvent.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "base/VRegKey.h"
#include "base/VServerInfo.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "base/CalendarDates.h"
#include "platform/FileUtils.h"
#include "platform/VSystemThread.h"
#include "platform/VTempFileOps.h"
#include "store/VDocumentCards.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VFileAllocator.h"
#include "store/VFolderCaller.h"
#include "store/VFolderRecords.h"
#include "store/VPendingFile.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentInfo.h"

namespace {

// The thread's source-file name in its reports.
constexpr char kSource[] = "Server\\dksrv\\Server\\VDocumentRecognizer";

// A folder of the thread's own in the temporary folder, for the copy of one
// version's file, its page files and the result; removed with all it holds.
class WorkFolder {
 public:
  // An empty path means the folder could not be made: Made() is then false and the destructor
  // removes nothing.
  WorkFolder() : m_path(VTempFileOps::MakePrivateFolder()) {}
  // Runs on every return of RecognizeDocumentVersion, including the early ones inside the document
  // lock, so no copy, page file or result outlives its job.
  ~WorkFolder() {
    if (!m_path.empty()) VTempFileOps::RemoveTree(m_path);
  }
  // Not copyable, so the tree is removed exactly once.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  bool Made() const { return !m_path.empty(); }
  // For example, File("source.tif") is the folder's path followed by "/source.tif".
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// ASCII letters only; other bytes, such as those of UTF-8 letters, stay as they are. Used to
// compare extensions with the lower-case list in KindOfName.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// ".3" or ".3~2": the version number (and the number of a taken name) the
// allocator puts into a stored name, not an extension of the client's.
bool IsVersionMark(const std::string& extension) {
  // Index 0 is taken to be the dot and is not checked, so "." alone is no mark; ".3~2" and ".~"
  // pass, ".7z" fails at 'z'.
  if (extension.size() < 2) return false;
  for (size_t i = 1; i < extension.size(); ++i)
    if ((extension[i] < '0' || extension[i] > '9') && extension[i] != '~') return false;
  return true;
}

// The client's name of the version's file: its real file name, else its
// stored name.
std::string ClientFileName(const VCacheDocumentInfo& record) {
  return record.RealFileName.empty() ? record.StoredFile : record.RealFileName;
}

// With IsNewDocumentStrategy, strategy 1 gives a new RTF document, 2 a new text document, 3 a new
// RTF version, and any other value a new text version.
bool IsRtfStrategy(int32_t strategy) {
  return strategy == 1 || strategy == 3;
}

bool IsNewDocumentStrategy(int32_t strategy) {
  return strategy == 1 || strategy == 2;
}

// Whole seconds: the fraction is cleared.
TIMESTAMP_STRUCT NowUtc() {
  TIMESTAMP_STRUCT now{};
  SystemTimeToTimestamp(GetUtcSystemTime(), now);
  now.fraction = 0;
  return now;
}

// For example, document 42 and version 7 give "hDoc:42, SubVer:7", the detail of this thread's log
// lines.
std::string VersionKey(const VDocumentVersions::Recognition& job) {
  return "hDoc:" + std::to_string(job.document.GetValue()) + ", SubVer:" + std::to_string(job.version);
}

}  // namespace

VDocumentRecognizer::VDocumentRecognizer(const std::string& keyPath, Services services)
    : VControllableThread("VDocumentRecognizer"), m_services(std::move(services)), m_keyPath(keyPath) {}

// Both a wake and a stop set the same event, so Run's Wait returns and checks ShouldStop.
void VDocumentRecognizer::WakeUp() {
  m_services.wake.Set();
}

void VDocumentRecognizer::OnStopRequest() {
  m_services.wake.Set();
}

// An empty serverRunning callback never stops the thread; only a callback returning false does.
bool VDocumentRecognizer::ShouldStop() const {
  return IsStopRequested() || (m_services.serverRunning && !m_services.serverRunning());
}

// For example, 120 ms passes as steps of 50, 50 and 20 ms, and it ends early once ShouldStop is
// true.
void VDocumentRecognizer::Sleep(uint32_t ms) {
  // Short steps, so a stop request is seen soon.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ShouldStop()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    VSystemThread::SleepMs(static_cast<uint32_t>(std::min<int64_t>(left.count(), 50)));
  }
}

void VDocumentRecognizer::Log(int32_t type, const std::string& text, uint32_t number, const std::string& detail) {
  // Only critical and exception records carry the thread's source name and a line number.
  const bool withSource = type == LOG_CRITICAL || type == LOG_EXCEPTION;
  HandleEvent(VLogRecord(type, text.c_str(), number, detail.c_str(), withSource ? kSource : nullptr,
                         withSource ? __LINE__ : 0));
}

void VDocumentRecognizer::LogResult(const VStoreResult& result) {
  // Database failures become exception records under ERR_DATABASE; other failures become error
  // records under the result's own code.
  if (result.IsDatabaseFailure()) {
    Log(LOG_EXCEPTION, result.Text(), ERR_DATABASE, result.Detail());
  } else {
    Log(LOG_ERROR, result.Text(), static_cast<uint32_t>(result.Code()), result.Detail());
  }
}

// Classifies by the extension of the client's name. No extension, a bare "." or a version mark
// means ByContent, where the engine decides; a listed extension in any letter case means Image;
// anything else means NotImage, which is marked Done without recognition. For example, "Scan.TIF"
// gives Image, "report.doc" gives NotImage and "scan.3" gives ByContent.
VDocumentRecognizer::FileKind VDocumentRecognizer::KindOfName(const std::string& fileName) {
  static const char* const kImages[] = {".bmp", ".tif", ".tiff", ".png", ".jpg", ".jpeg", ".pcx", ".pdf"};
  std::string base;
  std::string extension;
  VFileAllocator::SplitName(fileName, base, extension);
  extension = Lower(extension);
  if (extension.empty() || extension == "." || IsVersionMark(extension)) return FileKind::ByContent;
  for (const char* image : kImages)
    if (extension == image) return FileKind::Image;
  return FileKind::NotImage;
}

int VDocumentRecognizer::Run() {
  VRegKey key(m_keyPath);
  bool enable = true;
  // "Enable" defaults to true; when it is off, no engine starts and the queue is left untouched.
  key.GetBool("Enable", enable, true);
  if (!enable) {
    Show("Служба распознавания изображений отключена.");
    return 1;
  }
  uint32_t seconds = 0;
  uint32_t megabytes = 0;
  key.GetDWORD(kTimeSetting, seconds, kDefaultSeconds);
  key.GetDWORD(kMemorySetting, megabytes, kDefaultMegabytes);
  IImageRecognition::Limits limits;
  // For example, settings of 60 seconds and 512 MB give a limit of 60000 ms and 536870912 bytes.
  limits.time = std::chrono::milliseconds(uint64_t{seconds} * 1000);
  limits.memoryBytes = uint64_t{megabytes} << 20;
  // A false return ends the thread without ShutDown, because no engine was started.
  if (!StartEngine(limits)) return 1;
  // The engine may take long to start: once the stop has begun the service
  // is not said to be connected, it only ends.
  if (!ShouldStop()) Show("Служба распознавания изображений подключена.");
  for (;;) {
    // Each wake first tries again the versions held back for a checkout, then works until the
    // queue is empty or a stop is requested.
    m_services.wake.Wait();
    if (ShouldStop()) break;
    try {
      RequeueHeldBack();
      Drain();
    } catch (const std::exception& e) {
      Log(LOG_EXCEPTION, "Ошибка службы распознавания", ERR_INTERNAL, e.what());
      // After a throw the event is set again, so the work restarts after the background pause
      // without waiting for a new wake.
      Sleep(m_services.settings.GetBackgroundSleep());
      m_services.wake.Set();  // starts over at once
    }
  }
  // Reached only after the loop, that is, only when the engine had started.
  if (!m_services.recognition.ShutDown())
    Log(LOG_EXCEPTION, "Error while unloading ABBYY FineReader Engine", ERR_INTERNAL);
  return 1;
}

bool VDocumentRecognizer::StartEngine(const IImageRecognition::Limits& limits) {
  // Started returns at once. NoHelper pauses RetryMs and tries again, logging only on the first
  // try. NoEngine gives up, and the thread then ends with the queue left as it is.
  for (bool first = true;; first = false) {
    std::string why;
    switch (m_services.recognition.StartUp(limits, why)) {
      case IImageRecognition::Start::Started:
        // What was queued while it waited is taken now.
        if (!first) m_services.wake.Set();
        return true;
      case IImageRecognition::Start::NoHelper:
        // A helper that missed its start (a loaded machine) may start a
        // little later; the queue stays as it is meanwhile. Told once.
        if (first) {
          const std::string text = "Служба распознавания не запущена: " + why +
                                   "; повторная попытка через " + std::to_string(RetryMs() / 1000) + " с";
          Show(text);
          Log(LOG_ERROR, text, ERR_INTERNAL);
        }
        Sleep(RetryMs());
        if (ShouldStop()) return false;
        break;
      case IImageRecognition::Start::NoEngine:
        // The queue stays as it is, for a start with a working engine.
        Log(LOG_INFORMATION, "Службы распознавания не инициализирована.", ERR_INTERNAL, why);
        return false;
    }
  }
}

// The list is swapped out, so versions held back again during this wake collect separately. On a
// failure, the failing entry and all after it are put back; for example, if the second of three
// fails, the second and third stay held back while the first is already queued.
void VDocumentRecognizer::RequeueHeldBack() {
  std::vector<VDocumentVersions::Recognition> held;
  held.swap(m_heldBack);
  for (size_t i = 0; i < held.size(); ++i) {
    bool changed = false;
    const VStoreResult result = m_services.versions.EndRecognition(
        held[i].document, held[i].version, VDocumentVersions::RECOGNITION_QUEUED, changed);
    if (!result) {
      // Kept for the next wake-up.
      m_heldBack.insert(m_heldBack.end(), held.begin() + static_cast<std::ptrdiff_t>(i), held.end());
      LogResult(result);
      return;
    }
  }
}

// A failed take is logged and returns false; when none is found, it returns true, and the thread
// waits for the next wake.
bool VDocumentRecognizer::Drain() {
  while (!ShouldStop()) {
    VDocumentVersions::Recognition job;
    bool found = false;
    const VStoreResult taken = m_services.versions.TakeRecognition(job, found);
    if (!taken) {
      LogResult(taken);
      return false;
    }
    if (!found) return true;
    const Outcome outcome = RecognizeDocumentVersion(job);
    bool changed = false;
    VStoreResult ended;
    // Done marks the recognition finished, and Requeued puts the version back in the queue.
    // HeldBack keeps the job for the next wake's RequeueHeldBack. Left, Withdrawn and Stored end
    // no row here.
    switch (outcome) {
      case Outcome::Done:
        ended = m_services.versions.EndRecognition(job.document, job.version, VDocumentVersions::RECOGNITION_DONE,
                                                   changed);
        break;
      case Outcome::Requeued:
        ended = m_services.versions.EndRecognition(job.document, job.version, VDocumentVersions::RECOGNITION_QUEUED,
                                                   changed);
        break;
      case Outcome::HeldBack:
        m_heldBack.push_back(job);
        break;
      default:
        break;
    }
    if (!ended) LogResult(ended);
    // The document's cache entry is dropped after every job, whatever its outcome, and then the
    // background pause runs before the next take.
    m_services.cache.InvalidateDocument(job.document);
    Sleep(m_services.settings.GetBackgroundSleep());
  }
  return true;
}

// A new version would become current, so with a new-version strategy the current version (loaded
// as version 0) must not be checked out either, when the source is not the current one. `loaded`
// is false only when that second load fails.
bool VDocumentRecognizer::IsCheckedOut(const VDocumentVersions::Recognition& job, const VCacheDocumentInfo& source,
                                       bool& loaded) {
  loaded = true;
  if (source.IsCheckedOut()) return true;
  // A new version becomes current: not while the current one is out.
  if (IsNewDocumentStrategy(job.strategy) || source.hCurrentSubVersion == source.hSubVersion) return false;
  VCacheDocumentInfo current;
  loaded = m_services.records.LoadFromDB(job.document, 0, *this, current).IsOk();
  return loaded && current.IsCheckedOut();
}

// Returns false with Left when the load fails or brings back another version than the job's. It
// returns HeldBack when the document is checked out, and Left when the current version could not
// be loaded.
bool VDocumentRecognizer::LoadFree(const VDocumentVersions::Recognition& job, VCacheDocumentInfo& source,
                                   Outcome& refused) {
  refused = Outcome::Left;
  if (!m_services.records.LoadFromDB(job.document, job.version, *this, source).IsOk() ||
      source.hSubVersion != job.version)
    return false;
  bool loaded = true;
  if (IsCheckedOut(job, source, loaded)) {
    refused = Outcome::HeldBack;
    return false;
  }
  return loaded;
}

// Stores a copy of `output` as `outputName` under the given version number and fills the row for
// it. A failure logs the failure VPendingFile noted, when it noted one, else the reason StoreCopy
// gave.
bool VDocumentRecognizer::PlaceResult(const VDocumentVersions::Recognition& job, const std::string& output,
                                      const std::string& outputName, int32_t version, const TIMESTAMP_STRUCT& now,
                                      VPendingFile& pending, VDocumentVersions::StoredFile& file) {
  VFileAllocator::Placement placement;
  std::string why;
  if (!pending.StoreCopy(output, outputName, version, placement, file.crc, file.size, why)) {
    if (!pending.NoteFailure().IsOk())
      LogResult(pending.NoteFailure());
    else
      Log(LOG_ERROR, "Результат распознавания не записан: " + why, ERR_FILE_IO, outputName);
    return false;
  }
  file.storedPath = placement.storedPath;
  file.volumePath = placement.volumePath;
  file.realName = outputName;
  file.attributes = 0;
  file.modified = now;
  file.comment = kVersionComment;
  file.user = job.user;
  return true;
}

VDocumentRecognizer::Outcome VDocumentRecognizer::RecognizeDocumentVersion(const VDocumentVersions::Recognition& job) {
  // Every return below removes the folder with the copy and the result.
  WorkFolder work;
  if (!work.Made()) {
    Log(LOG_ERROR, "Не создана временная папка распознавания", ERR_FILE_IO, VTempFileOps::TempFolder());
    return Outcome::Left;
  }
  VCacheDocumentInfo source;
  std::string base;
  std::string copy;
  FileKind kind = FileKind::NotImage;
  {
    // Only the load and the copy hold the document: a recognition takes
    // seconds, and the sessions' changes are checked again at the store.
    VKeyLock<VDocumentHandle> lock(job.document, 1, m_services.locks);
    Outcome refused = Outcome::Left;
    if (!LoadFree(job, source, refused)) return refused;
    std::string extension;
    VFileAllocator::SplitName(ClientFileName(source), base, extension);
    kind = KindOfName(ClientFileName(source));
    // A file that is surely no image ends Done without a copy being made.
    if (kind == FileKind::NotImage) return Outcome::Done;
    if (source.SubVersionFile.empty()) {
      Log(LOG_ERROR, "Файл версии не найден", ERR_NO_FILE, VersionKey(job));
      return Outcome::Done;
    }
    // An image copy keeps its extension in lower case, for example "source.tif"; a ByContent copy
    // has none ("source"), and byContent asks the engine to judge it by its content.
    copy = work.File("source" + (kind == FileKind::Image ? Lower(extension) : std::string()));
    if (!VTempFileOps::CopyNew(source.SubVersionFile, copy)) {
      Log(LOG_ERROR, "Файл версии не скопирован для распознавания", ERR_COPY_FILE, source.SubVersionFile);
      return Outcome::Done;
    }
  }
  // An empty base gives "document.txt" or "document.rtf".
  if (base.empty()) base = "document";
  const int format = IsRtfStrategy(job.strategy) ? FREngine::kExportRtf : FREngine::kExportText;
  const std::string outputName = base + (format == FREngine::kExportRtf ? ".rtf" : ".txt");
  const std::string output = work.File(outputName);
  VRecognitionJob recognition;
  recognition.imagePath = copy;
  recognition.format = format;
  recognition.outputPath = output;
  recognition.workFolder = work.File("recogTmp");
  recognition.byContent = kind == FileKind::ByContent;
  const IImageRecognition::Outcome outcome =
      m_services.recognition.Recognize(recognition, *this, [this] { return ShouldStop(); });
  // NotImage and the limit failures (Time, Memory, Crashed) end Done, so they are not tried again.
  // NoEngine and Stopped are requeued. Unavailable stays Left, in work until the next start queues
  // it again.
  switch (outcome.result) {
    case IImageRecognition::Result::Recognised:
      break;
    case IImageRecognition::Result::NotImage:
      Log(LOG_INFORMATION, "Файл не является изображением и не распознается", ERR_NO_CODE,
          source.SubVersionFile + ": " + outcome.why);
      return Outcome::Done;
    case IImageRecognition::Result::NotRecognised:
      // A stop may have cut the recognition short, so the job is queued again instead of being
      // counted as done.
      return ShouldStop() ? Outcome::Requeued : Outcome::Done;
    case IImageRecognition::Result::NoEngine:
    case IImageRecognition::Result::Stopped:
      return Outcome::Requeued;
    case IImageRecognition::Result::Unavailable:
      // In work until the next start, which queues it again.
      Log(LOG_ERROR, "Изображение не распознано: " + source.SubVersionFile + ": " + outcome.why, ERR_INTERNAL,
          VersionKey(job));
      return Outcome::Left;
    case IImageRecognition::Result::Time:
    case IImageRecognition::Result::Memory:
    case IImageRecognition::Result::Crashed:
      // Done without a result: an image past the limits is not tried again.
      Log(LOG_ERROR, "Изображение не распознано: " + source.SubVersionFile + ": " + outcome.why, ERR_INTERNAL,
          VersionKey(job));
      return Outcome::Done;
  }
  // The result is read through one descriptor: a regular file at its name,
  // no link followed (the helper made it into a file this thread made).
  const int result = open(output.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  const bool usable = result >= 0 && fstat(result, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  const std::string held = "/proc/self/fd/" + std::to_string(result);
  const Outcome stored = !usable                               ? Outcome::Done
                         : IsNewDocumentStrategy(job.strategy) ? StoreNewDocument(job, source, held, outputName)
                                                              : StoreNewVersion(job, held, outputName);
  // Closed only after the store, which read through the descriptor.
  if (result >= 0) close(result);
  // Only a stored result wakes the indexing queue, since only then is there a new file to index.
  if (stored == Outcome::Stored) m_services.indexing.Wake();
  return stored;
}

// Builds the card in the source's folder under a lock on that folder. It places the file on its
// volume first, then files the card, version 1 and the mark of the recognised version in one call.
VDocumentRecognizer::Outcome VDocumentRecognizer::StoreNewDocument(const VDocumentVersions::Recognition& job,
                                                                   const VCacheDocumentInfo& source,
                                                                   const std::string& output,
                                                                   const std::string& outputName) {
  const TIMESTAMP_STRUCT now = NowUtc();
  VDocumentInfo card;
  card.DocumentName = source.DocumentName;
  card.Type = 0;
  card.hAuthor = job.user;
  card.Created = now;
  card.Cost = 0;
  card.ShortComment = kDocumentComment;
  card.hParentFolder = source.hParentFolder;
  card.Category = kCategory;
  VDocumentCards::TrimTexts(card);

  const VFolderHandle folder = source.hParentFolder;
  VKeyLock<VFolderHandle> folderLock(folder, 1, m_services.locks);
  VFolderCaller caller(0, this);
  VCacheFolderInfo folderRecord;
  if (!m_services.folderRecords.LoadFromDB(folder, caller, folderRecord)) return Outcome::Left;

  // The file is whole on its volume before a row names it.
  VPendingFile pending(m_services.allocator);
  VDocumentVersions::StoredFile file;
  if (!PlaceResult(job, output, outputName, 1, now, pending, file)) return Outcome::Left;

  // The card, its place, version 1 and the mark of the recognised version
  // commit together.
  const uint64_t since = m_services.folderRecords.BeginAddingDocuments();
  VDocumentPlacement::Filing filing;
  filing.firstVersion = &file;
  filing.recognized = {job.document, job.version};
  VDocumentHandle created(0);
  const VStoreResult stored = m_services.placement.FileNewDocument(card, 0, filing, created, caller);
  // A folder deleted meanwhile stays Left and is logged. ERR_SUBVERSION_NOT_FOUND, a source
  // version gone meanwhile, ends Withdrawn.
  if (stored.Code() == ERR_FOLDER_NOT_FOUND) {
    Log(LOG_ERROR, "Папка документа удалена", ERR_FOLDER_NOT_FOUND, "hFolder:" + std::to_string(folder.GetValue()));
    return Outcome::Left;
  }
  if (stored.Code() == ERR_SUBVERSION_NOT_FOUND) return Outcome::Withdrawn;
  if (!stored) {
    LogResult(stored);
    return Outcome::Left;
  }
  // The placed file is kept only once its rows were filed.
  pending.Keep();
  m_services.folderRecords.DocumentsAdded(folder, 1, since);
  m_services.cache.InvalidateDocument(created);
  m_services.cache.InvalidateFolderDocuments(folder);
  return Outcome::Stored;
}

// Retakes the document lock and reloads the source, since sessions may have changed or checked out
// the document during the recognition. It then draws the next version number, places the file
// under it and adds the version row.
VDocumentRecognizer::Outcome VDocumentRecognizer::StoreNewVersion(const VDocumentVersions::Recognition& job,
                                                                  const std::string& output,
                                                                  const std::string& outputName) {
  VKeyLock<VDocumentHandle> lock(job.document, 1, m_services.locks);
  // Read again: the document may have changed during the recognition.
  VCacheDocumentInfo source;
  Outcome refused = Outcome::Left;
  if (!LoadFree(job, source, refused)) return refused;
  int32_t version = 0;
  VStoreResult result = m_services.versions.NextVersionHandle(job.document, version);
  if (!result) {
    LogResult(result);
    return Outcome::Left;
  }
  VPendingFile pending(m_services.allocator);
  VDocumentVersions::StoredFile file;
  if (!PlaceResult(job, output, outputName, version, NowUtc(), pending, file)) return Outcome::Left;
  result = m_services.versions.AddRecognizedVersion(source, version, file);
  // The source version vanished while this ran: Withdrawn, and the file is not kept.
  if (result.Code() == ERR_SUBVERSION_NOT_FOUND) return Outcome::Withdrawn;
  if (!result) {
    LogResult(result);
    return Outcome::Left;
  }
  pending.Keep();
  m_services.cache.InvalidateFolderDocuments(source.hParentFolder);
  return Outcome::Stored;
}
