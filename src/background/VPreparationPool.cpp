/*
 * Worker threads take queued jobs in arrival order under one mutex and condition variable.
 */
#include "background/VPreparationPool.h"

#include <algorithm>

VPreparationPool::VPreparationPool(size_t threads) {
  // A request for 0 threads gives 1, and 40 gives 16.
  threads = std::clamp<size_t>(threads, 1, kMaxThreads);
  m_threads.reserve(threads);
  for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
}

VPreparationPool::~VPreparationPool() {
  {
    std::scoped_lock lock(m_mutex);
    m_ending = true;
  }
  m_ready.notify_all();
  for (std::thread& t : m_threads) t.join();
}

size_t VPreparationPool::DefaultThreadCount() {
  const size_t processors = std::thread::hardware_concurrency();
  // Eight processors give seven threads. One processor, or 0 when the count is unknown, gives one.
  return std::clamp<size_t>(processors > 1 ? processors - 1 : 1, 1, kMaxThreads);
}

void VPreparationPool::Submit(Job job) {
  {
    std::scoped_lock lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_ready.notify_one();
}

void VPreparationPool::Work() {
  ThreadState state;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_mutex);
      m_ready.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
      // Workers keep draining after m_ending is set, so the destructor's joins wait for every
      // submitted job.
      if (m_jobs.empty()) return;  // ending, and nothing left
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    // The job runs outside the lock, with this thread's own state.
    job(state);
  }
}
