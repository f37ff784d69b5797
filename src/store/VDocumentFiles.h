#pragma once
// VDocumentFiles: what a loaded document record does with its stored file:
// gives the version's text (from the text companion "<file>.ft.txt" when the
// caller allows it, else extracted anew by an extraction helper, which
// rewrites the companion; at most kExtractionsAtOnce sessions extract at
// once, the others wait their turn), or only the window of it around a
// search hit, and repairs a record whose file is missing.
//
// A session extracts for a snippet under its request's bounds (each file's
// time and unpacked bytes, and the request's deadline, which bounds its
// wait for a turn too), never a version the indexing thread set aside as
// giving no text, and never again a file whose extraction failed here
// (while the file stays as it was): one user's hostile files cost other
// users' pages nothing but the turn of a bounded extraction, once.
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
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <semaphore>
#include <string>
#include <unordered_set>

#include "base/ErrorCodes.h"
#include "store/VStoreResult.h"
#include "text/VExtractionBudget.h"
#include "text/VTextAnalysis.h"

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

  // What a request may spend extracting texts anew: each file's bounds (the
  // indexing settings') and the request's deadline.
  struct SessionBounds {
    std::chrono::milliseconds time = VExtractionBudget::kDefaultTime;  // kNoDeadline: none
    uint64_t unpackedBytes = VExtractionBudget::kDefaultInflatedBytes;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  };
  // The window of the version's text around `position` for a snippet of
  // `characters` (VTextAnalysis::WindowAround), read from the companion
  // without the rest of the text. Without a companion the text is extracted
  // within `bounds`; refused 101, with no extraction, for a version set
  // aside by the indexing thread, a file whose extraction failed here
  // before, a request past its deadline or one whose deadline passes while
  // it waits for a turn. Otherwise as GetDocumentText (a record without a
  // file: the window of its ShortComment, refused 429).
  VStoreResult GetTextAround(VCacheDocumentInfo& record, int64_t position, int characters,
                             const SessionBounds& bounds, VTextAnalysis::TextWindow& window,
                             VEventHandler& reporter);
  // Extractions started for sessions (what tests count).
  uint64_t ExtractionsStarted() const { return m_started.load(); }

  // The files whose extraction failed for a session, by path and what the
  // file is (size, change time, inode): a file replaced is a new file. At
  // most kRemembered, the oldest forgotten first. Any thread; locks itself.
  class FailedTexts {
   public:
    static constexpr size_t kRemembered = 4096;
    // The identity of the file at `path` ("" when it cannot be read).
    static std::string Identity(const std::string& path);
    void Remember(const std::string& identity);
    bool Knows(const std::string& identity) const;

   private:
    mutable std::mutex m_lock;
    std::unordered_set<std::string> m_known;
    std::deque<std::string> m_order;
  };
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
  std::atomic<uint64_t> m_started{0};
  FailedTexts m_failed;

  // Extracts the text of the record's file (its turn waited for up to the
  // deadline); false with `why` set when no text came.
  bool ExtractText(const VCacheDocumentInfo& record, const SessionBounds& bounds, std::string& text,
                   std::string& why, bool& failed);
};
