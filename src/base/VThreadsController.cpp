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
}

VThreadsController* VThreadsController::GetInstance() {
  return g_ThreadsController.load();
}

bool VThreadsController::Register(VControllableThread* thread) {
  std::scoped_lock lock(m_mutex);
  if (std::find(m_threads.begin(), m_threads.end(), thread) == m_threads.end()) m_threads.push_back(thread);
  // A worker that comes after the termination is terminated as the others.
  if (m_terminating) thread->Terminate();
  return true;
}

void VThreadsController::Unregister(VControllableThread* thread) {
  std::scoped_lock lock(m_mutex);
  auto it = std::find(m_threads.begin(), m_threads.end(), thread);
  if (it == m_threads.end()) return;
  m_threads.erase(it);
  m_changed.notify_all();
}

size_t VThreadsController::GetCount() {
  std::scoped_lock lock(m_mutex);
  return m_threads.size();
}

bool VThreadsController::IsRegistered(const VControllableThread* thread) {
  std::scoped_lock lock(m_mutex);
  return std::find(m_threads.begin(), m_threads.end(), thread) != m_threads.end();
}

void VThreadsController::ForEach(const std::function<void(VControllableThread&)>& fn) {
  std::scoped_lock lock(m_mutex);
  // A callback may remove entries: walk a snapshot and skip what has left.
  std::vector<VControllableThread*> snapshot = m_threads;
  for (VControllableThread* t : snapshot) {
    if (std::find(m_threads.begin(), m_threads.end(), t) != m_threads.end()) fn(*t);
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
  std::vector<VControllableThread*> snapshot = m_threads;
  for (VControllableThread* t : snapshot) {
    if (std::find(m_threads.begin(), m_threads.end(), t) == m_threads.end()) continue;
    try {
      if (t->IsAlive()) {
        t->RememberHeartbeat();
        continue;
      }
      Show("Поток " + t->GetName() + " принудительно завершен:" + t->GetStatusText());
      t->Terminate();
    } catch (...) {
      // A thread that cannot even be examined is dropped from the registry;
      // the next pass starts afresh.
      m_threads.erase(std::find(m_threads.begin(), m_threads.end(), t));
      m_changed.notify_all();
      return;
    }
  }
}

bool VThreadsController::WaitUntilEmpty(uint32_t ms) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_threads.empty(); });
}
