#include "session/VUserThread.h"

#include <cstdio>
#include <cstring>

#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/SqlErrorText.h"
#include "db/VDB.h"
#include "db/VSQLString.h"
#include "db/VDBStatement.h"
#include "net/VIOException.h"
#include "net/VNetIO.h"
#include "net/VNetPipeIO.h"
#include "platform/VConsole.h"
#include "platform/VSystemThread.h"
#include "base/VLogRecord.h"
#include "base/VServerInfo.h"
#include "session/VCommandEntry.h"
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
  g_UserThreadMap.Remove(m_threadId.load());
}

VIO& VUserThread::GetIO() { return *m_transport; }

int32_t VUserThread::GetSessionState() { return IsAlive() ? 3 : 2; }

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
    // shutdown) is no broken connection.
    if (!m_sessionStop.load() && !IsTerminated()) RecordAbnormalEnd(error);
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
    ReadCommand();
    DispatchCommand();
  }
}

void VUserThread::OnConnect() {
  m_threadId = VSystemThread::CurrentId();
  Beeps(true);
  g_UserThreadMap.Add(this);
  if (!m_transport) throw VIOException(VIOERR_CONNECTION_NOT_OPENED, "VUserThread::OnConnect(): no transport", "");
  m_transport->AcceptEncryption(1);
  SetPeerName(m_transport->GetDestName().c_str());
}

void VUserThread::ReadCommand() {
  m_currentCommand = -1;
  int32_t code = -1;
  m_transport->Get(code);
  m_currentCommand = code;
  ++m_commandCount;
}

void VUserThread::DispatchCommand() {
  m_host.GetSettings().CountProcessedRequest();
  Heartbeat();
  const int32_t code = m_currentCommand.load();
  const VCommandEntry* entry = m_host.FindCommand(code);
  if (entry != nullptr && !entry->beforeLogin && !IsLoggedIn()) {
    // Nobody has proved who this client is: every right check would run for
    // a principal nobody authenticated.
    ReportRefusal(ERR_ACCESS_DENIED, entry->handler);
    ReplyError();
  } else if (entry == nullptr || entry->run == nullptr) {
    HandleEvent(VLogRecord(LOG_ERROR, nullptr, ERR_UNKNOWN_COMMAND));
    ReplyError();
  } else {
    entry->run(*this);
  }
  ResetHeartbeat();
}

void VUserThread::ReplyOk() { m_transport->Put(REPLY_OK); }

void VUserThread::ReplyError(const char* prefix) {
  int32_t code = GetStatus();
  const bool stale = GetStatusTime() < GetStampTime();
  if (code == 0 || stale) code = ERR_INTERNAL;
  const std::string text = ComposeErrorText(prefix, GetErrorText(code), code, stale);
  m_transport->Put(REPLY_ERROR);
  m_transport->Put(code);
  m_transport->PutString(text);
}

bool VUserThread::ReadConfirmation() {
  int32_t value = 0;
  m_transport->Get(value);
  return value == 1;
}

void VUserThread::ReportRefusal(int32_t code, const char* detail) {
  const std::string text = GetErrorText(code);
  HandleEvent(VLogRecord(LOG_ERROR, text.c_str(), static_cast<uint32_t>(code), detail));
}

std::string VUserThread::ComposeErrorText(const char* prefix, const std::string& codeText, int32_t code,
                                          bool stale) {
  std::string text;
  if (prefix != nullptr) {
    text += prefix;
    text += "\r\n\r\n";
  }
  text += codeText.empty() ? std::string("Нет описания ошибки.") : codeText;
  if (stale)
    text += " (код ошибки неопределен)";
  else
    text += "\r\n(ошибка " + std::to_string(code) + ")";
  return text;
}

void VUserThread::AddProtocolEntry(int32_t user, const char* objectKey, const char* text, int32_t operation) {
  // A text over the literal limit goes in as the empty text: the row still
  // records that the event happened.
  auto literal = [](const char* value) -> const char* {
    if (value == nullptr) return "";
    return std::strlen(value) > static_cast<size_t>(g_MaxSqlLiteralLength.load()) ? "" : value;
  };
  VSQLString sql("INSERT INTO UserActivityProtocol (hUser,VURL,MsgText,EventDate,OperationID) VALUES(");
  sql.AppendLong(user);
  sql.AppendText(",'");
  sql.AppendEscaped(literal(objectKey));
  sql.AppendText("','");
  sql.AppendEscaped(literal(text));
  sql.AppendText("','");
  AppendSqlDateTime(sql);
  sql.AppendText("',");
  sql.AppendLong(operation);
  sql.AppendText(")");
  try {
    VDBStatement statement(g_DB.GetConnection());
    statement.ExecDirect(sql);
  } catch (const MyDBException& error) {
    HandleEvent(VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), 1, error.GetStatement().c_str(),
                           VLOG_HERE));
  } catch (...) {
    // The protocol row is lost; the command that asked for it goes on.
  }
}

void VUserThread::RecordAbnormalEnd(const VIOException& error) {
  const std::string peer = m_transport ? m_transport->GetDestName() : std::string("неизвестен");
  const std::string detail = "Process for '" + (m_transport ? peer : std::string("unknown")) +
                             "' throwed net exception '" + error.GetErrorText() + "' while " + PhaseText();
  const std::string text = "Аварийное завершение работы или разрыв соединения с компьютера: " + peer + " " + detail;
  AddProtocolEntry(GetUser(), "", text.c_str(), 0);
}

std::string VUserThread::PhaseText() const {
  const int32_t command = m_currentCommand.load();
  return command == -1 ? std::string("waiting for command") : "running command #" + std::to_string(command);
}

void VUserThread::Beeps(bool connecting) {
  VRegKey root(kServerRegistryRoot);
  bool beep = false;
  root.GetBool("Beep on connect", beep, false);
  if (!beep) return;
  (void)connecting;  // the rising and the falling tones sound alike here
  for (int i = 0; i < 5; ++i) VConsole::Beep();
}
