/*
 * Wires the user store to the security cache and user folders when built, then starts and stops
 * the session registry's language source, the security key and the worker wake events, each only
 * once per change.
 */
#include "session/VProcessObjects.h"

#include <string>

VProcessObjects::VProcessObjects() {
  m_users.SetSecurityCache(&m_securityCache);
  m_users.SetFolders(&m_userFolders);
}

VProcessObjects::~VProcessObjects() {
  // Destruction stops whatever is still started, so an owner need not call Stop first.
  Stop();
}

void VProcessObjects::Start() {
  if (m_started) return;
  m_sessions.SetLanguageSource(true);
  m_securityKey.Open(std::string(kServerRegistryRoot) + "Security");
  m_indexatorWake.Reset();
  m_recognizerWake.Reset();
  m_started = true;
}

void VProcessObjects::Stop() {
  if (!m_started) return;
  // Last started, first stopped.
  m_recognizerWake.Reset();
  m_indexatorWake.Reset();
  m_securityKey.Close();
  m_sessions.SetLanguageSource(false);
  m_started = false;
}
