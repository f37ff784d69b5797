#include "cache/VLockTables.h"

VLockTable<VDocumentHandle> g_DocumentLockTable;
VLockTable<VFolderHandle> g_FolderLockTable;
VLockTable<std::int32_t> g_UserLockTable;
VLockTable<FolderForUser> g_FolderForUserLockTable;
VLockTable<DocumentForUser> g_DocumentForUserLockTable;
VLockTable<VSecurityForUser> g_SecurityForUserLockTable;

void SetLockTablesPurgeMode() {
    g_DocumentLockTable.SetPurgeMode(1);
    g_FolderLockTable.SetPurgeMode(1);
    g_UserLockTable.SetPurgeMode(1);
    g_FolderForUserLockTable.SetPurgeMode(1);
    g_DocumentForUserLockTable.SetPurgeMode(1);
    g_SecurityForUserLockTable.SetPurgeMode(1);
}
