/*
 * Gives a version's text, or the window around a search hit, and re-points a row at a lost file.
 * Both text getters first call RestoreLostFile, then try the text companion, and only then call
 * ExtractText. ExtractText takes one of kExtractionsAtOnce semaphore turns and hands a VTextJob to
 * the extraction helpers. GetTextAround also consults FailedTexts, a bounded set of file
 * identities. An unchanged file whose extraction failed is not extracted again, and the oldest
 * identity is evicted first.
 */
#include "store/VDocumentFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "platform/FileUtils.h"
#include "platform/VPaths.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentVersions.h"
#include "store/VLostFileFinder.h"
#include "store/VStoragePaths.h"
#include "store/VStoreResult.h"
#include "text/TextFileUtils.h"
#include "text/VExtractionBudget.h"
#include "text/VExtractionHelpers.h"
#include "text/VStoredText.h"
#include "text/VTextJob.h"

namespace {

constexpr const char* kDocumentFilesNoTimeLeft = "не осталось времени на извлечение текста";

}  // namespace

VDocumentFiles::VDocumentFiles(VDB& db, VDocumentCache& cache, VLockTables& locks, const VStoragePaths& paths,
                               const VExtractionHelpers& extraction, VLostFileFinder& finder)
    : m_db(db), m_cache(cache), m_locks(locks), m_paths(paths), m_extraction(extraction), m_finder(finder) {}

VStoreResult VDocumentFiles::GetDocumentText(VCacheDocumentInfo& record, bool useCompanion, std::string& text,
                                             VEventHandler& reporter) {
  // Without a file the ShortComment stands in as the text, but the result is still a refusal, so
  // the caller can tell the two cases apart.
  if (!record.HasFile()) {
    text = record.ShortComment;
    return VStoreResult(ERR_NO_FILE, std::string(), "hDocument=" + std::to_string(record.hDocument.GetValue()));
  }
  // A found file changes record.SubVersionFile in place, so the companion path below is taken from
  // the restored path.
  if (VStoreResult found = RestoreLostFile(record, reporter); !found) return found;
  if (useCompanion && VStoredText::ReadCompanion(VStoredText::CompanionPath(record.SubVersionFile), text))
    return VStoreResult::Ok();
  // A session waits for this text: a hostile file costs it no more than the
  // indexing thread's default bounds, and the server nothing.
  std::string why;
  bool failed = false;
  // Default bounds: no deadline, so the wait for a turn is unbounded. `failed` is ignored here, so
  // GetDocumentText never adds to FailedTexts.
  if (!ExtractText(record, SessionBounds(), text, why, failed))
    return VStoreResult(ERR_FILE_IO, std::string(), record.SubVersionFile + ": " + why);
  return VStoreResult::Ok();
}

VStoreResult VDocumentFiles::GetTextAround(VCacheDocumentInfo& record, int64_t position, int characters,
                                           const SessionBounds& bounds, VTextAnalysis::TextWindow& window,
                                           VEventHandler& reporter) {
  if (!record.HasFile()) {
    window = VTextAnalysis::WindowAround(record.ShortComment, position, characters);
    return VStoreResult(ERR_NO_FILE, std::string(), "hDocument=" + std::to_string(record.hDocument.GetValue()));
  }
  if (VStoreResult found = RestoreLostFile(record, reporter); !found) return found;
  if (VStoredText::ReadCompanionAround(VStoredText::CompanionPath(record.SubVersionFile), position, characters,
                                       window))
    return VStoreResult::Ok();
  const auto refused = [&](const char* why) {
    return VStoreResult(ERR_FILE_IO, std::string(), record.SubVersionFile + ": " + why);
  };
  // What the indexing thread could not read within its bounds a page does
  // not try again.
  if (record.Indexing == VDocumentVersions::INDEXING_UNREADABLE) return refused("индексатор отложил версию: текст не извлекается");
  const std::string identity = FailedTexts::Identity(record.SubVersionFile);
  // An empty identity (stat failed) is refused the same way as a known failure.
  if (identity.empty() || m_failed.Knows(identity)) return refused("текст не извлечен при прошлой попытке");
  std::string text, why;
  bool failed = false;
  if (!ExtractText(record, bounds, text, why, failed)) {
    // Only failures blamed on the file are remembered; running out of time is not.
    if (failed) m_failed.Remember(identity);
    return VStoreResult(ERR_FILE_IO, std::string(), record.SubVersionFile + ": " + why);
  }
  window = VTextAnalysis::WindowAround(text, position, characters);
  return VStoreResult::Ok();
}

bool VDocumentFiles::ExtractText(const VCacheDocumentInfo& record, const SessionBounds& bounds, std::string& text,
                                 std::string& why, bool& failed) {
  failed = false;
  // A deadline of time_point::max means none: acquire blocks. Otherwise a deadline already past is
  // refused without waiting, and try_acquire_until gives up when it passes.
  const bool open = bounds.deadline == std::chrono::steady_clock::time_point::max();
  if (open) {
    m_extractions.acquire();
  } else if (std::chrono::steady_clock::now() >= bounds.deadline ||
             !m_extractions.try_acquire_until(bounds.deadline)) {
    why = kDocumentFilesNoTimeLeft;
    return false;
  }
  // The guard returns the turn on every exit after acquiring it, including the refusal just below
  // and an exception from Extract.
  struct Release {
    std::counting_semaphore<kExtractionsAtOnce>& turn;
    ~Release() { turn.release(); }
  } release{m_extractions};
  // The request's deadline bounds the file's own time too.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bounds.deadline -
                                                                          std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    why = kDocumentFilesNoTimeLeft;
    return false;
  }
  VTextJob job;
  job.path = record.SubVersionFile;
  job.extension = ExtensionOf(record.SubVersionFile);
  job.codePage.name = record.DocumentCodePage;
  job.codePage.dosText = (record.Type & VCacheDocumentInfo::TYPE_DOS_TEXT) != 0;
  // Time left caps the per-file time. For example, a 30000 ms file budget with the deadline 5 s
  // away gives the job 5000 ms. With no deadline, `left` is huge, so bounds.time wins.
  job.time = std::min(bounds.time, left);
  job.unpackedBytes = bounds.unpackedBytes;
  // The helper's start and the file's copy count against the request too.
  job.deadline = bounds.deadline;
  // Counted before the helper runs, so helper starts that fail are counted too.
  ++m_started;
  std::unique_ptr<VExtractionHelper> helper;  // this job's alone: it ends with it
  VExtractionHelpers::Outcome outcome = m_extraction.Extract(job, helper);
  if (outcome.cause != VExtractionHelpers::Cause::None) {
    why = outcome.result.why;
    // A helper that could not start, or a job stopped, starved or killed
    // from outside, says nothing about the file.
    failed = outcome.cause != VExtractionHelpers::Cause::Unavailable &&
             outcome.cause != VExtractionHelpers::Cause::Cancelled && !outcome.notTheFile;
    return false;
  }
  text = std::move(outcome.result.text);
  return true;
}

std::string VDocumentFiles::FailedTexts::Identity(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::string();
  // Path, size, change time in seconds and nanoseconds, and inode, one per line. Rewriting or
  // replacing the file changes the identity, so it is tried again.
  return path + '\n' + std::to_string(info.st_size) + '\n' + std::to_string(info.st_mtim.tv_sec) + '.' +
         std::to_string(info.st_mtim.tv_nsec) + '\n' + std::to_string(info.st_ino);
}

void VDocumentFiles::FailedTexts::Remember(const std::string& identity) {
  std::lock_guard<std::mutex> hold(m_lock);
  // A duplicate identity is not appended, so m_order holds each identity once and matches m_known.
  // The 4097th distinct identity evicts the oldest from both.
  if (!m_known.insert(identity).second) return;
  m_order.push_back(identity);
  if (m_order.size() > kRemembered) {
    m_known.erase(m_order.front());
    m_order.pop_front();
  }
}

bool VDocumentFiles::FailedTexts::Knows(const std::string& identity) const {
  std::lock_guard<std::mutex> hold(m_lock);
  // Locked because Remember may run at the same time on another session's thread.
  return m_known.count(identity) != 0;
}

VStoreResult VDocumentFiles::RestoreLostFile(VCacheDocumentInfo& record, VEventHandler& reporter) {
  if (!record.HasFile())
    return VStoreResult(ERR_NO_FILE, std::string(), "hDocument=" + std::to_string(record.hDocument.GetValue()));
  // Only whether it is there: a snippet reads the companion, not the file.
  if (PathIsFile(record.SubVersionFile.c_str())) return VStoreResult::Ok();
  const VStoreResult notFound(ERR_FILE_IO, std::string(), record.SubVersionFile);
  const std::string folder = VPaths::DirectoryOf(record.SubVersionFile);
  const std::string name = record.SubVersionFile.substr(folder.size());
  // An empty file name, or a negative size that cannot be passed to the search as unsigned,
  // refuses without searching.
  if (name.empty() || record.SubVersionFileSize < 0) return notFound;
  std::string found;
  if (!m_finder.Find(record.FileRoot, name, static_cast<uint64_t>(record.SubVersionFileSize), record.FileCRC, folder,
                     found)) {
    return notFound;
  }
  // The row keeps its volume; its stored path must lead back to the file.
  std::string stored, check, why;
  // Round trip: `found` is made relative to FileRoot, then resolved through the row's unchanged
  // FileVolumePath. It must come back as `found`, or the row could not lead to the file.
  if (!VStoragePaths::ToStored(record.FileRoot, found, stored, why) ||
      !m_paths.Resolve(record.FileVolumePath, stored, check, why) || check != found) {
    return VStoreResult(ERR_BAD_FILE_PATH, std::string(), found + (why.empty() ? "" : ": " + why));
  }
  // The key lock covers only the row write; the file search above runs without it.
  VKeyLock<VDocumentHandle> lock(record.hDocument, 1, m_locks);
  try {
    // No row updated means the version no longer exists.
    if (VDocumentVersions::WriteStoredPath(m_db.GetConnection(), record.hDocument, record.hSubVersion, stored) == 0) {
      return VStoreResult(ERR_SUBVERSION_NOT_FOUND, std::string(),
                          "hDocument=" + std::to_string(record.hDocument.GetValue()) +
                              ", hSubVersion=" + std::to_string(record.hSubVersion));
    }
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(reporter, error, "Cache\\VCacheDocumentInfo", __LINE__);
    return VStoreResult::Reported(ERR_DATABASE);
  }
  // Other sessions reload the row, while this caller goes on with the record corrected in place.
  m_cache.InvalidateDocument(record.hDocument);
  // Built before the overwrite, so the log shows the old path, then the new one.
  const std::string detail = record.SubVersionFile + " -> " + found;
  record.SubVersionFile = found;
  record.StoredFile = stored;
  reporter.HandleEvent(VLogRecord(LOG_INFORMATION, "Файл восстановлен", ERR_FILE_RESTORED, detail.c_str()));
  return VStoreResult::Ok();
}
