// VDocumentIndexator: the worker thread ("Indexator") that feeds the
// full-text index. It takes the versions of the indexing queue one at a
// time, extracts their text anew (rewriting the text companion), stores
// their automatic keywords, automatic annotation and file statistics in
// their SubVersion row, and hands the text to the index under the version's
// object key.
//
// The index commits in batches (a commit writes every term's list anew, so
// one per version cost more than the indexing): after kBatchVersions
// versions, kBatchBytes of text or kBatchMs since the first uncommitted one,
// when the queue is empty, before a reconnection and when the thread stops.
// A version is marked indexed only after the commit that holds it (the
// marks of a batch in one transaction), and only
// when the connection that took its text is the one that committed; else
// (and when the commit fails) the batch goes back to the queue. Until then
// its row stays taken, so a server killed between the commit and the marks
// indexes those versions again at its next start and loses none. When an
// index call fails the version goes back to the queue and the thread tries
// again after a pause. A version whose file cannot be found,
// read or extracted is marked not indexable (logged once) and is not taken
// again until it is queued anew. Versions left taken by a run that ended
// half-way (a killed server) are queued again when the thread starts.
//
// Settings, area "Full Text Indexing": "Enable" (1; 0 ends the thread at
// once and the index client is never started), "Index path" (the index
// folder, "FTINDEX\" below the server folder), "Junk file name", "Init On
// Start" (1: empty the index and queue every version at this start; reset
// to 0), "Drop counter" (100: the index client reconnects after that many
// indexed versions). The pause after each version is "Background sleep" of
// the server settings.
//
// It starts the index client when it starts, so full-text search works only
// while indexing is enabled. Wakes on the queue's wake event (and, after a
// failed index call, after kRetryMs); the request to empty the index (console
// key F) is examined at its start and after every wake-up.
//
// Ownership: built by the server, owned by its thread once started (see
// VControllableThread); everything in Services must outlive the thread.
// Stopping is cooperative: a stop request sets the wake event, and the
// thread ends after the version in work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "background/VIndexingQueue.h"
#include "background/VVersionFileLocator.h"
#include "base/VControllableThread.h"
#include "text/VFullTextIndexClient.h"

class VDB;
class VLockTables;
class VServerInfo;
class VTextExtractor;

class VDocumentIndexator : public VControllableThread {
 public:
  struct Services {
    VDB& db;
    VIndexingQueue& queue;
    VFullTextIndexClient& index;
    VTextExtractor& extractor;
    VLockTables& locks;
    VServerInfo& settings;
    std::function<bool()> serverRunning;
    std::unique_ptr<VVersionFileLocator> locator;
    // Makes the index service in the folder of "Index path" (tests put a
    // fake here); empty: the embedded index.
    std::function<VFullTextIndexClient::Factory(const std::string& folder)> indexFactory = {};
  };

  // `keyPath`: the settings area "Full Text Indexing".
  VDocumentIndexator(const std::string& keyPath, Services services);
  bool IsAlive() override { return true; }

  // How one version ended. Indexed: handed to the index, marked done at the
  // commit of its batch.
  enum class Outcome { Indexed, NotIndexable, IndexFailed };

  // One version's work (the queue row taken, its document locked). Public
  // for tests; the thread calls it from its drain.
  Outcome IndexVersion(const VIndexedVersion& version);
  void UpdateAutoKeyWords(const std::string& text, const VIndexedVersion& version, int32_t count);
  void UpdateAutoComment(const std::string& text, const VIndexedVersion& version, int32_t length);
  // Removes the key's old entry and indexes the text (uncommitted); false
  // (logged) when either fails.
  bool IndexVersionText(const std::string& text, const VIndexedVersion& version);
  // Commits the versions indexed since the last commit and marks them done,
  // or queues them again when the commit failed or their connection was
  // replaced; false then. True when nothing waited.
  bool CommitBatch();

  static constexpr size_t kBatchVersions = 100;
  static constexpr size_t kBatchBytes = 32u << 20;
  static constexpr uint32_t kBatchMs = 2000;
  void UpdateFileStatistics(const std::string& text, const VIndexedVersion& version, const VVersionFile& file);

  static constexpr const char* kOldAreaPath = "SOFTWARE\\Velkor\\VELKORDKSERVER\\2.0\\Full Text Indexing";
  static constexpr uint32_t kRetryMs = 30000;

 protected:
  int Run() override;
  void WakeUp() override;
  void OnStopRequest() override;
  // The pause before a failed index call is tried again (tests shorten it).
  virtual uint32_t RetryMs() { return kRetryMs; }

 private:
  // The steps before the loop; false when indexing is disabled.
  bool StartUp();
  // Empties the index and queues everything when that was asked for.
  void RebuildWhenRequested();
  // Works through the queue; false when it stopped for a failed index call.
  bool Drain();
  // One text column of the version's row; a database failure is logged.
  void UpdateText(const char* column, const std::string& value, const VIndexedVersion& version);
  bool ShouldStop() { return IsStopRequested() || !m_services.serverRunning(); }
  void Sleep(uint32_t ms);
  void Log(int32_t type, const std::string& text, uint32_t number, const std::string& detail = "");

  Services m_services;
  std::string m_keyPath;
  uint32_t m_dropCounter = 100;
  uint32_t m_indexedSinceReconnect = 0;
  bool m_indexFailing = false;  // a failed index call was logged; quiet until one succeeds
  // Versions indexed and not yet committed, with what the batch holds.
  std::vector<VIndexedVersion> m_uncommitted;
  size_t m_uncommittedBytes = 0;
  std::chrono::steady_clock::time_point m_batchStarted;
  uint64_t m_batchConnection = 0;  // the client's connection count when the batch began
};
