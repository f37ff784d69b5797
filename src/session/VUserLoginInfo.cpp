/*
 * Keeps one session's login state: the numbers are atomics, the four texts are fixed buffers that
 * CopyText fills under the text lock, and each session gets a process-wide number when it is
 * built.
 */
#include "session/VUserLoginInfo.h"

#include <atomic>
#include <cstring>

#include "platform/VClock.h"

namespace {
void CopyText(char* dest, size_t size, const char* src) {
  // The copy is limited by the buffer's room less the terminator or by kMaxTextLength, whichever
  // is smaller; both the 255-byte text buffers and the 256-byte peer name keep at most 254
  // characters.
  const size_t limit = size - 1 < VUserLoginInfo::kMaxTextLength ? size - 1 : VUserLoginInfo::kMaxTextLength;
  size_t n = 0;
  // A null source leaves an empty string.
  if (src != nullptr)
    while (n < limit && src[n] != '\0') ++n;
  if (n > 0) std::memcpy(dest, src, n);
  dest[n] = '\0';
}

uint64_t NextSessionNumber() {
  static std::atomic<uint64_t> last{0};
  // fetch_add returns the previous value, so the first session gets 1, the next 2.
  return last.fetch_add(1) + 1;
}
}  // namespace

VUserLoginInfo::VUserLoginInfo() : m_sessionNumber(NextSessionNumber()) {
  m_connectTime = VClock::LocalNow();
}

std::string VUserLoginInfo::HostOf(const std::string& peerName) {
  const size_t colon = peerName.find(':');
  // Without a colon the whole name is the host; "a:b" gives "a".
  return colon == std::string::npos ? peerName : peerName.substr(0, colon);
}

void VUserLoginInfo::SetPeerName(const char* name) {
  std::scoped_lock lock(m_textLock);
  CopyText(m_peerName, sizeof m_peerName, name);
}

std::string VUserLoginInfo::GetPeerName() const {
  std::scoped_lock lock(m_textLock);
  return m_peerName;
}

std::string VUserLoginInfo::GetFullName() const {
  std::scoped_lock lock(m_textLock);
  return m_fullName;
}

std::string VUserLoginInfo::GetLoginName() const {
  std::scoped_lock lock(m_textLock);
  return m_loginName;
}

std::string VUserLoginInfo::GetWorkstation() const {
  std::scoped_lock lock(m_textLock);
  return m_workstation;
}

void VUserLoginInfo::SetLogin(int32_t user, int32_t language, int32_t clientVersion, int32_t loginOption,
                              const char* fullName, const char* loginName, const char* workstation) {
  {
    std::scoped_lock lock(m_textLock);
    CopyText(m_fullName, sizeof m_fullName, fullName);
    CopyText(m_loginName, sizeof m_loginName, loginName);
    CopyText(m_workstation, sizeof m_workstation, workstation);
  }
  m_clientVersion = clientVersion;
  m_loginOption = loginOption;
  m_language = language;
  m_hUser = user;
  m_loggedIn = true;
}
