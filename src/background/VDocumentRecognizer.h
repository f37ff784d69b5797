#pragma once
// VDocumentRecognizer: the recognition thread ("Recognizer") and the
// recognition of scanned images through the engine (IImageRecognition).
//
// The thread works the recognition queue of the version store
// (VDocumentVersions: RecognizeState 1 queued, 2 in work, 3 done). It waits
// on its wake event without a time limit (command 2000 sets it after
// queueing, the release of a checked-out document after releasing, the
// server once at start) and then takes the queued versions one at a time
// until none is left, pausing "Background sleep" after each. A version is
// recognised into RTF (strategies 1 and 3) or plain text (any other) and
// stored as the first version of a new document beside its own (strategies
// 1 and 2: same folder, category 3, the short comment "Документ создан
// службой распознавания", authored by whoever queued it) or as a new current
// version of its document hanging from it (any other strategy).
//
// Which files are images: a name ending in .bmp, .tif, .tiff, .png, .jpg,
// .jpeg, .pcx or .pdf (whole extensions, any case); a name without an
// extension is decided by its content (the engine's page count); any other
// file is done without a result. So is a file the engine cannot read or
// whose pages give no accepted text (logged by the recognition).
//
// Storing: the result is written to a volume as uploads are (a claimed
// temporary file, flushed, moved to its name without replacing anything;
// VPendingFile), and only then are the rows written, in one transaction
// that also marks the recognised version done. A failure leaves neither a
// file without a row nor a document without its version; a version that a
// client queued again or took out of the queue meanwhile stores nothing;
// and a server killed in the middle finds the version queued again at its
// next start (the schema upgrade), with no result stored twice.
//
// A version whose document is checked out (for a new version: the document
// or the version; for a new document: the version) stays in work and is
// queued again at the next wake-up, so it is taken once it is released. A
// version that cannot be loaded or whose result cannot be stored stays in
// work until the next start. A stop during a recognition queues its version
// again.
//
// The engine is started when the thread starts ("Enable" of area
// "Recognizer", 1; 0 ends the thread at once) and stopped when it ends; a
// missing engine ends the thread and leaves the queue as it is. A helper
// that cannot be started (shown on the console and logged once) is tried
// again every kRetryMs until it starts or the thread stops, the queue
// waiting meanwhile. The server's
// engine runs in an extraction helper (VHelperRecognition) under the
// settings "Recognition time limit" (300 seconds) and "Recognition memory
// limit" (1024 MB; 0: no bound): an image past either, or one that crashes
// the engine, is done without a result, with one log line naming the file
// and the cause, and the next image gets a fresh helper.
//
// The recognition of one image (VImageRecognition) runs in the extraction
// helper under its limits (VRecognitionJob), never in the server.
//
// Ownership: built by the server, owned by its thread once started (see
// VControllableThread); everything in Services must outlive the thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "background/IImageRecognition.h"
#include "base/VControllableThread.h"
#include "store/VDocumentVersions.h"
#include "store/VServerMemoryCache.h"

class VCacheDocumentInfo;
class VDocumentPlacement;
class VDocumentRecords;
class VEvent;
class VEventHandler;
class VFileAllocator;
class VFolderRecords;
class VIndexingQueue;
class VLockTables;
class VPendingFile;
class VServerInfo;
class VStoreResult;

class VDocumentRecognizer : public VControllableThread {
 public:
  struct Services {
    IImageRecognition& recognition;
    VDocumentRecords& records;
    VDocumentVersions& versions;
    VDocumentPlacement& placement;
    VFolderRecords& folderRecords;
    VFileAllocator& allocator;
    VLockTables& locks;
    VServerMemoryCache& cache;
    VIndexingQueue& indexing;
    VServerInfo& settings;
    VEvent& wake;
    std::function<bool()> serverRunning;
  };

  // How one queued version ended.
  enum class Outcome {
    Stored,     // the result is stored and the version marked done
    Done,       // done without a result (not an image, nothing recognised)
    HeldBack,   // checked out: in work until the next wake-up
    Left,       // not loaded or not stored: in work until the next start
    Requeued,   // stopped in the middle: queued again
    Withdrawn,  // queued again or taken out by a client meanwhile: as the client left it
  };

  // What decides whether a stored file is an image.
  enum class FileKind { Image, NotImage, ByContent };

  static constexpr const char* kDocumentComment = "Документ создан службой распознавания";
  static constexpr const char* kVersionComment = "Версия создана службой распознавания.";
  static constexpr int32_t kCategory = 3;
  static constexpr const char* kTimeSetting = "Recognition time limit";
  static constexpr uint32_t kDefaultSeconds = 300;
  static constexpr const char* kMemorySetting = "Recognition memory limit";
  static constexpr uint32_t kDefaultMegabytes = 1024;
  static constexpr uint32_t kRetryMs = 30000;

  // `keyPath`: the settings area "Recognizer".
  VDocumentRecognizer(const std::string& keyPath, Services services);
  bool IsAlive() override { return true; }

  // Works one queued version, taken (in work) by the caller.
  Outcome RecognizeDocumentVersion(const VDocumentVersions::Recognition& job);
  // Takes and works the queued versions until none is left (or a stop);
  // false when the queue could not be read.
  bool Drain();
  // The kind of a file by its name (the client's name of the version).
  static FileKind KindOfName(const std::string& fileName);

 protected:
  int Run() override;
  void WakeUp() override;
  void OnStopRequest() override;
  // The pause before a helper that did not start is tried again (tests
  // shorten it).
  virtual uint32_t RetryMs() { return kRetryMs; }

 private:
  // Starts the recognition, trying a helper that does not start again after
  // each pause; false when the thread is to end (no engine, a stop).
  bool StartEngine(const IImageRecognition::Limits& limits);
  bool ShouldStop() const;
  void Sleep(uint32_t ms);
  void Log(int32_t type, const std::string& text, uint32_t number, const std::string& detail = std::string());
  void LogResult(const VStoreResult& result);
  // Queues again the versions held back for their check-out.
  void RequeueHeldBack();
  // Whether the version (or, for a new version, its document) is checked
  // out now; false with `loaded` false when it has no rows.
  bool IsCheckedOut(const VDocumentVersions::Recognition& job, const VCacheDocumentInfo& source, bool& loaded);
  // The job's version loaded (`source`) while neither it nor what it is to
  // change is checked out; else false with what to do (`refused`).
  bool LoadFree(const VDocumentVersions::Recognition& job, VCacheDocumentInfo& source, Outcome& refused);
  // The result written to a volume as the file of `version` (VPendingFile),
  // described in `file`; false (logged) when it could not be.
  bool PlaceResult(const VDocumentVersions::Recognition& job, const std::string& output, const std::string& outputName,
                   int32_t version, const TIMESTAMP_STRUCT& now, VPendingFile& pending,
                   VDocumentVersions::StoredFile& file);
  // The result `output` stored by the job's strategy.
  Outcome StoreNewDocument(const VDocumentVersions::Recognition& job, const VCacheDocumentInfo& source,
                           const std::string& output, const std::string& outputName);
  Outcome StoreNewVersion(const VDocumentVersions::Recognition& job, const std::string& output,
                          const std::string& outputName);

  Services m_services;
  std::string m_keyPath;
  // Versions left in work because they were checked out (this thread only).
  std::vector<VDocumentVersions::Recognition> m_heldBack;
};
