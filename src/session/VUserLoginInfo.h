#pragma once
// VUserLoginInfo: the login state of one client session, a base part of the
// session thread. Before a login it says "nobody": user 0, Russian error
// texts (language 1). The session fills the peer name when its connection
// starts; the login command fills the rest and marks the session logged in.
//
// Thread rules: written by the session's own thread; other threads (the
// administrator's lists, the console) read it while the session runs, so the
// numbers are atomics and the texts are read and written under the record's
// own lock (readers get copies).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/VClock.h"

class VUserLoginInfo {
 public:
  static constexpr size_t kTextSize = 255;  // full name, login name, workstation
  static constexpr size_t kPeerNameSize = 256;
  static constexpr size_t kMaxTextLength = 254;  // characters kept of each text

  VUserLoginInfo();
  VUserLoginInfo(const VUserLoginInfo&) = delete;
  VUserLoginInfo& operator=(const VUserLoginInfo&) = delete;

  // A number no other session of the process has had (never 0): what
  // process-wide tables keep per session (the search sets) goes by it.
  uint64_t GetSessionNumber() const { return m_sessionNumber; }
  int32_t GetUser() const { return m_hUser.load(); }
  int32_t GetLanguage() const { return m_language.load(); }
  int32_t GetClientVersion() const { return m_clientVersion.load(); }
  int32_t GetLoginOption() const { return m_loginOption.load(); }
  std::string GetPeerName() const;
  std::string GetFullName() const;
  std::string GetLoginName() const;
  std::string GetWorkstation() const;
  const VLocalTime& GetConnectTime() const { return m_connectTime; }
  // True once a login has succeeded on this session. Until then the session
  // serves only the commands that need no login.
  bool IsLoggedIn() const { return m_loggedIn.load(); }

  // The host part of a peer name: up to its first ':' (the address for TCP,
  // the user name for the pipe).
  static std::string HostOf(const std::string& peerName);

  // The connection's peer name, cut to 254 characters.
  void SetPeerName(const char* name);
  // A successful login: every field of the login state at once, then the
  // logged-in mark. The texts are cut to 254 characters.
  void SetLogin(int32_t user, int32_t language, int32_t clientVersion, int32_t loginOption, const char* fullName,
                const char* loginName, const char* workstation);

 private:
  const uint64_t m_sessionNumber;
  mutable std::mutex m_textLock;  // guards the four texts
  std::atomic<int32_t> m_hUser{0};
  std::atomic<int32_t> m_language{1};
  char m_peerName[kPeerNameSize] = {};
  std::atomic<int32_t> m_clientVersion{0};
  std::atomic<int32_t> m_loginOption{0};
  VLocalTime m_connectTime;  // local time of construction
  char m_fullName[kTextSize] = {};
  char m_loginName[kTextSize] = {};
  char m_workstation[kTextSize] = {};
  std::atomic<bool> m_loggedIn{false};
};
