// VDocumentIndexator: the worker thread ("Indexator") that feeds the
// full-text index. It takes the versions of the indexing queue, extracts
// their text anew (rewriting the text companion), stores their automatic
// keywords, automatic annotation and file statistics in their SubVersion
// row, and hands the text to the index under the version's object key.
//
// The work runs as a pipeline: the thread takes queued versions a few at a
// time and hands each to a small pool of preparing threads
// (VPreparationPool; "Extraction threads", 0: one fewer than the machine's
// processors). A preparing thread locks the version's document, finds its
// file and has its extraction helper (VExtractionHelpers: the program
// dkextract under kernel limits) extract the text, write the companion and
// work out the keywords, the annotation and the statistics; it then builds
// the index entry. This thread, the index's one writer, adds each prepared
// version to the index as soon as it is ready, whatever is still in work
// before it (a slow file holds back no other file); at most
// kWindowPerThread per preparing thread are in work at once, so a free
// preparing thread always has work.
//
// The threads are shared fairly among the users who stored the versions: a
// free preparing thread takes the waiting version of the user with the
// fewest versions being read at that moment (ties: the one waiting
// longest), so one user's many slow files share the threads with another
// user's file instead of going first. Each user has at most as many
// versions waiting for a thread as there are threads, read again once half
// of them have started; a read then leaves out the users whose waiting
// share is more than half full, so another user's version queued behind
// one user's long run is found. Such a read, which may pass over that whole
// run, is repeated, while it finds nothing new and they stay the same, at
// most every kFairReadMs (or ten times what it took).
//
// What the server holds for a version does not grow with what the file
// holds: a text longer than kInlineText stays in its companion, and an
// entry of more than kPreparedTerms terms is not built ahead; this thread
// reads and builds such a version when its turn comes, one at a time, and
// lets go of it once it is indexed. A text gives at most
// VXapianEntryBuilder::kMaxTermsPerText terms, and a batch commits once its
// entries hold kBatchTerms terms, which bounds the index's own buffers.
//
// The index commits in batches (a commit writes every term's list anew, so
// one per version cost more than the indexing): after kBatchVersions
// versions, kBatchBytes of text or kBatchMs since the first uncommitted one,
// when the queue is empty, before a reconnection and when the thread stops.
// After the commit one transaction (on a thread of its own, while this one
// goes on; one batch at a time) writes each version's keywords, annotation
// and statistics and marks it indexed, only when the connection
// that took its text is the one that committed; else (and when the commit
// fails) the whole batch goes back to the queue. Until then its row stays
// taken, so a server killed between the commit and the marks indexes those
// versions again at its next start and loses none. A version changed or
// deleted while in work keeps what its change wrote (its row is marked only
// while still taken); the entry of one deleted meanwhile is removed again.
// When an index call fails the version, and every one still in work, goes
// back to the queue and the thread tries again after a pause. Versions a
// failure left taken (a full disk that refused their marks and their
// return to the queue alike) are queued again once the database takes
// writes again, tried after each pause, without a restart. A version
// whose file cannot be found, read or extracted is marked not indexable
// (logged once) with the batch, and is not taken again until it is queued
// anew. Versions left taken by a run that ended half-way (a killed server)
// are queued again when the thread starts.
//
// Settings, area "Full Text Indexing": "Enable" (1; 0 ends the thread at
// once and the index client is never started), "Index path" (the index
// folder, "FTINDEX\" below the server folder), "Junk file name", "Init On
// Start" (1: empty the index and queue every version at this start; reset
// to 0), "Drop counter" (100: the index client reconnects after that many
// indexed versions), "Extraction threads" (0), "Extraction time limit"
// (60 seconds), "Extraction unpacked limit" (1024 MB) and "Extraction
// memory limit" (512 MB): what the extraction of one file may spend in time
// (the helper is killed at the limit), in bytes unpacked from archive
// members (VExtractionBudget) and in memory (the helper's; 0: no bound); a
// file that hits any, or whose helper crashed, is set aside as not
// indexable, its log line naming the file and the cause, and keeps no text
// companion. A helper killed from outside (the out-of-memory killer, an
// operator) sets nothing aside at once: the file is run once more in a
// fresh helper first, and a kept helper found ended is replaced before the
// next file; each is logged.
//
// A version whose job says nothing of its file (starved of the processor
// at the time limit, stopped or killed from outside, its end not told) is
// put off: it stays taken, out of the queue's way, for a pause that grows
// with its tries (kRetryMs, twice that, four times, at most kPutOffGrowth
// times), and then goes behind every version queued meanwhile. It is put
// off at most kMaxPutOffs times for any one cause; the next such end sets
// it aside as not indexable, its log line saying in how many tries it was
// not read and why. A fault of the machine (no helper starts, the
// temporary folder is full) would fail every version alike: it sets none
// aside, and the whole queue waits kRetryMs and is tried again. A helper
// that cannot be started (at the start, or later) is tried again every
// kRetryMs until one starts, indexing resuming without a restart; the
// console says once that it does not start and once that it does again.
// The pause after each version added is "Background sleep" of the server
// settings.
//
// It starts the index client when it starts, so full-text search works only
// while indexing is enabled. Wakes on the queue's wake event (and, after a
// failed index call, after kRetryMs); the request to empty the index (console
// key F) is examined at its start and before each version it adds.
//
// Ownership: built by the server, owned by its thread once started (see
// VControllableThread); everything in Services must outlive the thread, and
// the locator and extractor must allow calls from several threads at once.
// Stopping is cooperative: a stop request sets the wake event, and the
// thread ends after the version in work, queueing again what was still in
// preparation.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <functional>
#include <future>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "background/VIndexingQueue.h"
#include "background/VPreparationPool.h"
#include "background/VVersionFileLocator.h"
#include "base/VControllableThread.h"
#include "text/VExtractionBudget.h"
#include "text/VExtractionHelpers.h"
#include "text/VFullTextIndexClient.h"
#include "wire/VDocumentFileInfo.h"

class VLockTables;
class VServerInfo;
class VTextExtractor;

class VDocumentIndexator : public VControllableThread {
 public:
  struct Services {
    VIndexingQueue& queue;
    VFullTextIndexClient& index;
    VTextExtractor& extractor;
    VExtractionHelpers& extraction;
    VLockTables& locks;
    VServerInfo& settings;
    std::function<bool()> serverRunning;
    std::unique_ptr<VVersionFileLocator> locator;
    // Makes the index service in the folder of "Index path" (tests put a
    // fake here); empty: the embedded index.
    std::function<VFullTextIndexClient::Factory(const std::string& folder)> indexFactory = {};
    // The identity of the archive (its database) whose index this is: the
    // index of another archive in the folder of "Index path" is never used
    // (VArchiveIndexFolder). Empty: the folder is used as it is.
    std::string archive = {};
  };

  // `keyPath`: the settings area "Full Text Indexing".
  VDocumentIndexator(const std::string& keyPath, Services services);
  bool IsAlive() override { return true; }

  // How one version ended. Indexed: handed to the index, marked done at the
  // commit of its batch.
  enum class Outcome { Indexed, NotIndexable, IndexFailed };

  // What a preparing thread made of one version.
  struct PreparedVersion {
    VIndexedVersion version;
    int32_t uploader = 0;  // who stored it
    bool cancelled = false;  // called off (a stop, a discard): queued again
    // Not the file's fault (no helper started, a full temporary folder, a
    // job stopped, starved or killed from outside): tried again after the
    // retry pause; with `waitForAll` (no helper, no room: any version would
    // fare the same) every version waits that pause.
    bool tryLater = false;
    bool waitForAll = false;
    // Why it is tried later: the cause counted (with tryLater, not
    // waitForAll), the reason alone, and whether no helper could be started
    // (or one was, for its file).
    VExtractionHelpers::PutOff putOff = VExtractionHelpers::PutOff::None;
    std::string reason;
    bool helperNotStarted = false;
    bool helperStarted = false;
    // What befell the helpers on the way, for this thread's log (empty:
    // nothing): the kept one had ended while it waited; the file was run
    // again after its helper was killed from outside.
    std::string helperEndedIdle;
    std::string retried;
    bool located = false;
    std::string path;  // of the stored file, for the status text
    std::string file;  // of the stored file, whole
    std::string why;   // no text: why not
    bool haveText = false;
    // Left to this thread: its entry is built when its turn comes, from
    // `text` or, when that is empty, from the companion `companion`.
    bool deferred = false;
    std::string text;
    std::string companion;
    std::string keywords;
    std::string annotation;
    bool haveStatistics = false;
    VDocumentFileInfo statistics;
    size_t characters = 0;
    std::unique_ptr<IFullTextIndex::PreparedText> entry;  // with the text; freed with the batch's marks
  };
  // One version's preparation (its queue row taken); locks its document
  // while it works. Any thread; `state` is the calling thread's own;
  // `cancelled` calls the extraction off.
  PreparedVersion PrepareVersion(const VIndexedVersion& version, VPreparationPool::ThreadState& state,
                                 const VExtractionHelper::Cancel& cancelled = {});
  // Adds a prepared version to the index (uncommitted) and to the batch.
  Outcome AddVersion(PreparedVersion& prepared);
  // Removes the key's old entry and adds the prepared one (uncommitted);
  // false (logged) when either fails.
  bool IndexVersionText(const IFullTextIndex::PreparedText& entry);
  // Commits the versions indexed since the last commit and writes and marks
  // the batch, or queues its indexed versions again when the commit failed
  // or their connection was replaced; false then. True when nothing waited.
  bool CommitBatch();

  static constexpr size_t kBatchVersions = 500;
  static constexpr size_t kBatchBytes = 32u << 20;
  static constexpr uint32_t kBatchMs = 2000;
  static constexpr size_t kWindowPerThread = 4;
  // The least pause before a read past the users whose waiting share is
  // full is repeated while it found nothing new.
  static constexpr uint32_t kFairReadMs = 1000;
  static constexpr size_t kInlineText = 256u << 10;
  static constexpr size_t kPreparedTerms = 8192;
  static constexpr size_t kBatchTerms = 200000;

  static constexpr const char* kExtractionTimeSetting = "Extraction time limit";
  static constexpr uint32_t kDefaultExtractionSeconds =
      static_cast<uint32_t>(VExtractionBudget::kDefaultTime.count() / 1000);
  static constexpr const char* kExtractionUnpackedSetting = "Extraction unpacked limit";
  static constexpr uint32_t kDefaultExtractionMegabytes =
      static_cast<uint32_t>(VExtractionBudget::kDefaultInflatedBytes >> 20);
  static constexpr const char* kExtractionMemorySetting = "Extraction memory limit";
  static constexpr uint32_t kDefaultExtractionMemoryMegabytes = 512;

  static constexpr const char* kOldAreaPath = "SOFTWARE\\Velkor\\VELKORDKSERVER\\2.0\\Full Text Indexing";
  static constexpr uint32_t kRetryMs = 30000;
  // A version is put off at most this many times for one cause.
  static constexpr uint32_t kMaxPutOffs = 3;
  // Its pause grows twofold with each try, to at most this many retry pauses.
  static constexpr uint32_t kPutOffGrowth = 8;
  // The pause after the `tries`-th put-off of a version (1: the first),
  // `retryMs` being the retry pause.
  static uint64_t PutOffPauseMs(uint32_t retryMs, uint32_t tries);

 protected:
  int Run() override;
  void WakeUp() override;
  void OnStopRequest() override;
  // The pause before a failed index call, a helper that did not start or a
  // version put off is tried again (tests shorten it).
  virtual uint32_t RetryMs() { return kRetryMs; }

 private:
  // The steps before the loop; false when indexing is disabled.
  bool StartUp();
  // Logs what befell the helpers while the version was prepared.
  void LogHelperEvents(const PreparedVersion& prepared);
  // A version whose entry was left to this thread: its text (from the
  // companion when it stayed there) and its entry; false (the version is
  // then not indexable, `why` set) when the companion cannot be read.
  bool BuildDeferred(PreparedVersion& prepared);
  // Empties the index and queues everything when that was asked for (the
  // pipeline is empty then).
  void RebuildWhenRequested();
  // Works through the queue; false when it stopped for a failed index call
  // or a fault of the machine.
  bool Drain();
  // Takes queued versions, then the versions put off whose pause is over,
  // and hands them to the pool until the window is full.
  void Refill();
  // Hands one version to the pool; the thread that runs the job takes the
  // fairest waiting version then (TakeFairest), not necessarily this one.
  void Submit(const VDocumentVersions::QueuedVersion& version);
  // The waiting version of the user with the fewest being read (ties: the
  // one handed in first), counted as being read. Preparing threads; one is
  // always waiting when a job runs (one per job handed in).
  VDocumentVersions::QueuedVersion TakeFairest();
  // Counts how many versions of each user wait for a thread.
  std::map<int32_t, size_t> WaitingByUploader();
  // What becomes of one prepared version; false when the queue is to wait
  // (a failed index call, a fault of the machine).
  bool HandOn(PreparedVersion& prepared);
  // A version whose job said nothing of its file: put off, or set aside
  // once it was put off kMaxPutOffs times for the cause (true then, with
  // `why` set and its companion gone).
  bool PutOff(PreparedVersion& prepared);
  // Until a helper starts (tried every RetryMs, the console told once);
  // false when the thread is to stop first.
  bool WaitForHelper();
  // Notes whether a helper could be started: the console and the log say
  // so when that changes.
  void NoteHelper(bool works, const std::string& error = "");
  // After a failure that may have left versions taken: commits and marks
  // what the thread still holds and queues every version still taken.
  // Throws VIndexingFailure (and stays owed) while the database refuses.
  void RequeueLeftTaken();
  // Moves the versions put off whose pause is over behind the queue
  // (m_due); with `all` (a stop) queues every one put off again, one that
  // cannot be left taken and owed.
  void RequeueLater(bool all);
  // Calls off the versions in work, waits for the pool to let go of them and
  // queues them again. Never throws (a database failure leaves them taken,
  // queued again at the next start or after the next failure).
  void DiscardInFlight();
  // Writes the batch's rows and marks in one transaction; gives the versions
  // indexed in it that were deleted meanwhile. Runs on a preparing thread.
  std::vector<VIndexedVersion> MarkBatch(std::vector<PreparedVersion>& batch, bool committed);
  // Waits for the marks of the last batch (throwing what they threw) and
  // removes the entries of versions deleted meanwhile.
  void WaitForMarks();
  bool ShouldStop() { return IsStopRequested() || !m_services.serverRunning(); }
  void Sleep(uint32_t ms);
  // Records of types 4 and 5 name the thread's source and the caller's line.
  void Log(int32_t type, const std::string& text, uint32_t number, const std::string& detail = "",
           std::source_location where = std::source_location::current());

  Services m_services;
  std::string m_keyPath;
  uint32_t m_dropCounter = 100;
  // One file's extraction budget, from the settings at the start.
  std::chrono::milliseconds m_extractionTime{std::chrono::seconds(kDefaultExtractionSeconds)};
  uint64_t m_extractionBytes = uint64_t{kDefaultExtractionMegabytes} << 20;
  uint32_t m_indexedSinceReconnect = 0;
  bool m_indexFailing = false;  // a failed index call was logged; quiet until one succeeds
  bool m_requeueOwed = false;   // a failure may have left versions taken (RequeueLeftTaken)
  std::unique_ptr<VPreparationPool> m_pool;
  // Versions handed to the pool, in the order taken; their results, each
  // handed on once ready (a preparing thread wakes this one then).
  std::deque<std::future<PreparedVersion>> m_inFlight;
  // Raised to call off the work handed to the pool before it (read by its threads).
  std::atomic<uint64_t> m_discards{0};
  // Versions done with since the last commit (indexed, or not indexable),
  // waiting for their marks, with what the batch holds.
  std::vector<PreparedVersion> m_uncommitted;
  size_t m_uncommittedIndexed = 0;
  size_t m_uncommittedBytes = 0;
  size_t m_uncommittedTerms = 0;
  // Builds the entries of deferred versions, on this thread.
  std::unique_ptr<IFullTextIndex::TextPreparer> m_preparer;
  // No extraction helper could be started (the console said so): the
  // queue waits.
  bool m_helperDown = false;
  bool m_partialLogged = false;  // what the kernel could not confine, logged once
  // The reason of a fault of the machine the queue waits for, logged once
  // while it lasts ("" when none).
  std::string m_machineFault;
  // Versions put off (their jobs stopped, starved or killed from outside),
  // still taken, and when their pause is over, in that order; then those
  // whose pause is over, handed out after the versions queued.
  std::deque<std::pair<VDocumentVersions::QueuedVersion, std::chrono::steady_clock::time_point>> m_later;
  std::deque<VDocumentVersions::QueuedVersion> m_due;
  // The versions handed to the pool that no thread has taken yet, each
  // with the order it was handed in, and how many of each user's versions
  // are being read (guarded by m_fairMutex; the preparing threads take from
  // them).
  struct Waiting {
    VDocumentVersions::QueuedVersion queued;
    uint64_t order = 0;
  };
  std::mutex m_fairMutex;
  std::vector<Waiting> m_waiting;
  std::map<int32_t, size_t> m_reading;
  uint64_t m_handedIn = 0;
  // The users the last read passed over when it found nothing new, and
  // when such a read is next due.
  std::vector<int32_t> m_passedOver;
  std::chrono::steady_clock::time_point m_nextReadPast;
  // How often each version still in work was put off, by cause, and in all.
  struct PutOffs {
    std::array<uint32_t, VExtractionHelpers::kPutOffCauses> byCause{};
    uint32_t tries = 0;
  };
  std::map<std::pair<int32_t, int32_t>, PutOffs> m_putOffs;
  std::chrono::steady_clock::time_point m_batchStarted;
  uint64_t m_batchConnection = 0;  // the client's connection count when the batch's first text was added
  // The marks of the last committed batch, written by a thread of their own
  // while this one goes on; invalid when none are pending.
  std::future<std::vector<VIndexedVersion>> m_marks;
};
