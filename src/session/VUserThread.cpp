#include "session/VUserThread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/VLogRecord.h"
#include "base/VServerInfo.h"
#include "net/VIOException.h"
#include "net/VNetIO.h"
#include "net/VNetPipeIO.h"
#include "platform/VClock.h"
#include "platform/VConsole.h"
#include "platform/VHeap.h"
#include "platform/VSystemThread.h"
#include "session/VCommandContext.h"
#include "session/VCommandDispatch.h"
#include "session/VProcessObjects.h"
#include "session/VSessionHost.h"
#include "session/VUserThreadMap.h"

VUserThread::VUserThread(std::unique_ptr<VNetIO> transport, VSessionHost& host)
    : VControllableThread(std::string()),
      m_transport(std::move(transport)),
      m_host(host),
      m_securityKey(std::string(kServerRegistryRoot) + "Security") {
  if (m_transport) m_peerHost = HostOf(m_transport->GetDestName());
}

VUserThread::~VUserThread() {
  EndSession();
  m_transport.reset();
  m_securityKey.Close();
}

void VUserThread::EndSession() {
  if (m_ended.exchange(true)) return;
  Beeps(false);
  if (m_transport) {
    m_host.AddEndedSessionTraffic(m_transport->GetBytesReceived(), m_transport->GetBytesSent());
    const int32_t previous = m_transport->SetThrowMode(0);
    if (m_transport->IsOpen()) {
      if (m_transport->GetKind() == VNetIO::kKindPipe) static_cast<VNetPipeIO*>(m_transport.get())->Disconnect();
      m_transport->Close();
    }
    m_transport->SetThrowMode(previous);
  }
  m_host.GetObjects().GetSessions().Remove(m_threadId.load());
}

VIO& VUserThread::GetIO() {
  return *m_transport;
}

int32_t VUserThread::GetSessionState() {
  return IsAlive() ? 3 : 2;
}

std::string VUserThread::GetStatusText() {
  char line[512];
  std::snprintf(line, sizeof line, "Команда: %d, CPS:%d, CPS comment:%s.", m_currentCommand.load(), m_cps,
                m_cpsComment.c_str());
  return line;
}

void VUserThread::LoginSucceeded(int32_t user, int32_t language, int32_t clientVersion, int32_t loginOption,
                                 const char* fullName, const char* loginName, const char* workstation) {
  SetLogin(user, language, clientVersion, loginOption, fullName, loginName, workstation);
  SetName(std::string("for <") + GetFullName() + ">");
}

int VUserThread::Run() {
  try {
    RunSession();
  } catch (const VIOException& error) {
    // A session that was asked to end (logout, disconnect, watchdog,
    // shutdown) is no broken connection; a connection whose handshake never
    // completed (junk, a silent client, a timeout) was never a session.
    if (m_handshakeDone && !m_sessionStop.load() && !IsTerminated()) RecordAbnormalEnd(error);
  } catch (...) {
    std::string text = std::string("Process for '") + GetPeerName() + "' throwed exception in file " +
                       GetCheckpointFile() + "after line #" + std::to_string(GetCheckpointLine()) + " while " +
                       PhaseText();
    HandleEvent(VLogRecord(LOG_EXCEPTION, text.c_str(), ERR_INTERNAL, nullptr, VLOG_HERE));
  }
  // The ending steps run here, while the thread is still registered: once it
  // has left the registry, the server object may be gone (shutdown).
  EndSession();
  return 1;
}

void VUserThread::WakeUp() {
  if (m_transport) m_transport->Shutdown();
}

void VUserThread::RunSession() {
  OnConnect();
  // Its own stop flag (the server's shutdown) ends the session after the
  // current command, like a logout.
  while (IsSessionActive() && !IsStopRequested() && m_host.GetSettings().GetStopRequest() == 0) {
    if (!ReadCommand()) break;
    DispatchCommand();
  }
}

void VUserThread::OnConnect() {
  m_threadId = VSystemThread::CurrentId();
  m_loginDeadlineMs =
      VClock::MonotonicMs() + uint64_t{std::min<uint32_t>(m_host.GetSettings().GetLoginTimeout(), 86400)} * 1000;
  Beeps(true);
  m_host.GetObjects().GetSessions().Add(this);
  if (!m_transport) throw VIOException(VIOERR_CONNECTION_NOT_OPENED, "VUserThread::OnConnect(): no transport", "");
  const uint32_t seconds = std::min<uint32_t>(m_host.GetSettings().GetHandshakeTimeout(), 86400);
  m_transport->SetHandshakeTimeout(seconds * 1000);
  // A reply to a client that stops reading ends the session after this
  // long instead of holding its thread (and what it holds) without end.
  m_transport->SetSendTimeout(std::min<uint32_t>(m_host.GetSettings().GetSendTimeout(), 86400) * 1000);
  m_transport->AcceptEncryption(1);
  m_handshakeDone = true;
  m_transport->SetReplyBuffering(true);
  SetPeerName(m_transport->GetDestName().c_str());
}

bool VUserThread::ReadCommand() {
  m_currentCommand = -1;
  m_commandDeadlineMs = 0;
  // Idle time between commands is not limited once the client has logged
  // in; before, the wait ends at the login deadline. Once a command's first
  // byte is there, the rest of what it sends must come within the budget.
  m_transport->SetReadBudget(0);
  for (bool ready = false; !ready;) {
    if (IsLoggedIn()) {
      m_transport->WaitForData();
      break;
    }
    const uint64_t now = VClock::MonotonicMs();
    if (now >= m_loginDeadlineMs) {
      const std::string detail = GetPeerName();
      HandleEvent(VLogRecord(LOG_INFORMATION, "Соединение закрыто: клиент не вошел в систему в отведенное время",
                             ERR_ACCESS_DENIED, detail.c_str()));
      StopSession();
      return false;
    }
    m_transport->WaitForData(static_cast<int32_t>((m_loginDeadlineMs - now + 999) / 1000), ready);
  }
  m_transport->SetReadBudget(CommandBudgetMs());
  int32_t code = -1;
  m_transport->Get(code);
  m_currentCommand = code;
  ++m_commandCount;
  return true;
}

void VUserThread::DispatchCommand() {
  m_host.GetSettings().CountProcessedRequest();
  Heartbeat();
  VCommandContext ctx(*this, m_host);
  const bool refused = VCommandDispatch::Run(ctx, m_currentCommand.load());
  ResetHeartbeat();
  // A refused login is no refusal of this kind: the client may try again,
  // and the login throttle already paces wrong passwords.
  if (refused && m_currentCommand.load() != kLoginCommand) CountRefusal();
}

void VUserThread::CountRefusal() {
  if (IsLoggedIn() || ++m_refusalsBeforeLogin < kMaxRefusalsBeforeLogin) return;
  const std::string detail = GetPeerName();
  HandleEvent(VLogRecord(LOG_INFORMATION,
                         "Соединение закрыто: клиент не вошел в систему и получил слишком много отказов",
                         ERR_ACCESS_DENIED, detail.c_str()));
  StopSession();
}

uint32_t VUserThread::CommandBudgetMs() {
  return std::min<uint32_t>(m_host.GetSettings().GetCommandTimeout(), 86400) * 1000;
}

void VUserThread::KeepAlive() {
  Heartbeat();
  // A long transfer renews the budget with each block it moves, never past
  // the command's deadline.
  uint32_t budget = CommandBudgetMs();
  if (m_commandDeadlineMs != 0) {
    const uint64_t now = VClock::MonotonicMs();
    // At least a millisecond: 0 would mean no limit.
    const uint64_t left = m_commandDeadlineMs > now ? m_commandDeadlineMs - now : 1;
    if (left < budget) budget = static_cast<uint32_t>(left);
  }
  if (m_transport) m_transport->SetReadBudget(budget);
}

void VUserThread::SetCommandDeadline(uint32_t ms) {
  m_commandDeadlineMs = VClock::MonotonicMs() + ms;
  KeepAlive();
}

void VUserThread::BeginReply() {
  m_transport->MarkReply();
  m_replyStart = m_transport->GetBytesSent();
}

bool VUserThread::DiscardReply() {
  return m_transport->DiscardReply();
}

void VUserThread::EndReply() {
  m_transport->Flush();
  if (m_transport->GetBytesSent() - m_replyStart >= kLargeReplyBytes) ReturnFreeHeap();
}

void VUserThread::RecordAbnormalEnd(const VIOException& error) {
  const std::string peer = m_transport ? m_transport->GetDestName() : std::string("неизвестен");
  const std::string detail = "Process for '" + (m_transport ? peer : std::string("unknown")) +
                             "' throwed net exception '" + error.GetErrorText() + "' while " + PhaseText();
  const std::string text = "Аварийное завершение работы или разрыв соединения с компьютера: " + peer + " " + detail;
  VCommandContext(*this, m_host).AddProtocolEntry(GetUser(), "", text.c_str(), 0);
}

std::string VUserThread::PhaseText() const {
  // Before the first command code has been read no command is running, even
  // though the status line shows 0 then.
  const int32_t command = m_currentCommand.load();
  if (command == -1 || m_commandCount.load() == 0) return "waiting for command";
  return "running command #" + std::to_string(command);
}

void VUserThread::Beeps(bool connecting) {
  VRegKey root(kServerRegistryRoot);
  bool beep = false;
  root.GetBool("Beep on connect", beep, false);
  if (!beep) return;
  (void)connecting;  // the rising and the falling tones sound alike here
  for (int i = 0; i < 5; ++i) VConsole::Beep();
}
