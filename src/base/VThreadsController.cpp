/*
 * Keeps the registry of controllable threads: a list in registration order, a map from each thread
 * to its list position and group, and counts per group, all under one mutex. The first controller
 * built becomes the instance that GetInstance returns; any later one only shows a message. Threads
 * register and unregister themselves, the watchdog calls CheckThreads, and shutdown uses StopAll
 * or TerminateAll followed by WaitUntilEmpty, which wakes on each removal.
 */
#include "base/VThreadsController.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/VControllableThread.h"

namespace {
std::atomic<VThreadsController*> g_ThreadsController{nullptr};
}

VThreadsController::VThreadsController() {
  VThreadsController* expected = nullptr;
  // Only the first controller swaps itself in, and only that one clears the global pointer in its
  // destructor.
  if (g_ThreadsController.compare_exchange_strong(expected, this)) {
    m_isInstance = true;
  } else {
    Show("Критическая ошибка: повторная инициалиация контроллера потоков.");
  }
}

VThreadsController::~VThreadsController() {
  if (m_isInstance) g_ThreadsController.store(nullptr);
  std::scoped_lock lock(m_mutex);
  m_threads.clear();
  m_where.clear();
  m_groups.clear();
  m_grouped = 0;
}

VThreadsController* VThreadsController::GetInstance() {
  return g_ThreadsController.load();
}

bool VThreadsController::Register(VControllableThread* thread) {
  std::scoped_lock lock(m_mutex);
  // A second registration of the same thread changes nothing but still returns true; the group is
  // asked only at the first registration.
  if (m_where.find(thread) == m_where.end()) {
    Entry entry;
    entry.grouped = thread->GetRegistryGroup(entry.group);
    entry.at = m_threads.insert(m_threads.end(), thread);
    if (entry.grouped) {
      ++m_groups[entry.group];
      ++m_grouped;
    }
    m_where.emplace(thread, std::move(entry));
  }
  // A worker that comes after the termination is terminated as the others.
  if (m_terminating) thread->Terminate();
  return true;
}

// The caller holds the mutex. A group whose count reaches 0 is erased, so GroupCount then reports
// 0. Each removal wakes WaitUntilEmpty to recheck.
void VThreadsController::Remove(Entries::iterator entry) {
  if (entry->second.grouped) {
    auto group = m_groups.find(entry->second.group);
    if (--group->second == 0) m_groups.erase(group);
    --m_grouped;
  }
  m_threads.erase(entry->second.at);
  m_where.erase(entry);
  m_changed.notify_all();
}

void VThreadsController::Unregister(VControllableThread* thread) {
  std::scoped_lock lock(m_mutex);
  auto entry = m_where.find(thread);
  if (entry != m_where.end()) Remove(entry);
}

size_t VThreadsController::GetCount() {
  std::scoped_lock lock(m_mutex);
  return m_threads.size();
}

bool VThreadsController::IsRegistered(const VControllableThread* thread) {
  std::scoped_lock lock(m_mutex);
  return m_where.find(const_cast<VControllableThread*>(thread)) != m_where.end();
}

size_t VThreadsController::GroupedCount() {
  std::scoped_lock lock(m_mutex);
  return m_grouped;
}

size_t VThreadsController::GroupCount(const std::string& group) {
  std::scoped_lock lock(m_mutex);
  auto found = m_groups.find(group);
  return found == m_groups.end() ? 0 : found->second;
}

void VThreadsController::ForEach(const std::function<void(VControllableThread&)>& fn) {
  std::scoped_lock lock(m_mutex);
  // A callback may remove entries: walk a snapshot and skip what has left.
  const std::vector<VControllableThread*> snapshot(m_threads.begin(), m_threads.end());
  for (VControllableThread* t : snapshot) {
    if (m_where.find(t) != m_where.end()) fn(*t);
  }
}

void VThreadsController::StopAll() {
  ForEach([](VControllableThread& t) { t.RequestStop(); });
}

void VThreadsController::TerminateAll() {
  std::scoped_lock lock(m_mutex);
  m_terminating = true;
  ForEach([](VControllableThread& t) { t.Terminate(); });
}

void VThreadsController::CheckThreads() {
  std::scoped_lock lock(m_mutex);
  const std::vector<VControllableThread*> snapshot(m_threads.begin(), m_threads.end());
  for (VControllableThread* t : snapshot) {
    auto entry = m_where.find(t);
    if (entry == m_where.end()) continue;
    try {
      // A live thread gets its heartbeat noted; any other is reported with its status text and
      // asked to terminate.
      if (t->IsAlive()) {
        t->RememberHeartbeat();
        continue;
      }
      Show("Поток " + t->GetName() + " принудительно завершен:" + t->GetStatusText());
      t->Terminate();
    } catch (...) {
      // A thread that cannot even be examined is dropped from the registry;
      // the next pass starts afresh.
      entry = m_where.find(t);
      if (entry != m_where.end()) Remove(entry);
      return;
    }
  }
}

bool VThreadsController::WaitUntilEmpty(uint32_t ms) {
  std::unique_lock lock(m_mutex);
  // Returns true once the registry is empty within ms milliseconds, or false on timeout; with ms 0
  // it is true only when the registry is already empty.
  return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_threads.empty(); });
}
