// VIndexingQueue: the versions waiting for full-text indexing, kept in the
// column Indexing of SubVersion (0 queued, 1 taken by the indexing thread,
// 2 indexed, 3 not indexable: the file could not be read or gave no text,
// so it is not taken again until it is queued anew), the indexing thread's
// wake event, the request to empty the index and queue everything again
// (console key F), and the indexing figures the statistics show.
//
// The process holds one instance (VServerObjects); `db` and `wake` must
// outlive it. Statements run on connections of `db` and throw MyDBException;
// SQL is written in the form both databases take. Any thread may use it:
// the figures and the request are atomics, statements are separate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/VDocumentHandle.h"

class VDB;
class VDBConnection;
class VEvent;

// One document version of the queue.
struct VIndexedVersion {
  VDocumentHandle document;
  int32_t version = 0;
};

class VIndexingQueue {
 public:
  static constexpr int32_t INDEXING_QUEUED = 0;
  static constexpr int32_t INDEXING_TAKEN = 1;
  static constexpr int32_t INDEXING_DONE = 2;
  static constexpr int32_t INDEXING_UNREADABLE = 3;

  VIndexingQueue(VDB& db, VEvent& wake) : m_db(db), m_wake(wake) {}
  VIndexingQueue(const VIndexingQueue&) = delete;
  VIndexingQueue& operator=(const VIndexingQueue&) = delete;

  // One queued version; false when none waits.
  bool Next(VIndexedVersion& out);
  // Up to `limit` queued versions into `out` (cleared first).
  void NextBatch(size_t limit, std::vector<VIndexedVersion>& out);
  // Queued -> taken; false when the version is no longer queued.
  bool Take(const VIndexedVersion& v);
  // Take for each version, in one transaction; leaves in `versions` those
  // it took. Throws, and changes nothing, when a statement fails.
  void TakeAll(std::vector<VIndexedVersion>& versions);
  // Taken -> `state`; false (and nothing changed) when the version is no
  // longer taken, e.g. queued again while it was worked on.
  bool Finish(const VIndexedVersion& v, int32_t state);
  // Finish for each version, in one transaction (a batch marked at the
  // commit of the index that holds it). Throws, and changes nothing, when a
  // statement fails.
  void FinishAll(const std::vector<VIndexedVersion>& versions, int32_t state);
  // Queues one version and wakes the indexing thread.
  void Queue(const VIndexedVersion& v);
  // Every version queued again ("update subversion set indexing=0").
  void RequeueAll();
  // Versions left taken by a run that ended half-way are queued again.
  void RequeueInterrupted();

  void Wake();
  VEvent& GetWakeEvent() { return m_wake; }
  // Key F: empty the index and queue everything when the indexing thread
  // next looks (at its start and after each wake-up); wakes it.
  void RequestRebuild();
  // Clears the request; true when it was set.
  bool TakeRebuildRequest() { return m_rebuild.exchange(false); }
  bool IsRebuildRequested() const { return m_rebuild.load(); }

  // Characters handed to the index and whole seconds spent in it since start.
  void AddIndexed(long characters, long seconds) {
    m_indexedChars += characters;
    m_indexingSeconds += seconds;
  }
  long GetIndexedCharCount() const { return m_indexedChars.load(); }
  long GetIndexingSeconds() const { return m_indexingSeconds.load(); }

 private:
  // On `connection`, or on one of m_db when null.
  long Update(int32_t state, const VIndexedVersion& v, int32_t onlyFrom, VDBConnection* connection = nullptr);

  VDB& m_db;
  VEvent& m_wake;
  std::atomic<bool> m_rebuild{false};
  std::atomic<long> m_indexedChars{0};
  std::atomic<long> m_indexingSeconds{0};
};
