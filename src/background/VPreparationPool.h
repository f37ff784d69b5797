// VPreparationPool: the few threads that prepare versions for the indexing
// thread (read and extract the file, keywords, annotation, statistics, the
// index entry) while that thread, the index's one writer, adds what they
// made. Each thread runs the jobs handed to it one at a time, first come
// first served, and keeps what its jobs reuse in a state of its own (null
// until a job makes it): a text preparer, so its word memory stays warm,
// and an extraction helper, which the kernel ends when the thread ends.
//
// Owned by the indexing thread, which alone calls Submit. The threads start
// in the constructor (with the creating thread's priority) and end in the
// destructor, after the jobs handed in have run; a job reports its result
// itself (the indexing thread waits on a future of its own).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "text/IFullTextIndex.h"
#include "text/VExtractionHelper.h"

class VPreparationPool {
 public:
  // What a thread keeps across its jobs; destroyed on that thread.
  struct ThreadState {
    std::unique_ptr<IFullTextIndex::TextPreparer> preparer;
    std::unique_ptr<VExtractionHelper> helper;
  };
  using Job = std::function<void(ThreadState& state)>;

  explicit VPreparationPool(size_t threads);
  ~VPreparationPool();
  VPreparationPool(const VPreparationPool&) = delete;
  VPreparationPool& operator=(const VPreparationPool&) = delete;

  void Submit(Job job);
  size_t GetThreadCount() const { return m_threads.size(); }

  // The threads a machine gets: one fewer than its processors, at least
  // one, at most kMaxThreads.
  static size_t DefaultThreadCount();
  static constexpr size_t kMaxThreads = 16;

 private:
  void Work();

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Job> m_jobs;  // guarded by m_mutex
  bool m_ending = false;   // guarded by m_mutex
  std::vector<std::thread> m_threads;
};
