#pragma once
// VUserThread: the session thread of one client connection. A connection
// dispatcher builds it with the accepted transport and its server (the
// VSessionHost) and starts it; from then on the session alone uses, closes
// and deletes the transport. The thread enters the online-session registry,
// answers the client's encryption request, then reads 32-bit command codes
// one after another and runs each through the command dispatch
// (VCommandDispatch, with a VCommandContext on this session) until the client
// logs out, an administrator disconnects it or the connection fails.
//
// Each command's reply leaves in one write when the command ends (a large
// reply in pieces of the transport's buffer size); see VCommandDispatch for
// what the replies and failures are. Once a reply of kLargeReplyBytes or
// more has left (a listing of many records, whose command held several
// times as much memory), the allocator gives its free pages back to the
// system (ReturnFreeHeap): the memory of sessions listing at once is not
// kept by the process after them.
//
// Before a successful login only the commands marked for it in the table are
// served (connection tests, server information, login, logout); every other command
// is refused with ERR_ACCESS_DENIED and the session goes on, until the
// client has been refused kMaxRefusalsBeforeLogin times: then the session
// logs that once and ends, so what a client that never logs in makes the
// server write grows with its connections, not with the bytes it sends.
// Failed logins do not count: the session stays open for another try, and
// the login throttle paces them. A client that has not logged in "Login
// timeout" seconds after its connection began is disconnected (logged once),
// whatever it sends meanwhile: connections that never log in cannot fill
// the server's thread cap.
//
// Once the first byte of a command has arrived, the client has "Command
// timeout" seconds of the server's waiting for the rest of what the command
// reads (a long transfer renews them with each block); a client that
// trickles its bytes slower loses the connection. Idle time between
// commands is not limited once the client has logged in.
//
// The handshake must be complete within "Handshake timeout" seconds. A
// connection whose handshake failed or never completed was never a session:
// it ends without an activity-protocol row.
//
// Thread rules: the commands and every operation below run on the session's
// own thread, except the accessors marked otherwise, which other threads
// (dispatchers, the console, administrators' commands) may call while the
// session runs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/VControllableThread.h"
#include "base/VRegKey.h"
#include "net/VNetIO.h"
#include "session/VCommandSession.h"
#include "session/VUserLoginInfo.h"

class VIO;
class VIOException;
class VSessionHost;

class VUserThread : public VControllableThread, public VUserLoginInfo, public VCommandSession {
 public:
  // Takes the transport over; a null transport makes a session that ends at
  // once. The peer's host is taken here, on the dispatcher's thread. `host`
  // (the server) must outlive the session.
  VUserThread(std::unique_ptr<VNetIO> transport, VSessionHost& host);
  ~VUserThread() override;

  // The session's typed stream (the transport).
  VIO& GetIO() override;
  VNetIO* GetTransport() { return m_transport.get(); }
  VUserLoginInfo& GetLoginInfo() override { return *this; }
  const VUserLoginInfo& GetLoginInfo() const { return *this; }

  // Any thread: the system thread id the session runs on (0 before it runs).
  uint64_t GetSystemThreadId() const { return m_threadId.load(); }
  // The registry counts sessions by their peer's host.
  bool GetRegistryGroup(std::string& group) const override {
    group = m_peerHost;
    return true;
  }
  // Refusals (error replies) a client that has not logged in gets before its
  // connection is closed.
  static constexpr int kMaxRefusalsBeforeLogin = 5;
  static constexpr int32_t kLoginCommand = 500;

  // Any thread: the command being read or run (-1 while waiting for one; 0
  // before the first) and the number of command codes read on this
  // connection.
  int32_t GetCurrentCommand() const { return m_currentCommand.load(); }
  int32_t GetCommandCount() const { return m_commandCount.load(); }
  bool IsSessionActive() const { return !m_sessionStop.load(); }
  // 3 while the session passes the watchdog's alive test, else 2.
  int32_t GetSessionState();
  std::string GetStatusText() override;

  // Any thread: ends the session after the current command (logout, an
  // administrator's disconnect); the connection then closes without an
  // abnormal-end row.
  void StopSession() override { m_sessionStop.store(true); }

  // A successful login: fills the login state and names the thread
  // "for <full name>". The login command calls it; nothing on the wire
  // reaches it otherwise.
  void LoginSucceeded(int32_t user, int32_t language, int32_t clientVersion, int32_t loginOption, const char* fullName,
                      const char* loginName, const char* workstation) override;

  // The rest of what a command needs of its session (VCommandSession).
  void Log(const VLogRecord& record) override { HandleEvent(record); }
  void BeginReply() override;
  bool DiscardReply() override;
  void EndReply() override;
  // Also renews the read budget of the command (see ReadCommand), up to
  // the command's deadline when it has one.
  void KeepAlive() override;
  void SetCommandDeadline(uint32_t ms) override;

  // The steps of the thread body, public so that tests can run a session on
  // their own thread.
  void RunSession();
  void OnConnect();
  // False, with the session stopped, when the login deadline passed first.
  bool ReadCommand();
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
  // After an error reply: counts it while nobody has logged in, and ends the
  // session (logged once) at the limit.
  void CountRefusal();
  std::string PhaseText() const;
  // "Command timeout" in milliseconds.
  uint32_t CommandBudgetMs();
  void Beeps(bool connecting);

  static constexpr uint64_t kLargeReplyBytes = 4u << 20;

  std::unique_ptr<VNetIO> m_transport;
  VSessionHost& m_host;
  uint64_t m_replyStart = 0;  // the transport's bytes sent when the reply began; session thread only
  std::string m_peerHost;
  std::atomic<uint64_t> m_threadId{0};
  std::atomic<bool> m_sessionStop{false};
  std::atomic<bool> m_ended{false};
  std::atomic<int32_t> m_currentCommand{0};
  bool m_handshakeDone = false;   // session thread only
  int m_refusalsBeforeLogin = 0;  // session thread only
  uint64_t m_commandDeadlineMs = 0;  // VClock::MonotonicMs; 0 for none; session thread only
  uint64_t m_loginDeadlineMs = 0; // session thread only, monotonic clock
  std::atomic<int32_t> m_commandCount{0};
  int32_t m_cps = 0;         // transfer-rate figure of the status line; stays 0
  std::string m_cpsComment;  // its comment; stays empty
  VRegKey m_securityKey;     // area "Security", read by the password change
};
