#pragma once
// VCommandSession: what a command and the command dispatch need of the
// session that runs them: its stream, its login state, the log on the
// session's thread, ending the session, and the reply's buffer. The session
// thread implements it; tests implement it over a stream in memory.
//
// Thread rules: every operation runs on the session's own thread.
#include <cstdint>

class VIO;
class VLogRecord;
class VUserLoginInfo;

class VCommandSession {
 public:
  virtual ~VCommandSession() = default;

  // The session's typed stream: requests are read from it and replies
  // written to it.
  virtual VIO& GetIO() = 0;
  virtual VUserLoginInfo& GetLoginInfo() = 0;
  // Logs the record as this session's thread (its number becomes the
  // thread's status).
  virtual void Log(const VLogRecord& record) = 0;
  // Ends the session after the current command (logout, an administrator's
  // disconnect, a request that cannot be followed).
  virtual void StopSession() = 0;
  // A successful login: fills the login state and names the session.
  virtual void LoginSucceeded(int32_t user, int32_t language, int32_t clientVersion, int32_t loginOption,
                              const char* fullName, const char* loginName, const char* workstation) = 0;

  // The reply of one command: everything written to the stream from
  // BeginReply on leaves together at EndReply (a reply past the stream's
  // buffer size leaves in pieces as it grows). DiscardReply drops what has
  // not left yet and is true when nothing of the reply had left.
  virtual void BeginReply() = 0;
  virtual bool DiscardReply() = 0;
  virtual void EndReply() = 0;
  // A long command (a file transfer) tells the watchdog it is still busy.
  virtual void KeepAlive() {}
  // The rest of the current command may wait for the client `ms`
  // milliseconds in all, however often KeepAlive renews its reads' budget:
  // a read that would go past it fails (VIOException), as a stalled
  // command's does, and the session ends. Sessions without a clock of their
  // own ignore it.
  virtual void SetCommandDeadline(uint32_t ms) { (void)ms; }
};
