#pragma once
// VProcessObjects: the objects the server keeps once per process, as the
// sessions and the command handlers reach them: the key-lock tables, the
// text services, the session registry, the caches, the stores, the login
// throttle, the security key, the wake events of the workers. The server
// builds and owns them (VServerObjects in src/server, the composition root)
// and hands them to its sessions and workers (VSessionHost::GetObjects); a
// command handler reaches them through its context, never through a global.
// The archive's database is not among them: above the store, the archive is
// reached through the stores alone.
//
// Thread rules: the accessors may be used from any thread, each object
// keeping its own thread rules; every object outlives the sessions and
// workers it is handed to, and none is replaced while the server runs.
#include "background/VIndexingQueue.h"
#include "base/VEvent.h"
#include "base/VRegKey.h"
#include "cache/VLockTables.h"
#include "cache/VSearchSetCache.h"
#include "cache/VSecurityCache.h"
#include "session/VLoginThrottle.h"
#include "session/VUserThreadMap.h"
#include "store/VActivityProtocol.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentCards.h"
#include "store/VDocumentCheckOut.h"
#include "store/VDocumentFiles.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentSignatures.h"
#include "store/VDocumentVersions.h"
#include "store/VFileAllocator.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VLostFileFinder.h"
#include "store/VMessageManager.h"
#include "store/VNoticeLibrary.h"
#include "store/VSearchQuery.h"
#include "store/VTaskStore.h"
#include "store/VArchiveFigures.h"
#include "store/VTextValues.h"
#include "store/VAdminStatements.h"
#include "store/VRegistrationNumbers.h"
#include "store/VReconciliations.h"
#include "store/VDocumentLinks.h"
#include "store/VDocumentParts.h"
#include "store/VObjectSecurity.h"
#include "store/VSecurityChecks.h"
#include "store/VSecurityDB.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoragePaths.h"
#include "store/VUsersDB.h"
#include "store/VReportQueries.h"
#include "text/VFullTextIndexClient.h"
#include "text/VTextExtractor.h"

class VProcessObjects {
 public:
  VProcessObjects() = default;
  VProcessObjects(const VProcessObjects&) = delete;
  VProcessObjects& operator=(const VProcessObjects&) = delete;

  virtual VLockTables& GetLockTables() = 0;
  // Started by the indexing thread; searches fail while it is not.
  virtual VTextExtractor& GetTextExtractor() = 0;
  virtual VFullTextIndexClient& GetFullTextIndex() = 0;
  virtual VUserThreadMap& GetSessions() = 0;
  virtual VSecurityDB& GetSecurityDB() = 0;
  virtual VSecurityCache& GetSecurityCache() = 0;
  virtual VSecurityChecks& GetSecurityChecks() = 0;
  // The cache manager: records and lists of folders, users and documents.
  virtual VServerMemoryCache& GetMemoryCache() = 0;
  // The records of users and groups, kept between loads (the cache manager's).
  VUsersDB::UserCache& GetUserCache() { return GetMemoryCache().m_userInfoCache; }
  virtual VFolderRecords& GetFolderRecords() = 0;
  virtual VFolderDB& GetFolders() = 0;
  virtual VUsersDB& GetUsers() = 0;
  virtual VMessageManager& GetMessages() = 0;
  virtual VLoginThrottle& GetLoginThrottle() = 0;
  // The settings area "Security", open while the server runs.
  virtual VRegKey& GetSecurityKey() = 0;
  // Wake the indexing and recognition workers (automatic reset).
  virtual VEvent& GetIndexatorWakeEvent() = 0;
  virtual VEvent& GetRecognizerWakeEvent() = 0;
  // The versions waiting for full-text indexing; Queue wakes the indexer.
  virtual VIndexingQueue& GetIndexingQueue() = 0;
  virtual VSearchSetCache& GetSearchSets() = 0;
  // Document files: the path layer between stored and local paths, the
  // storage volumes with the file allocator, and the search for lost
  // stored files.
  virtual VStoragePaths& GetStoragePaths() = 0;
  virtual VFileAllocator& GetFileAllocator() = 0;
  // Document version records (with the rights check and working
  // directories), their stored files and text, their places in folders.
  virtual VDocumentRecords& GetDocumentRecords() = 0;
  virtual VDocumentFiles& GetDocumentFiles() = 0;
  virtual VDocumentPlacement& GetDocumentPlacement() = 0;
  virtual VDocumentVersions& GetDocumentVersions() = 0;
  // Document cards, check-out and signatures.
  virtual VDocumentCards& GetDocumentCards() = 0;
  virtual VDocumentCheckOut& GetDocumentCheckOut() = 0;
  virtual VDocumentSignatures& GetDocumentSignatures() = 0;
  // The user activity protocol and the transactions that join a change to it.
  virtual VActivityProtocol& GetActivityProtocol() = 0;
  // The statements of the searches.
  virtual VSearchQuery& GetSearchQuery() = 0;
  // Tasks and their versions (with the flag of the documents they name).
  virtual VTaskStore& GetTasks() = 0;
  virtual VArchiveFigures& GetArchiveFigures() = 0;
  virtual VTextValues& GetTextValues() = 0;
  virtual VAdminStatements& GetAdminStatements() = 0;
  virtual VRegistrationNumbers& GetRegistrationNumbers() = 0;
  // The users' resolutions on documents; registration numbers that no
  // folder counts (the numbering library and its counters).
  virtual VReconciliations& GetReconciliations() = 0;
  virtual VDocumentLinks& GetDocumentLinks() = 0;
  // Composite parts and links of documents.
  virtual VDocumentParts& GetDocumentParts() = 0;
  // Single objects' classes and the object-security reports.
  virtual VObjectSecurity& GetObjectSecurity() = 0;
  // The statements of the report commands.
  virtual VReportQueries& GetReportQueries() = 0;

 protected:
  ~VProcessObjects() = default;
};
