#pragma once
// VLockTables: the server's six key-lock tables, one per key type, and the
// start-up switch to their working purge mode. The process objects hold the
// one set; VKeyLock<K> finds its table here by the key type:
//   VFolderHandle     folders
//   std::int32_t      users and groups (by handle)
//   FolderForUser     a folder as seen by a user
//   VDocumentHandle   documents
//   DocumentForUser   a document as seen by a user
//   VSecurityForUser  a security class, user and mask
// Each table guards itself (VLockTable); the tables are independent. Built in
// this order, gone in the reverse.
#include <cstdint>

#include "cache/DocumentForUser.h"
#include "cache/FolderForUser.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTable.h"
#include "cache/VSecurityForUser.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"

class VLockTables {
 public:
  VLockTables() = default;
  VLockTables(const VLockTables&) = delete;
  VLockTables& operator=(const VLockTables&) = delete;

  // The table of key type K.
  template <class K>
  VLockTable<K>& For();

  // Purge mode 1 on all six tables (only released keys are ever evicted).
  // The start-up calls it once, after the database has started and before
  // clients are served.
  void SetPurgeMode();

 private:
  VLockTable<VFolderHandle> m_folders;
  VLockTable<std::int32_t> m_users;
  VLockTable<FolderForUser> m_foldersForUsers;
  VLockTable<VDocumentHandle> m_documents;
  VLockTable<DocumentForUser> m_documentsForUsers;
  VLockTable<VSecurityForUser> m_securityForUsers;
};

template <>
inline VLockTable<VFolderHandle>& VLockTables::For<VFolderHandle>() {
  return m_folders;
}
template <>
inline VLockTable<std::int32_t>& VLockTables::For<std::int32_t>() {
  return m_users;
}
template <>
inline VLockTable<FolderForUser>& VLockTables::For<FolderForUser>() {
  return m_foldersForUsers;
}
template <>
inline VLockTable<VDocumentHandle>& VLockTables::For<VDocumentHandle>() {
  return m_documents;
}
template <>
inline VLockTable<DocumentForUser>& VLockTables::For<DocumentForUser>() {
  return m_documentsForUsers;
}
template <>
inline VLockTable<VSecurityForUser>& VLockTables::For<VSecurityForUser>() {
  return m_securityForUsers;
}

template <class K>
VKeyLock<K>::VKeyLock(const K& key, long mode, VLockTables& tables) : VKeyLock(key, mode, tables.For<K>()) {}
