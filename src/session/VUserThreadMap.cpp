/*
 * Registers the running sessions by their system thread id under one mutex, and lets other threads
 * find, count, walk and disconnect them. Remove wakes the threads waiting in WaitUntilGone. While
 * it is switched on as the language source, the process's thread-language query is answered with
 * the language of the session running on the asking thread.
 */
#include "session/VUserThreadMap.h"

#include <chrono>

#include "base/ErrorText.h"
#include "platform/VSystemThread.h"
#include "session/VUserThread.h"

namespace {
long CurrentSessionLanguage(void* map) {
  return static_cast<VUserThreadMap*>(map)->GetCurrentLanguage();
}
}  // namespace

VUserThreadMap::VUserThreadMap() = default;

VUserThreadMap::~VUserThreadMap() {
  // Unhooks the provider first, so the callback no longer points at this map.
  if (m_languageSource) SetThreadLanguageProvider(nullptr, nullptr);
  std::scoped_lock lock(m_mutex);
  m_sessions.clear();
}

void VUserThreadMap::SetLanguageSource(bool on) {
  // Switching off clears both the function and its context together.
  SetThreadLanguageProvider(on ? &CurrentSessionLanguage : nullptr, on ? this : nullptr);
  m_languageSource = on;
}

bool VUserThreadMap::Add(VUserThread* session) {
  // Keyed by the thread id the session stored in OnConnect; a null session is ignored and still
  // reported as success.
  return session == nullptr ? true : Add(session->GetSystemThreadId(), session);
}

bool VUserThreadMap::Add(uint64_t threadId, VUserThread* session) {
  if (session == nullptr) return true;
  std::scoped_lock lock(m_mutex);
  // emplace keeps an entry already under this id, so a duplicate id leaves the first session
  // registered.
  m_sessions.emplace(threadId, session);
  return true;
}

void VUserThreadMap::Remove(uint64_t threadId) {
  {
    std::scoped_lock lock(m_mutex);
    m_sessions.erase(threadId);
  }
  // Notifies after unlocking; each waiter rechecks its own id.
  m_removed.notify_all();
}

bool VUserThreadMap::Disconnect(int32_t user, uint64_t threadId) {
  std::scoped_lock lock(m_mutex);
  auto it = m_sessions.find(threadId);
  if (it == m_sessions.end()) return false;
  VUserThread& session = *it->second;
  // Only a session of the named user that still has a transport is stopped; otherwise false.
  if (session.GetLoginInfo().GetUser() != user || session.GetTransport() == nullptr) return false;
  // The session cannot leave while the lock is held, so its transport is
  // still there to be shut.
  session.StopSession();
  session.Terminate();
  return true;
}

bool VUserThreadMap::WaitUntilGone(uint64_t threadId, uint32_t ms) {
  std::unique_lock lock(m_mutex);
  // True at once if the id is already gone, false if ms elapse first.
  return m_removed.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return m_sessions.find(threadId) == m_sessions.end(); });
}

VUserThread* VUserThreadMap::Find(uint64_t threadId) {
  std::scoped_lock lock(m_mutex);
  auto it = m_sessions.find(threadId);
  return it == m_sessions.end() ? nullptr : it->second;
}

int32_t VUserThreadMap::GetLanguageOfThread(uint64_t threadId) {
  std::scoped_lock lock(m_mutex);
  auto it = m_sessions.find(threadId);
  // 0 for a thread running no registered session; sessions start with language 1.
  return it == m_sessions.end() ? 0 : it->second->GetLoginInfo().GetLanguage();
}

size_t VUserThreadMap::GetCount() {
  std::scoped_lock lock(m_mutex);
  return m_sessions.size();
}

void VUserThreadMap::ForEach(const std::function<void(VUserThread&)>& fn) {
  std::scoped_lock lock(m_mutex);
  // fn runs under the non-recursive map lock, so it must not call back into this map.
  for (auto& [id, session] : m_sessions) fn(*session);
}

int32_t VUserThreadMap::GetCurrentLanguage() {
  return GetLanguageOfThread(VSystemThread::CurrentId());
}
