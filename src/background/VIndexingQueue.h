// VIndexingQueue: the indexing thread's side of the versions waiting for
// full-text indexing (their states and statements are the versions store's:
// VDocumentVersions, INDEXING_*), the indexing thread's wake event, the
// request to empty the index and queue everything again (console key F),
// and the indexing figures the statistics show.
//
// The process holds one instance (VServerObjects); `versions` and `wake`
// must outlive it. The operations that run statements answer the store's
// result. Any thread may use it: the figures and the request are atomics,
// statements are the store's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "store/VDocumentVersions.h"
#include "store/VStoreResult.h"

class VEvent;

// A failed store operation, thrown by the indexing thread's steps to the
// place that retries them (VDocumentIndexator::Run).
class VIndexingFailure : public std::exception {
 public:
  explicit VIndexingFailure(VStoreResult result) : m_result(std::move(result)) {}
  const VStoreResult& Result() const { return m_result; }
  const char* what() const noexcept override { return m_result.Text().c_str(); }
  // Throws `result` when it is a failure.
  static void ThrowIfFailed(VStoreResult result) {
    if (!result.IsOk()) throw VIndexingFailure(std::move(result));
  }

 private:
  VStoreResult m_result;
};

class VIndexingQueue {
 public:
  VIndexingQueue(VDocumentVersions& versions, VEvent& wake) : m_versions(versions), m_wake(wake) {}
  VIndexingQueue(const VIndexingQueue&) = delete;
  VIndexingQueue& operator=(const VIndexingQueue&) = delete;

  // Up to `limit` queued versions, with who stored each, into `out`
  // (cleared first), leaving out the versions of the users in `skipUploaders`.
  VStoreResult NextBatch(size_t limit, const std::vector<int32_t>& skipUploaders,
                         std::vector<VDocumentVersions::QueuedVersion>& out) {
    return m_versions.ListQueuedForIndexing(limit, skipUploaders, out);
  }
  // Queued -> taken for each version, in one transaction; leaves in
  // `versions` those it took. Changes nothing when it fails.
  VStoreResult TakeAll(std::vector<VIndexedVersion>& versions) { return m_versions.TakeForIndexing(versions); }
  // Taken -> `state` for each version, in one transaction (a batch marked
  // at the commit of the index that holds it); a version no longer taken,
  // e.g. queued again while it was worked on, keeps its state. Changes
  // nothing when it fails.
  VStoreResult FinishAll(const std::vector<VIndexedVersion>& versions, int32_t state) {
    return m_versions.EndIndexing(versions, state);
  }
  // Every version queued again ("update subversion set indexing=0").
  VStoreResult RequeueAll() { return m_versions.RequeueIndexing(-1); }
  // Versions left taken by a run that ended half-way are queued again.
  VStoreResult RequeueInterrupted() { return m_versions.RequeueIndexing(VDocumentVersions::INDEXING_TAKEN); }
  // The versions store the queue's rows are kept by.
  VDocumentVersions& Versions() { return m_versions; }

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
  VDocumentVersions& m_versions;
  VEvent& m_wake;
  std::atomic<bool> m_rebuild{false};
  std::atomic<long> m_indexedChars{0};
  std::atomic<long> m_indexingSeconds{0};
};
