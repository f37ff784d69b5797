/*
 * Puts each of the six key-lock tables into purge mode 1, so eviction never drops a held key.
 */
#include "cache/VLockTables.h"

void VLockTables::SetPurgeMode() {
  m_folders.SetPurgeMode(1);
  m_users.SetPurgeMode(1);
  m_foldersForUsers.SetPurgeMode(1);
  m_documents.SetPurgeMode(1);
  m_documentsForUsers.SetPurgeMode(1);
  m_securityForUsers.SetPurgeMode(1);
}
