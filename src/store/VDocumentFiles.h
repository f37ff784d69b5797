#pragma once
// VDocumentFiles: what a loaded document record does with its stored file:
// gives the version's text (from the text companion "<file>.ft.txt" when the
// caller allows it, else extracted anew by an extraction helper, which
// rewrites the companion; at most kExtractionsAtOnce sessions extract at
// once, the others wait their turn), and repairs a record whose file is
// missing.
//
// Repair looks for the file inside the root its row names (VLostFileFinder:
// same name, size and CRC-32, a folder ending like the old one), points the
// row's SubVersionFile at it (the volume column stays), invalidates the
// document's cached records and logs "Файл восстановлен" (35). Every way it
// can fail is a refusal it answers: no file found, a found path the row could
// not express, the version gone, or a database failure (reported, type 5, and
// answered as already reported).
//
// Thread rules: any thread at once; the objects given must outlive this one.
// The row is changed under the document's key lock.
#include <cstdint>
#include <semaphore>
#include <string>

#include "base/ErrorCodes.h"
#include "store/VStoreResult.h"

class VDB;
class VDocumentCache;
class VEventHandler;
class VLockTables;
class VLostFileFinder;
class VStoragePaths;
class VExtractionHelpers;
class VCacheDocumentInfo;

class VDocumentFiles {
 public:
  VDocumentFiles(VDB& db, VDocumentCache& cache, VLockTables& locks, const VStoragePaths& paths,
                 const VExtractionHelpers& extraction, VLostFileFinder& finder);
  VDocumentFiles(const VDocumentFiles&) = delete;
  VDocumentFiles& operator=(const VDocumentFiles&) = delete;

  // The version's text in `text`. Refused 429 for a record without a file
  // (`text` its ShortComment), as RestoreLostFile for a file that is missing
  // and not found again, 101 for a file that gives no text (also one whose
  // extraction spends the default budget, VExtractionBudget, or the
  // helper's memory, or crashes it).
  VStoreResult GetDocumentText(VCacheDocumentInfo& record, bool useCompanion, std::string& text,
                               VEventHandler& reporter);
  // Success when the stored file exists, or was found again and the row and
  // the record now point at it. Refused 429 without a file, 101 when it is
  // not found again, 104 for a found path the row could not express, 500
  // when the version is gone.
  VStoreResult RestoreLostFile(VCacheDocumentInfo& record, VEventHandler& reporter);

 private:
  VDB& m_db;
  VDocumentCache& m_cache;
  VLockTables& m_locks;
  const VStoragePaths& m_paths;
  const VExtractionHelpers& m_extraction;
  VLostFileFinder& m_finder;
  // A session's extraction holds a helper and up to a whole text.
  static constexpr std::ptrdiff_t kExtractionsAtOnce = 2;
  std::counting_semaphore<kExtractionsAtOnce> m_extractions{kExtractionsAtOnce};
};
