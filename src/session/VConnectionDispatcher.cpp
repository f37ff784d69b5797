#include "session/VConnectionDispatcher.h"

#include <algorithm>

#include "net/VIO.h"
#include "net/VNetIO.h"
#include "platform/VClock.h"
#include "platform/VSystemThread.h"
#include "base/VServerInfo.h"
#include "base/VRegKey.h"
#include "base/VThreadsController.h"
#include "session/VSessionHost.h"
#include "session/VUserThread.h"

VConnectionDispatcher::VConnectionDispatcher(VSessionHost& host) : VControllableThread("unknown thread"), m_host(host) {
  m_limits.maxThreads = host.GetSettings().GetMaxOnlineUsers();
  m_limits.maxPerHost = host.GetSettings().GetMaxOnlineUsersPerHost();
}

VConnectionDispatcher::~VConnectionDispatcher() = default;

int32_t VConnectionDispatcher::CanConnect(const VNetIO* transport) {
  return CanConnect(transport, 0, 0);
}

int32_t VConnectionDispatcher::CanConnect(const VNetIO* transport, size_t waitingOfHost, size_t waitingAll) {
  if (transport == nullptr) return 0;
  const std::string peer = transport->GetDestName();
  if (peer.empty()) return 0;
  const std::string host = VUserLoginInfo::HostOf(peer);
  VThreadsController& registry = m_host.GetThreadsController();
  // The per-host limit is read as a signed number: negative means none, 0
  // refuses everyone while any session exists.
  const int32_t perHost = static_cast<int32_t>(m_limits.maxPerHost);
  // Sessions are the threads the registry counts by their peer's host
  // (VUserThread::GetRegistryGroup): both counts cost the same however
  // many sessions run.
  bool refused = false;
  if (perHost == 0)
    refused = registry.GroupedCount() + waitingAll > 0;
  else if (perHost > 0)
    refused = static_cast<int64_t>(registry.GroupCount(host) + waitingOfHost) >= perHost;
  if (refused) return 0;
  if (registry.GetCount() + waitingAll >= m_limits.maxThreads) return 0;
  return 1;
}

int32_t VConnectionDispatcher::IsServerRunning() {
  if (IsStopRequested()) return 0;
  return m_host.IsServerRunning() ? 1 : 0;
}

void VConnectionDispatcher::SleepTimeout() {
  // In short steps, so that a stop request is seen soon.
  const uint64_t end = VClock::MonotonicMs() + m_pause;
  for (uint64_t now = VClock::MonotonicMs(); now < end && !IsStopRequested(); now = VClock::MonotonicMs())
    VSystemThread::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(end - now, 20)));
}

VUserThread* VConnectionDispatcher::RunUserThread(std::unique_ptr<VNetIO> transport) {
  auto* session = new VUserThread(std::move(transport), m_host);
  if (!session->Start()) {
    delete session;
    return nullptr;
  }
  return session;
}

bool VConnectionDispatcher::ReadEnable(VRegKey& key, const char* disabledText) {
  bool enabled = true;
  key.GetBool("Enable", enabled, true);
  if (!enabled) Show(disabledText);
  return enabled;
}

void VConnectionDispatcher::ReportListening(bool serving) {
  if (m_reported) return;
  m_reported = true;
  m_host.ReportDispatcherState(serving);
}
