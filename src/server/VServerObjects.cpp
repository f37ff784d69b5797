#include "server/VServerObjects.h"

#include <string>

VServerObjects::VServerObjects() {
  m_users.SetSecurityCache(&m_securityCache);
  m_users.SetFolders(&m_userFolders);
  // A document without a working directory of its own has its folder's. A
  // folder that is gone or hidden from the user gives none, and so does one
  // whose directory would be inherited through a folder above it that the
  // user may not view: the user may still view the document, which then
  // goes out without a directory. A database that failed under a read gives
  // no answer, so the document's record is not sent as if its folder had no
  // directory.
  m_documentRecords.SetFolderWorkingDir(
      [this](const VFolderHandle& folder, int32_t user, VWorkingDir& out, VEventHandler& reporter) {
        VFolderCaller caller(user, &reporter);
        VCacheFolderInfo record;
        if (VStoreResult loaded = m_folderRecords.Load(folder, user, VFolderRecords::RIGHTS_VIEW, false, caller, record);
            !loaded)
          return !loaded.IsDatabaseFailure();
        const VStoreResult composed = m_folderRecords.GetWorkingDir(record, user, out, caller);
        return !composed.IsDatabaseFailure();
      });
}

VServerObjects::~VServerObjects() {
  Stop();
}

void VServerObjects::Start() {
  if (m_started) return;
  m_sessions.SetLanguageSource(true);
  m_securityKey.Open(std::string(kServerRegistryRoot) + "Security");
  m_indexatorWake.Reset();
  m_recognizerWake.Reset();
  m_started = true;
}

void VServerObjects::Stop() {
  if (!m_started) return;
  // Last started, first stopped.
  m_recognizerWake.Reset();
  m_indexatorWake.Reset();
  m_securityKey.Close();
  m_sessions.SetLanguageSource(false);
  m_started = false;
}
