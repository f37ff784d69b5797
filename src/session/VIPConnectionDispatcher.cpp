#include "session/VIPConnectionDispatcher.h"

#include <memory>

#include "net/VIOException.h"
#include "net/VNetSocketIO.h"
#include "base/VLogRecord.h"

namespace {
constexpr uint32_t ERR_NETWORK_FAILURE = 5;
}  // namespace

VIPConnectionDispatcher::VIPConnectionDispatcher(const std::string& keyPath, VSessionHost& host)
    : VConnectionDispatcher(host), m_key(keyPath) {
  SetName("ip dispatcher");
  m_listening = std::make_unique<VNetSocketIO>();
}

VIPConnectionDispatcher::~VIPConnectionDispatcher() {
  m_listening.reset();
  Show("IP порт закрыт.");
}

void VIPConnectionDispatcher::InitInstance() {
  m_key.GetDWORD("Port number", m_port, kDefaultPort);
  m_key.GetDWORD("Connection timeout", m_pause, 100u);
  Show("IP порт открыт.");
}

void VIPConnectionDispatcher::WakeUp() {
  if (auto* listening = dynamic_cast<VNetSocketIO*>(m_listening.get())) listening->Shutdown();
}

int VIPConnectionDispatcher::Run() {
  InitInstance();
  if (!ReadEnable(m_key, "Менеджер соединений IP отключен.", "Менеджер соединений IP подключен.")) return 1;
  auto* listening = dynamic_cast<VNetSocketIO*>(m_listening.get());
  if (listening == nullptr) {
    Show("Cant cast mio->socketIO");
    return 1;
  }
  // A port in use is tried again after every pause, quietly.
  const int32_t previous = listening->SetThrowMode(0);
  while (IsServerRunning() && listening->Create(static_cast<uint16_t>(m_port & 0xFFFF)) != 0) SleepTimeout();
  listening->SetThrowMode(previous);
  m_boundPort = listening->GetLocalPort();

  while (IsServerRunning()) {
    try {
      int32_t ready = 0;
      while (IsServerRunning() && ready == 0) listening->Select(VNetSocketIO::kSelectRead, kSelectSeconds, &ready);
      if (!IsServerRunning()) break;
      int socket = -1;
      VSocketAddress peer;
      listening->Accept(&socket, &peer);
      auto transport = std::make_unique<VNetSocketIO>();
      transport->SetTarget(*listening, socket, peer);
      if (CanConnect(transport.get()))
        RunUserThread(std::move(transport));
      // else: the transport goes here, which closes the connection unanswered.
      SleepTimeout();
    } catch (const VIOException&) {
      if (!IsServerRunning()) break;
      HandleEvent(VLogRecord(LOG_EXCEPTION, "Can't open TCP/IP port", ERR_NETWORK_FAILURE, nullptr, VLOG_HERE));
    } catch (...) {
      HandleEvent(VLogRecord(LOG_EXCEPTION, "Unknown exception in VIPConnectionDispatcher::Run()", ERR_NETWORK_FAILURE,
                             nullptr, VLOG_HERE));
    }
  }
  m_boundPort = 0;
  return 0;
}
