// VTrashCleaner: the worker thread ("Trash cleaner") that empties the trash
// folder at an interval: documents at home in the trash are destroyed with
// their files, text companions and index entries; links that only show a
// document or a folder in the trash are removed; folders at home in the
// trash are emptied the same way, level by level, and deleted. It also
// removes the retired files (VRetiredFiles) whose keep time is over.
//
// Setting, area "TrashCleaner": "Trash clean interval" (minutes, 60; written
// when missing): the pause before each pass, read again before each one. 0
// at the start means no pass at all; 0 read later gives one more pass at
// once, and no more after it. "Deleted file keep hours" (24; written when
// missing): how long a file no row names any more stays on the disk.
//
// Retired files: those whose time is over are removed when the thread
// starts, at the end of each pass, and every RetiredPeriodMs (a minute)
// while the thread waits, whether out its interval or between the steps of
// a pass, with interval 0 too: every due file goes in one removal, however
// many there are, so churn never outruns it. At the start and after each
// pass one line on the console and in the log says how many files wait and
// how many bytes they hold. A file whose removal fails keeps its note and
// is tried again at each removal, but logged once a pass.
//
// Every destruction goes through the stores, each decided from what the
// database holds at that moment: under the folder store's tree lock the
// folder must still lie in the trash (VFolderDB::WhileInTrash), and under
// the document's key lock the document must still be at home (or linked) in
// that folder (VDocumentPlacement::PurgeFromFolder). A document or folder
// taken out of the trash while a pass runs is therefore never destroyed.
// The rows of a document go in one transaction and its files only after it
// (outside the locks); what a killed pass left of files and index entries is
// removed at the start of the next pass (RemoveLeftoverFiles).
//
// The walk below a folder in the trash follows home rows only (links are
// removed, never entered), visits each folder once in a pass and goes no
// deeper than VFolderDB::kMaxDepth, so link loops and damaged trees end. A
// folder that cannot be emptied stays, and so does every folder above it,
// until a later pass.
//
// After each document and each first-level folder of the trash the thread
// pauses (1000 ms; DocumentPauseMs, which tests shorten), which bounds its
// load on the database. Every pause waits on the stop event: a stop request
// ends the thread at once, between any two steps, and a removal of retired
// files between two files or two blocks of a file's overwrite (the file cut
// off keeps its note and is finished by the next removal).
//
// Ownership: built by the server, owned by its thread once started (see
// VControllableThread); everything in Services must outlive the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <source_location>
#include <string>
#include <unordered_set>

#include "base/VControllableThread.h"
#include "store/VServerMemoryCache.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"

class VDocumentPlacement;
class VFolderDB;
class VFolderRecords;
class VStoreResult;

class VTrashCleaner : public VControllableThread {
 public:
  struct Services {
    VFolderDB& folders;
    VFolderRecords& folderRecords;
    VDocumentPlacement& placement;
    VServerMemoryCache& cache;
  };

  static constexpr uint32_t kDefaultIntervalMinutes = 60;
  static constexpr uint32_t kDocumentPauseMs = 1000;
  // How often due retired files are removed while the thread waits.
  static constexpr uint64_t kRetiredPeriodMs = 60000;
  // Leftover files of a cut-off pass read at a time; a pass works through
  // all of them before it goes on.
  static constexpr size_t kLeftoversPerBatch = 1000;

  // `keyPath`: the settings area "TrashCleaner".
  VTrashCleaner(const std::string& keyPath, Services services);
  bool IsAlive() override { return true; }

  // One pass over the trash; false when something stayed (it is tried
  // again by the next pass) or the pass was stopped.
  bool CleanOnce();

  // How many passes have ended (tests wait for it).
  uint32_t Passes() const;

 protected:
  int Run() override;
  void WakeUp() override { Wake(); }
  void OnStopRequest() override { Wake(); }
  // The pause after each document and first-level folder.
  virtual uint32_t DocumentPauseMs() { return kDocumentPauseMs; }
  // The length of one minute of "Trash clean interval".
  virtual uint64_t MinuteMs() { return 60000; }
  // Called before each step of a pass (tests stop or race the pass there).
  virtual void BeforeStep() {}
  // The time between two removals of retired files while the thread waits.
  virtual uint64_t RetiredPeriodMs() { return kRetiredPeriodMs; }

 private:
  bool Purge(const VFolderHandle& folder, std::unordered_set<int32_t>& visited, int depth);
  bool PurgeDocumentsOf(const VFolderHandle& folder);
  // Removes the link row of `folder` in `parent` while `parent` is in the trash.
  bool RemoveFolderLink(const VFolderHandle& parent, const VFolderHandle& folder);
  void RemoveLeftovers();
  // Every retired file whose keep time is over, until a stop.
  void RemoveRetired();
  // The line of how many retired files wait, on the console and in the log.
  void ShowWaiting();
  uint32_t ReadKeepHours();
  // Waits up to `ms`, removing the due retired files whenever their period
  // comes round meanwhile; false when a stop was requested.
  bool Pause(uint64_t ms);
  bool Stopping() const { return IsStopRequested(); }
  void Wake();
  // Records of types 4 and 5 name the thread's source and the caller's line.
  void Log(int32_t type, const char* text, uint32_t number, const std::string& detail = std::string(),
           std::source_location where = std::source_location::current());
  void LogResult(const VStoreResult& result, uint32_t number);
  uint32_t ReadInterval();

  Services m_services;
  std::string m_keyPath;
  std::mutex m_waitLock;
  std::condition_variable m_wait;  // notified by a stop request
  mutable std::mutex m_passLock;
  uint32_t m_passes = 0;  // guarded by m_passLock
  // The thread's own: when the next removal of retired files is due, and
  // the files whose removal failed that were logged since the last pass.
  std::chrono::steady_clock::time_point m_nextRetired{};
  std::set<std::string> m_failedRemovals;
};
