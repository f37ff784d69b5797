#pragma once
// The six process-wide key-lock tables, one per key type, and the start-up
// switch to their working purge mode. VKeyLock<K> finds its table here:
//   VDocumentHandle   g_DocumentLockTable        documents
//   VFolderHandle     g_FolderLockTable          folders
//   std::int32_t      g_UserLockTable            users and groups (by handle)
//   FolderForUser     g_FolderForUserLockTable   a folder as seen by a user
//   DocumentForUser   g_DocumentForUserLockTable a document as seen by a user
//   VSecurityForUser  g_SecurityForUserLockTable a security class, user and mask
// Each table guards itself (VLockTable); the tables are independent.
#include <cstdint>

#include "cache/DocumentForUser.h"
#include "cache/FolderForUser.h"
#include "cache/VLockTable.h"
#include "cache/VSecurityForUser.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"

extern VLockTable<VDocumentHandle> g_DocumentLockTable;
extern VLockTable<VFolderHandle> g_FolderLockTable;
extern VLockTable<std::int32_t> g_UserLockTable;
extern VLockTable<FolderForUser> g_FolderForUserLockTable;
extern VLockTable<DocumentForUser> g_DocumentForUserLockTable;
extern VLockTable<VSecurityForUser> g_SecurityForUserLockTable;

// Purge mode 1 on all six tables (only released keys are ever evicted). The
// start-up calls it once, after the database has started and before clients
// are served.
void SetLockTablesPurgeMode();

template <>
struct VLockTableFor<VDocumentHandle> {
    static VLockTable<VDocumentHandle>& Get() { return g_DocumentLockTable; }
};
template <>
struct VLockTableFor<VFolderHandle> {
    static VLockTable<VFolderHandle>& Get() { return g_FolderLockTable; }
};
template <>
struct VLockTableFor<std::int32_t> {
    static VLockTable<std::int32_t>& Get() { return g_UserLockTable; }
};
template <>
struct VLockTableFor<FolderForUser> {
    static VLockTable<FolderForUser>& Get() { return g_FolderForUserLockTable; }
};
template <>
struct VLockTableFor<DocumentForUser> {
    static VLockTable<DocumentForUser>& Get() { return g_DocumentForUserLockTable; }
};
template <>
struct VLockTableFor<VSecurityForUser> {
    static VLockTable<VSecurityForUser>& Get() { return g_SecurityForUserLockTable; }
};
