#pragma once
// VUserThread: the session thread of one client connection. A connection
// dispatcher builds it with the accepted transport and its server (the
// VSessionHost) and starts it; from then
// on the session alone uses, closes and deletes the transport. The thread
// enters the online-session registry, answers the client's encryption
// request, then reads 32-bit command codes one after another and runs the
// handler of each (the host's command table) until the client logs out, an
// administrator disconnects it or the connection fails.
//
// Before a successful login only the commands marked for it in the table are
// served (connection tests, server information, login); every other command
// is refused with ERR_ACCESS_DENIED and the session goes on.
//
// Every reply goes through ReplyOk / ReplyError: status 1 and the results, or
// status 4, the error code that the thread's last logged record set during
// the current command, and that code's text in the session's language.
//
// Thread rules: the handlers and every operation below run on the session's
// own thread, except the accessors marked otherwise, which other threads
// (dispatchers, the console, administrators' commands) may call while the
// session runs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/VNetIO.h"
#include "base/VControllableThread.h"
#include "base/VRegKey.h"
#include "session/VUserLoginInfo.h"

class VIO;
class VIOException;
class VSessionHost;

// Error codes that the session itself sets.
inline constexpr int32_t ERR_INTERNAL = 2;
inline constexpr int32_t ERR_UNKNOWN_COMMAND = 3;
inline constexpr int32_t ERR_NETWORK = 5;
inline constexpr int32_t ERR_ACCESS_DENIED = 600;

class VUserThread : public VControllableThread, public VUserLoginInfo {
 public:
  // Reply status values.
  static constexpr int32_t REPLY_OK = 1;
  static constexpr int32_t REPLY_ERROR = 4;

  // Takes the transport over; a null transport makes a session that ends at
  // once. The peer's host is taken here, on the dispatcher's thread. `host`
  // (the server) must outlive the session.
  VUserThread(std::unique_ptr<VNetIO> transport, VSessionHost& host);
  ~VUserThread() override;

  // The session's typed stream (the transport).
  VIO& GetIO();
  VNetIO* GetTransport() { return m_transport.get(); }
  VSessionHost& GetHost() { return m_host; }
  VUserLoginInfo& GetLoginInfo() { return *this; }
  const VUserLoginInfo& GetLoginInfo() const { return *this; }

  // Any thread: the system thread id the session runs on (0 before it runs).
  uint64_t GetSystemThreadId() const { return m_threadId.load(); }
  // Any thread: the peer name up to its first ':' (the client's address for
  // TCP, its user name for the pipe); fixed at construction.
  const std::string& GetPeerHost() const { return m_peerHost; }
  // Any thread: the command being read or run (-1 while waiting for one) and
  // the number of command codes read on this connection.
  int32_t GetCurrentCommand() const { return m_currentCommand.load(); }
  int32_t GetCommandCount() const { return m_commandCount.load(); }
  bool IsSessionActive() const { return !m_sessionStop.load(); }
  // 3 while the session passes the watchdog's alive test, else 2.
  int32_t GetSessionState();
  std::string GetStatusText() override;

  // Ends the session after the current command (logout, an administrator's
  // disconnect); the connection then closes without an abnormal-end row.
  void StopSession() { m_sessionStop.store(true); }

  // A successful login: fills the login state and names the thread
  // "for <full name>". The login command calls it; nothing on the wire
  // reaches it otherwise.
  void LoginSucceeded(int32_t user, int32_t language, int32_t clientVersion, int32_t loginOption,
                      const char* fullName, const char* loginName, const char* workstation);

  // Replies.
  void ReplyOk();
  // `prefix` (may be null) is put in front of the code's text.
  void ReplyError(const char* prefix = nullptr);
  // Reads the client's confirmation: true when it is 1.
  bool ReadConfirmation();

  // Logs a refusal of the current command: a record of type 3 whose text is
  // the code's errmsg.ini text in the session's language and whose number is
  // the code (so the next ReplyError carries it).
  void ReportRefusal(int32_t code, const char* detail = nullptr);

  // One row of the user activity protocol; never fails towards the caller.
  void AddProtocolEntry(int32_t user, const char* objectKey, const char* text, int32_t operation);

  // The text of an error reply: the prefix and "\r\n\r\n" when given, the
  // code's text ("Нет описания ошибки." when empty), then the code in
  // parentheses, or " (код ошибки неопределен)" when no record of the
  // current command set it.
  static std::string ComposeErrorText(const char* prefix, const std::string& codeText, int32_t code,
                                      bool stale);

  // The steps of the thread body, public so that tests can run a session on
  // their own thread.
  void RunSession();
  void OnConnect();
  void ReadCommand();
  void DispatchCommand();

 protected:
  int Run() override;
  // Shuts the transport down so that a blocked read returns at once.
  void WakeUp() override;

 private:
  // The ending steps, once: the beeps, the traffic totals, closing the
  // connection (the transport object stays until destruction, so a walker
  // of the registry can still wake it safely), leaving the session registry.
  void EndSession();
  void RecordAbnormalEnd(const VIOException& error);
  std::string PhaseText() const;
  void Beeps(bool connecting);

  std::unique_ptr<VNetIO> m_transport;
  VSessionHost& m_host;
  std::string m_peerHost;
  std::atomic<uint64_t> m_threadId{0};
  std::atomic<bool> m_sessionStop{false};
  std::atomic<bool> m_ended{false};
  std::atomic<int32_t> m_currentCommand{0};
  std::atomic<int32_t> m_commandCount{0};
  int32_t m_cps = 0;          // transfer-rate figure of the status line; stays 0
  std::string m_cpsComment;   // its comment; stays empty
  VRegKey m_securityKey;      // area "Security", read by the password change
};
