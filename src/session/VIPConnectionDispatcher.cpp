#include "session/VIPConnectionDispatcher.h"

#include <algorithm>
#include <memory>

#include "base/ErrorCodes.h"
#include "net/VIOException.h"
#include "net/VNetSocketIO.h"
#include "platform/VClock.h"
#include "session/VAcceptPacer.h"
#include "session/VUserLoginInfo.h"
#include "base/VLogRecord.h"

namespace {
constexpr uint32_t kAccessDenied = 10013;  // the socket error of a refused bind
}  // namespace

VIPConnectionDispatcher::VIPConnectionDispatcher(const std::string& keyPath, VSessionHost& host)
    : VConnectionDispatcher(host), m_key(keyPath) {
  SetName("ip dispatcher");
  m_listening = std::make_unique<VNetSocketIO>();
}

VIPConnectionDispatcher::~VIPConnectionDispatcher() {
  m_listening.reset();
  if (m_opened) Show("IP порт закрыт.");
}

void VIPConnectionDispatcher::InitInstance() {
  m_key.GetDWORD("Port number", m_port, kDefaultPort);
  m_key.GetDWORD("Connection timeout", m_pause, 100u);
}

bool VIPConnectionDispatcher::Listen(VNetSocketIO& listening) {
  const uint16_t port = static_cast<uint16_t>(m_port & 0xFFFF);
  const int32_t previous = listening.SetThrowMode(0);
  uint32_t shownError = 0;
  while (IsServerRunning()) {
    const uint32_t rc = listening.Create(port);
    if (rc == 0) break;
    // Each new reason is shown and logged once, not at every attempt.
    if (rc != shownError) {
      shownError = rc;
      const std::string text = listening.GetErrorText();
      std::string line = "Не могу открыть порт TCP/IP " + std::to_string(port) + ": " + text + " (ошибка " +
                         std::to_string(rc) + "). Попытки повторяются.";
      if (rc == kAccessDenied && port < 1024)
        line += " Порт ниже 1024 открывает только root или программа с правом CAP_NET_BIND_SERVICE.";
      Show(line);
      HandleEvent(VLogRecord(LOG_ERROR, "Не могу открыть порт TCP/IP", rc, text.c_str()));
    }
    ReportListening(false);  // the first failure counts for the server
    SleepTimeout();
  }
  listening.SetThrowMode(previous);
  return listening.IsOpen();
}

void VIPConnectionDispatcher::ServeDue(VAcceptPacer& pacer) {
  while (std::unique_ptr<VNetIO> due = pacer.NextDue(VClock::MonotonicMs())) {
    // Counted with its host when it began to wait; the thread limit may
    // have been reached since.
    if (CanConnect(due.get())) RunUserThread(std::move(due));
  }
}

void VIPConnectionDispatcher::WakeUp() {
  if (auto* listening = dynamic_cast<VNetSocketIO*>(m_listening.get())) listening->Shutdown();
}

int VIPConnectionDispatcher::Run() {
  InitInstance();
  if (!ReadEnable(m_key, "Менеджер соединений IP отключен.")) {
    ReportListening(false);
    return 1;
  }
  auto* listening = dynamic_cast<VNetSocketIO*>(m_listening.get());
  if (listening == nullptr) {
    Show("Cant cast mio->socketIO");
    ReportListening(false);
    return 1;
  }
  if (!Listen(*listening)) return 0;
  m_opened = true;
  // Known before it is announced: whoever sees the announcement reads the port.
  m_boundPort = listening->GetLocalPort();
  Show("IP порт открыт.");
  // The port that listens, also when the setting asked for any free one.
  Show("Порт TCP/IP: " + std::to_string(m_boundPort));
  Show("Менеджер соединений IP подключен.");
  ReportListening(true);

  // The pause after each served connection is its host's: connections of
  // a host within its pause wait their turn without holding up others.
  VAcceptPacer pacer(m_pause);
  while (IsServerRunning()) {
    try {
      ServeDue(pacer);
      const int64_t due = pacer.UntilDue(VClock::MonotonicMs());
      const int64_t most = int64_t{kSelectSeconds} * 1000;
      int32_t ready = 0;
      listening->SelectMs(VNetSocketIO::kSelectRead, static_cast<int32_t>(due < 0 ? most : std::min(due, most)),
                          &ready);
      if (!IsServerRunning()) break;
      if (ready == 0) continue;
      int socket = -1;
      VSocketAddress peer;
      listening->Accept(&socket, &peer);
      auto transport = std::make_unique<VNetSocketIO>();
      transport->SetTarget(*listening, socket, peer);
      const std::string host = VUserLoginInfo::HostOf(transport->GetDestName());
      // A host over its limit, its waiting connections counted, is closed
      // at once (the transport goes here, unanswered), without a pause.
      if (!CanConnect(transport.get(), pacer.Waiting(host), pacer.Waiting())) continue;
      if (auto now = pacer.Offer(host, std::move(transport), VClock::MonotonicMs())) RunUserThread(std::move(now));
    } catch (const VIOException&) {
      if (!IsServerRunning()) break;
      HandleEvent(VLogRecord(LOG_EXCEPTION, "Can't open TCP/IP port", ERR_NETWORK, nullptr, VLOG_HERE));
    } catch (...) {
      HandleEvent(VLogRecord(LOG_EXCEPTION, "Unknown exception in VIPConnectionDispatcher::Run()", ERR_NETWORK,
                             nullptr, VLOG_HERE));
    }
  }
  m_boundPort = 0;
  return 0;
}
