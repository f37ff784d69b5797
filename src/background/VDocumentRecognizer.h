#pragma once
// VDocumentRecognizer: the recognition thread ("Recognizer") and the
// recognition of scanned images through the engine (VRecognitionEngine).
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
// The engine is loaded when the thread starts ("Enable" of area
// "Recognizer", 1; 0 ends the thread at once) and unloaded when it ends; a
// missing engine ends the thread and leaves the queue as it is. The engine
// is held for each recognition (VRecognitionEngine::Use), so the server's
// stop never unloads it under a recognition.
//
// The recognition itself: how a page is judged and in which order a page
// that is not accepted is turned and mirrored, and how a multi-page file is
// split, recognised page by page and exported as one file.
//
// A page is accepted when at least one character was counted and fewer than
// 17 % of the counted characters are uncertain. Counting walks text blocks,
// the inner text of frames and each cell of tables, paragraph by paragraph,
// skipping U+2028, U+FFFC, tab, U+00AC and blank.
//
// A single page is tried as it is and then after each of seven
// transformations in a fixed order (mirror, half turn, mirror, quarter turn,
// mirror, half turn, mirror; they accumulate) until one attempt is accepted:
// at most eight attempts, and nothing is exported when none is. A file of
// two pages or more is split into page files in a working folder, each page
// recognised once and its layout saved beside it; all pages are exported into
// one file when at least one was accepted, and the page files and layouts are
// removed after the export (CRecognizedPages).
//
// Engine errors (EngineError or any std::exception) are caught and logged
// (type 5, number 2) and count as recognition without a result. Runs on the
// recognition thread, one recognition at a time.
//
// Ownership: built by the server, owned by its thread once started (see
// VControllableThread); everything in Services must outlive the thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "background/frengine/FREngine.h"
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
class VRecognitionEngine;
class VServerInfo;
class VStoreResult;

class CRecognizedPages final : public FREngine::IRecognizedPages {
 public:
  CRecognizedPages(FREngine::IEngine& engine, std::vector<std::string> pages);
  // Deletes every page file and its layout file.
  ~CRecognizedPages() override;
  CRecognizedPages(const CRecognizedPages&) = delete;
  CRecognizedPages& operator=(const CRecognizedPages&) = delete;

  int GetCount() const override;
  std::unique_ptr<FREngine::ILayout> GetItem(int index) override;
  std::unique_ptr<FREngine::IImageDocument> GetItemImage(int index) override;

 private:
  FREngine::IEngine& m_engine;
  std::vector<std::string> m_pages;
};

class VDocumentRecognizer : public VControllableThread {
 public:
  struct Services {
    VRecognitionEngine& engine;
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

  // The character counters of the last judged page.
  struct Counts {
    int32_t counted = 0;
    int32_t uncertain = 0;
  };

  static constexpr int kMaxAttempts = 8;

  // Recognises `imagePath` into `outputPath` (format 0 RTF, 5 plain text);
  // page files of a multi-page file go to `workFolder`. True when an output
  // was exported.
  // `stopped`, when given, is asked between attempts and pages: true ends
  // the recognition without a result.
  static bool RecognizeImageFile(FREngine::IEngine& engine, const std::string& imagePath, int format,
                                 const std::string& outputPath, const std::string& workFolder,
                                 VEventHandler& log, const std::function<bool()>& stopped = {});

  static bool RecognizePageChecked(FREngine::IEngine& engine, FREngine::IImageDocument& image,
                                   FREngine::ILayout& layout, Counts& counts);
  static bool RecognizePage(FREngine::IEngine& engine, FREngine::IImageDocument& image, FREngine::ILayout& layout,
                            bool& empty, Counts& counts);
  static bool RecognizeMultiPageImage(FREngine::IEngine& engine, const std::string& imagePath,
                                      const std::string& workFolder, std::vector<std::string>& pages,
                                      const std::function<bool()>& stopped = {});
  static std::string LayoutFileName(const std::string& pageFile);
  static int32_t CountLayoutCharacters(const FREngine::ILayout& layout, Counts& counts);
  static bool IsAccepted(const Counts& counts);

 protected:
  int Run() override;
  void WakeUp() override;
  void OnStopRequest() override;

 private:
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
