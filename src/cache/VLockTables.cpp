#include "cache/VLockTables.h"

void VLockTables::SetPurgeMode() {
    m_Folders.SetPurgeMode(1);
    m_Users.SetPurgeMode(1);
    m_FoldersForUsers.SetPurgeMode(1);
    m_Documents.SetPurgeMode(1);
    m_DocumentsForUsers.SetPurgeMode(1);
    m_SecurityForUsers.SetPurgeMode(1);
}
