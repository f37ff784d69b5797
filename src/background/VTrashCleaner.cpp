#include "background/VTrashCleaner.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "base/VRegKey.h"
#include "platform/VClock.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VSimpleArray.h"
#include "cache/DocumentInFolderStruct.h"
#include "base/ErrorText.h"
#include "store/VDocumentPlacement.h"
#include "store/VFolderCaller.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VRetiredFiles.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoreResult.h"
#include "wire/FolderStruct.h"

namespace {

constexpr char kIntervalValue[] = "Trash clean interval";
constexpr char kKeepValue[] = "Deleted file keep hours";
// The longest single wait: an interval of billions of minutes must not
// overflow the clock.
constexpr uint64_t kLongestWaitMs = uint64_t{10} * 365 * 24 * 3600 * 1000;
// Failed removals remembered between two passes, at most.
constexpr size_t kRememberedFailures = 100000;

// Hands the records of a removal on, but a failed file's once: a file
// that stays is tried at every removal, a minute apart.
class FailedOnce : public VEventHandler {
 public:
  FailedOnce(VEventHandler& owner, std::set<std::string>& logged) : m_owner(owner), m_logged(logged) {}
  void HandleEvent(const VLogRecord& record) override {
    if (record.GetType() == LOG_CRITICAL && record.GetNumber() == ERR_FILE_DELETE) {
      if (m_logged.size() >= kRememberedFailures) m_logged.clear();
      if (!m_logged.insert(record.GetDetail()).second) return;
    }
    m_owner.HandleEvent(record);
  }

 private:
  VEventHandler& m_owner;
  std::set<std::string>& m_logged;
};

// "35,2 МБ": the megabytes with one decimal.
std::string Megabytes(uint64_t bytes) {
  constexpr uint64_t kMebibyte = uint64_t{1} << 20;
  const uint64_t tenths = bytes / kMebibyte * 10 + (bytes % kMebibyte * 10 + kMebibyte / 2) / kMebibyte;
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " МБ";
}

}  // namespace

VTrashCleaner::VTrashCleaner(const std::string& keyPath, Services services)
    : VControllableThread("Trash cleaner"), m_services(services), m_keyPath(keyPath) {}

uint32_t VTrashCleaner::Passes() const {
  std::scoped_lock lock(m_passLock);
  return m_passes;
}

void VTrashCleaner::Wake() {
  // Taken so that a waiter between its test of the flag and its wait is
  // not missed.
  { std::scoped_lock lock(m_waitLock); }
  m_wait.notify_all();
}

bool VTrashCleaner::Pause(uint64_t ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::min(ms, kLongestWaitMs));
  for (;;) {
    if (Stopping()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= m_nextRetired) {
      RemoveRetired();
      continue;
    }
    if (now >= end) return true;
    std::unique_lock lock(m_waitLock);
    m_wait.wait_until(lock, std::min(end, m_nextRetired), [this] { return Stopping(); });
  }
}

void VTrashCleaner::Log(int32_t type, const char* text, uint32_t number, const std::string& detail,
                        std::source_location where) {
  static constexpr char kSource[] = "Server\\dksrv\\Server\\VTrashCleaner";
  const bool withSource = type == LOG_CRITICAL || type == LOG_EXCEPTION;
  HandleEvent(VLogRecord(type, text, number, detail.c_str(), withSource ? kSource : nullptr,
                         withSource ? static_cast<int32_t>(where.line()) : 0));
}

void VTrashCleaner::LogResult(const VStoreResult& result, uint32_t number) {
  if (result.IsDatabaseFailure()) {
    Log(LOG_EXCEPTION, result.Text().c_str(), ERR_DATABASE, result.Detail());
  } else {
    Log(LOG_ERROR, result.Text().empty() ? nullptr : result.Text().c_str(), number, result.Detail());
  }
}

uint32_t VTrashCleaner::ReadInterval() {
  uint32_t minutes = kDefaultIntervalMinutes;
  VRegKey(m_keyPath).GetDWORD(kIntervalValue, minutes, kDefaultIntervalMinutes);
  return minutes;
}

uint32_t VTrashCleaner::ReadKeepHours() {
  uint32_t hours = VRetiredFiles::kDefaultKeepHours;
  VRegKey(m_keyPath).GetDWORD(kKeepValue, hours, VRetiredFiles::kDefaultKeepHours);
  return hours;
}

void VTrashCleaner::RemoveRetired() {
  VRetiredFiles::Drained done;
  FailedOnce reporter(*this, m_failedRemovals);
  const VStoreResult result = m_services.placement.RemoveRetiredFiles(
      VClock::NowSeconds(), ReadKeepHours(), SIZE_MAX, reporter, done, [this] { return Stopping(); });
  if (!result) LogResult(result, ERR_FILE_DELETE);
  // Counted from the end: a long removal is not followed by another at once.
  const uint64_t period = std::min(RetiredPeriodMs(), kLongestWaitMs);
  m_nextRetired = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
}

void VTrashCleaner::ShowWaiting() {
  long count = 0;
  uint64_t bytes = 0;
  const VStoreResult result = m_services.placement.MeasureRetiredFiles(count, bytes);
  if (!result) {
    LogResult(result, ERR_FILE_DELETE);
    return;
  }
  const std::string line = "Файлы в очереди на удаление: " + std::to_string(count) + ", " + Megabytes(bytes) + " (" +
                           std::to_string(bytes) + " байт), срок хранения " + std::to_string(ReadKeepHours()) + " ч";
  Show(line);
  Log(LOG_INFORMATION, line.c_str(), ERR_NO_CODE);
}

int VTrashCleaner::Run() {
  // Files whose keep time ran out while the server was down go now.
  RemoveRetired();
  if (!Stopping()) ShowWaiting();
  // 0 at the start: no pass at all, but the retired files still go.
  bool passes = ReadInterval() != 0;
  while (!Stopping()) {
    if (!passes) {
      if (!Pause(kLongestWaitMs)) break;
      continue;
    }
    // Read again before each pause: a change counts from the next one.
    const uint32_t minutes = ReadInterval();
    if (!Pause(uint64_t{minutes} * MinuteMs())) break;
    CleanOnce();
    // 0 read before the pause gave this pass at once, and is the last.
    if (minutes == 0) passes = false;
  }
  return 1;
}

void VTrashCleaner::RemoveLeftovers() {
  // All of them, a batch at a time: a pass cut off over many documents
  // leaves a note per file, and each batch holds its notes in memory.
  size_t removed = 0;
  for (;;) {
    size_t batch = 0;
    const VStoreResult result = m_services.placement.RemoveLeftoverFiles(kLeftoversPerBatch, *this, batch);
    removed += batch;
    if (!result) {
      LogResult(result, ERR_DELETE_DOCUMENT);
      break;
    }
    if (batch < kLeftoversPerBatch || Stopping()) break;
  }
  if (removed > 0) {
    Log(LOG_INFORMATION, "Файлы документов, оставшиеся от прерванной очистки корзины, поставлены в очередь на удаление", ERR_NO_CODE,
        std::to_string(removed));
  }
}

bool VTrashCleaner::CleanOnce() {
  const VFolderHandle trash(VFolderDB::TRASH_FOLDER);
  bool complete = true;
  RemoveLeftovers();
  VFolderCaller caller(0, this);
  VCacheFolderInfo record;
  if (!m_services.folderRecords.LoadFromDB(trash, caller, record)) {
    complete = false;
  } else {
    if (record.DocCount != 0 && !PurgeDocumentsOf(trash)) complete = false;
    VSimpleArray<FolderStruct> subfolders;
    if (record.SubFolderCount != 0 && !Stopping() &&
        m_services.folders.GetSubfolders(record, subfolders, 0, false, false, caller)) {
      std::unordered_set<int32_t> visited{trash.GetValue()};
      for (int32_t i = 0; i < subfolders.GetSize() && !Stopping(); ++i) {
        BeforeStep();
        const VFolderHandle sub = subfolders.GetAt(i)->hFolder;
        bool isLink = false;
        // No row: shown no more (the store reported 305).
        if (!m_services.folders.IsFolderLink(trash, sub, isLink, caller)) {
          complete = false;
        } else if (isLink ? !RemoveFolderLink(trash, sub) : !Purge(sub, visited, 1)) {
          complete = false;
        }
        if (!Pause(DocumentPauseMs())) break;
      }
    }
  }
  m_services.cache.InvalidateFolder(trash);
  // Last: with no keep time the files of this pass go in it. A failed
  // removal is logged again once a pass.
  m_failedRemovals.clear();
  if (!Stopping()) RemoveRetired();
  if (!Stopping()) ShowWaiting();
  {
    std::scoped_lock lock(m_passLock);
    ++m_passes;
  }
  return complete && !Stopping();
}

bool VTrashCleaner::RemoveFolderLink(const VFolderHandle& parent, const VFolderHandle& folder) {
  VFolderCaller caller(0, this);
  bool removed = false;
  bool ran = false;
  const VStoreResult result = m_services.folders.WhileInTrash(
      parent, [&] { removed = m_services.folders.RemoveFolderLink(parent, folder, caller).IsOk(); }, ran);
  if (!result) LogResult(result, ERR_FOLDER_NOT_FOUND);
  return result && ran && removed;
}

bool VTrashCleaner::Purge(const VFolderHandle& folder, std::unordered_set<int32_t>& visited, int depth) {
  // Home rows cannot loop, but a damaged tree may: each folder once, and
  // never deeper than the store walks.
  if (depth > VFolderDB::kMaxDepth || !visited.insert(folder.GetValue()).second) return false;
  VFolderCaller caller(0, this);
  VCacheFolderInfo record;
  if (!m_services.folderRecords.LoadFromDB(folder, caller, record)) return false;
  bool result = true;
  VSimpleArray<FolderStruct> subfolders;
  if (record.SubFolderCount != 0) {
    if (!m_services.folders.GetSubfolders(record, subfolders, 0, false, false, caller)) result = false;
    for (int32_t i = 0; i < subfolders.GetSize(); ++i) {
      if (Stopping()) return false;
      BeforeStep();
      const VFolderHandle sub = subfolders.GetAt(i)->hFolder;
      bool isLink = false;
      if (!m_services.folders.IsFolderLink(folder, sub, isLink, caller)) {
        result = false;  // shown no more (reported)
      } else if (isLink) {
        // Links are removed, never entered: a loop through links ends here.
        if (!RemoveFolderLink(folder, sub)) return false;
      } else if (!Purge(sub, visited, depth + 1)) {
        result = false;
      }
    }
  }
  if (Stopping()) return false;
  if (record.DocCount != 0 && !PurgeDocumentsOf(folder)) result = false;
  if (!result || Stopping()) return false;
  BeforeStep();
  bool deleted = false;
  bool ran = false;
  const VStoreResult decided = m_services.folders.WhileInTrash(
      folder, [&] { deleted = m_services.folders.DeleteFolder(folder, caller).IsOk(); }, ran);
  if (!decided) LogResult(decided, ERR_FOLDER_NOT_EMPTY);
  return decided && ran && deleted;
}

bool VTrashCleaner::PurgeDocumentsOf(const VFolderHandle& folder) {
  VFolderCaller caller(0, this);
  VCacheFolderInfo record;
  if (!m_services.folderRecords.LoadFromDB(folder, caller, record)) return false;
  VSimpleArray<DocumentInFolderStruct> documents;
  if (record.DocCount == 0) return true;
  if (!m_services.folders.GetDocumentsInFolder(record, documents, 0, false, caller)) return false;
  bool result = true;
  for (int32_t i = 0; i < documents.GetSize(); ++i) {
    if (Stopping()) return false;
    BeforeStep();
    const VDocumentHandle document = documents.GetAt(i)->hDocument;
    VDocumentPlacement::Removal removal;
    VDocumentPlacement::Purge done = VDocumentPlacement::Purge::Nothing;
    VStoreResult purged;
    bool ran = false;
    const VStoreResult decided = m_services.folders.WhileInTrash(
        folder, [&] { purged = m_services.placement.PurgeFromFolder(folder, document, removal, done); }, ran);
    // The files go outside the locks, once their rows are gone.
    // A failure there is reported; what it left goes on a later pass.
    (void)m_services.placement.RemoveFiles(removal, *this);
    if (!decided) {
      LogResult(decided, ERR_DELETE_DOCUMENT);
      result = false;
    } else if (!ran) {
      return false;  // the folder left the trash: what it holds stays
    } else if (!purged) {
      LogResult(purged, ERR_DELETE_DOCUMENT);
      result = false;
    }
    if (!Pause(DocumentPauseMs())) return false;
  }
  m_services.cache.InvalidateFolder(folder);
  if (m_services.folderRecords.LoadFromDB(folder, caller, record)) m_services.cache.InvalidateFolder(record.hParentFolder);
  return result;
}
