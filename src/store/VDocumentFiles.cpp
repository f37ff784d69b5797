#include "store/VDocumentFiles.h"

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

VDocumentFiles::VDocumentFiles(VDB& db, VDocumentCache& cache, VLockTables& locks, const VStoragePaths& paths,
                               const VExtractionHelpers& extraction, VLostFileFinder& finder)
    : m_db(db), m_cache(cache), m_locks(locks), m_paths(paths), m_extraction(extraction), m_finder(finder) {}

VStoreResult VDocumentFiles::GetDocumentText(VCacheDocumentInfo& record, bool useCompanion, std::string& text,
                                             VEventHandler& reporter) {
  if (!record.HasFile()) {
    text = record.ShortComment;
    return VStoreResult(ERR_NO_FILE, std::string(), "hDocument=" + std::to_string(record.hDocument.GetValue()));
  }
  if (VStoreResult found = RestoreLostFile(record, reporter); !found) return found;
  if (useCompanion && VStoredText::ReadCompanion(VStoredText::CompanionPath(record.SubVersionFile), text))
    return VStoreResult::Ok();
  VStoredText::CodePage codePage;
  codePage.name = record.DocumentCodePage;
  codePage.dosText = (record.Type & VCacheDocumentInfo::TYPE_DOS_TEXT) != 0;
  // A session waits for this text: a hostile file costs it no more than the
  // indexing thread's default bounds, and the server nothing.
  VTextJob job;
  job.path = record.SubVersionFile;
  job.extension = ExtensionOf(record.SubVersionFile);
  job.codePage = codePage;
  job.time = VExtractionBudget::kDefaultTime;
  job.unpackedBytes = VExtractionBudget::kDefaultInflatedBytes;
  VExtractionHelpers::Outcome outcome;
  {
    m_extractions.acquire();
    struct Release {
      std::counting_semaphore<kExtractionsAtOnce>& turn;
      ~Release() { turn.release(); }
    } release{m_extractions};
    std::unique_ptr<VExtractionHelper> helper;  // this job's alone: it ends with it
    outcome = m_extraction.Extract(job, helper);
  }
  if (outcome.cause != VExtractionHelpers::Cause::None)
    return VStoreResult(ERR_FILE_IO, std::string(), record.SubVersionFile + ": " + outcome.result.why);
  text = std::move(outcome.result.text);
  return VStoreResult::Ok();
}

VStoreResult VDocumentFiles::RestoreLostFile(VCacheDocumentInfo& record, VEventHandler& reporter) {
  if (!record.HasFile())
    return VStoreResult(ERR_NO_FILE, std::string(), "hDocument=" + std::to_string(record.hDocument.GetValue()));
  // Only whether it is there: a snippet reads the companion, not the file.
  if (PathIsFile(record.SubVersionFile.c_str())) return VStoreResult::Ok();
  const VStoreResult notFound(ERR_FILE_IO, std::string(), record.SubVersionFile);
  const std::string folder = VPaths::DirectoryOf(record.SubVersionFile);
  const std::string name = record.SubVersionFile.substr(folder.size());
  if (name.empty() || record.SubVersionFileSize < 0) return notFound;
  std::string found;
  if (!m_finder.Find(record.FileRoot, name, static_cast<uint64_t>(record.SubVersionFileSize), record.FileCRC, folder,
                     found)) {
    return notFound;
  }
  // The row keeps its volume; its stored path must lead back to the file.
  std::string stored, check, why;
  if (!VStoragePaths::ToStored(record.FileRoot, found, stored, why) ||
      !m_paths.Resolve(record.FileVolumePath, stored, check, why) || check != found) {
    return VStoreResult(ERR_BAD_FILE_PATH, std::string(), found + (why.empty() ? "" : ": " + why));
  }
  VKeyLock<VDocumentHandle> lock(record.hDocument, 1, m_locks);
  try {
    if (VDocumentVersions::WriteStoredPath(m_db.GetConnection(), record.hDocument, record.hSubVersion, stored) == 0) {
      return VStoreResult(ERR_SUBVERSION_NOT_FOUND, std::string(),
                          "hDocument=" + std::to_string(record.hDocument.GetValue()) +
                              ", hSubVersion=" + std::to_string(record.hSubVersion));
    }
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(reporter, error, "Cache\\VCacheDocumentInfo", __LINE__);
    return VStoreResult::Reported(ERR_DATABASE);
  }
  m_cache.InvalidateDocument(record.hDocument);
  const std::string detail = record.SubVersionFile + " -> " + found;
  record.SubVersionFile = found;
  record.StoredFile = stored;
  reporter.HandleEvent(VLogRecord(LOG_INFORMATION, "Файл восстановлен", ERR_FILE_RESTORED, detail.c_str()));
  return VStoreResult::Ok();
}
