#include "base/VControllableThread.h"

#include <cstdlib>

#include "platform/VClock.h"
#include "base/VThreadsController.h"

namespace {
thread_local VControllableThread* t_current = nullptr;
thread_local unsigned t_randomSeed = 0;

int32_t NextRandom() {
  if (t_randomSeed == 0) {
    t_randomSeed = static_cast<unsigned>(VClock::MonotonicNs() ^ VSystemThread::CurrentId()) | 1u;
  }
  // Never 0: a stamp of 0 means "no command running", and a command stamped
  // 0 would escape the watchdog's unchanged-stamp test.
  return 1 + rand_r(&t_randomSeed) % 32767;
}

constexpr time_t kIdleLimitSeconds = 1800;
}  // namespace

VControllableThread::VControllableThread(const std::string& name)
    : m_name(name), m_stampTime(VClock::NowSeconds()), m_statusTime(VClock::NowSeconds()) {}

VControllableThread::~VControllableThread() {
  // A started thread has already left the registry (ThreadMain) and must not
  // touch it again: the registry may be gone by now. This covers objects
  // deleted by their owner.
  if (!m_bLeftRegistry)
    if (VThreadsController* registry = VThreadsController::GetInstance()) registry->Unregister(this);
  m_status = 0;
}

void VControllableThread::Heartbeat() {
  m_stamp.exchange(NextRandom());
  m_stampTime = VClock::NowSeconds();
}

void VControllableThread::ResetHeartbeat() {
  m_stamp.exchange(0);
  m_lastSeenStamp.exchange(0);
  m_stampTime = VClock::NowSeconds();
}

void VControllableThread::RememberHeartbeat() {
  m_lastSeenStamp.exchange(m_stamp.load());
}

bool VControllableThread::IsAlive() {
  if (VClock::NowSeconds() - m_stampTime.load() >= kIdleLimitSeconds) return false;
  int32_t stamp = m_stamp.load();
  return stamp == 0 || stamp != m_lastSeenStamp.load();
}

void VControllableThread::SetStatus(int32_t status) {
  m_status = status;
  m_statusTime = VClock::NowSeconds();
}

int32_t VControllableThread::GetStatus() {
  return m_status.load();
}

void VControllableThread::Terminate() {
  m_bTerminated = true;
  m_bStop = true;
  WakeUp();
}

bool VControllableThread::Start(VThreadPriority priority) {
  m_priority = priority;
  // Register before the thread exists, so a thread that ends at once can
  // never leave a stale entry behind.
  VThreadsController* registry = VThreadsController::GetInstance();
  if (registry) registry->Register(this);
  if (VSystemThread::StartDetached(&VControllableThread::ThreadMain, this)) return true;
  if (registry) registry->Unregister(this);
  return false;
}

std::string VControllableThread::GetStatusText() {
  return std::string();
}

std::string VControllableThread::GetName() const {
  std::scoped_lock lock(m_nameLock);
  return m_name;
}

void VControllableThread::SetName(const std::string& name) {
  std::scoped_lock lock(m_nameLock);
  m_name = name;
}

void VControllableThread::HandleEvent(const VLogRecord& record) {
  VEventHandler::HandleEvent(record);
}

VControllableThread* VControllableThread::Current() {
  return t_current;
}

void VControllableThread::ThreadMain(void* p) {
  auto* self = static_cast<VControllableThread*>(p);
  t_current = self;
  t_randomSeed = 0;
  std::srand(static_cast<unsigned>(VClock::NowSeconds()));
  VSystemThread::SetCurrentPriority(self->m_priority);
  self->Run();
  // Leave the registry before any part of the object is destroyed: a walker
  // holding the registry lock finishes with this object first.
  self->m_bLeftRegistry = true;
  if (VThreadsController* registry = VThreadsController::GetInstance()) registry->Unregister(self);
  t_current = nullptr;
  delete self;
}

void SetThreadStatus(int32_t status) {
  if (VControllableThread* current = VControllableThread::Current()) current->SetStatus(status);
}
