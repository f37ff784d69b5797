// VPreparationPool: the few threads that prepare versions for the indexing
// thread (read and extract the file, keywords, annotation, statistics, the
// index entry) while that thread, the index's one writer, adds what they
// made. Each thread runs the jobs handed to it one at a time, first come
// first served, and keeps a text preparer of its own across its jobs (null
// until a job makes one), so its word memory stays warm.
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

class VPreparationPool {
 public:
  using Job = std::function<void(std::unique_ptr<IFullTextIndex::TextPreparer>& preparer)>;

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
