#include "session/VPipeConnectionDispatcher.h"

#include <memory>

#include "net/VIOException.h"
#include "net/VNetPipeIO.h"
#include "platform/VLocalPipe.h"
#include "base/VLogRecord.h"

VPipeConnectionDispatcher::VPipeConnectionDispatcher(const std::string& keyPath, VSessionHost& host)
    : VConnectionDispatcher(host), m_key(keyPath) {
  SetName("pipe dispatcher");
}

VPipeConnectionDispatcher::~VPipeConnectionDispatcher() {
  Show("Менеджер канальных соединений закрыт.");
}

void VPipeConnectionDispatcher::InitInstance() {
  m_key.GetCString("PipeName", m_pipeName, kDefaultPipeName, 261);
  m_key.GetDWORD("Connection timeout", m_pause, 100u);
}

void VPipeConnectionDispatcher::WakeUp() {
  if (!m_pipeName.empty()) VLocalPipe::StopListening(m_pipeName);
}

int VPipeConnectionDispatcher::Run() {
  InitInstance();
  if (!ReadEnable(m_key, "Менеджер канальных соединений отключен")) {
    ReportListening(false);
    return 0;
  }
  try {
    // The pipe is taken before the first client is awaited: a pipe that
    // another live server holds fails here, and the dispatcher ends.
    VNetPipeIO().Listen(m_pipeName);
    Show("Менеджер канальных соединений подключен");
    ReportListening(true);
    while (IsServerRunning()) {
      auto transport = std::make_unique<VNetPipeIO>();
      transport->Create(m_pipeName);
      if (!IsServerRunning()) break;
      transport->SetDestName();
      // A client over its limit is closed at once, without a pause: its
      // connections hold up nobody.
      if (!CanConnect(transport.get())) continue;
      RunUserThread(std::move(transport));
      SleepTimeout();
    }
  } catch (const VIOException& error) {
    if (IsServerRunning())
      HandleEvent(VLogRecord(LOG_EXCEPTION, "Не могу открыть канальное соединение", error.GetCode(),
                             error.GetErrorText().c_str(), VLOG_HERE));
  }
  ReportListening(false);  // only when the pipe failed before it listened
  VLocalPipe::StopListening(m_pipeName);
  return 0;
}
