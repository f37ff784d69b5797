#pragma once
// VServerObjects: the composition root. It builds every object the server
// keeps once per process, wires them to each other, owns them, and hands
// them out as VProcessObjects (the view the sessions and command handlers
// have); the server object holds the one instance (VDKServer), and tests
// build their own. Only here is the archive's database reachable as such
// (GetDatabase): for the server's start-up, its console and its workers.
//
// The order (each object's behaviour belongs to its owner): the six key-lock
// tables; the text-extraction service, its extraction helpers and the
// full-text index client; the security store; the online-session registry;
// the database object; the cache manager (folder, user and document records,
// lists, working directories; sized at start-up by the server); the mount table, the
// storage path layer, the file allocator and the lost-file search; the
// security cache and the right checks (over the security store, the
// security cache, the lock tables and the folder and document rows); the
// folder records and the folder store (over the cache manager, the right
// checks and the security cache); the document records, files and placement
// (over the cache manager, the right checks, the path layer and the index);
// the document versions, cards, check-out and signatures (over the document
// records and cache, the folder records and the lock tables; the cards, like
// the resolutions, composite parts and tasks further down, write a
// document's row through the placement); the activity
// protocol; the notice library, the user store (over the cache manager's
// user cache, the security cache and the right checks for personal folders)
// and the message manager; the login throttle; the security settings key;
// the wake events of the indexing and recognition workers; the indexing
// queue (on the database and the indexing wake event); the search-set cache
// and the search statements; the image recognition (its engine library
// beside the program, loaded by the recognition thread's extraction helper,
// never in the server). Construction builds them in this order and
// destruction takes them down in the reverse; nothing is replaced while the
// server runs.
//
// Start (after construction) opens the security key, clears the wake events
// and makes the session registry the error texts' language source; Stop
// undoes that in the reverse order, and the destructor stops objects still
// started. Construction, Start, Stop and destruction run on the main thread
// while no worker uses the objects; the accessors may be used from any
// thread, each object keeping its own thread rules.
#include "db/VDB.h"
#include "platform/VMountTable.h"
#include "session/VProcessObjects.h"
#include "store/VDocumentDependents.h"
#include "store/VSecuredObjectsDB.h"
#include "store/VUserFoldersDB.h"
#include "store/VTaskStore.h"
#include "store/VArchiveFigures.h"
#include "store/VTextValues.h"
#include "store/VAdminStatements.h"
#include "store/VRegistrationNumbers.h"
#include "store/VReconciliations.h"
#include "store/VDocumentLinks.h"
#include "store/VDocumentParts.h"
#include "store/VObjectSecurity.h"
#include "background/VHelperRecognition.h"
#include "platform/VPaths.h"
#include "text/VExtractionHelpers.h"

class VServerObjects final : public VProcessObjects {
 public:
  VServerObjects();
  ~VServerObjects();

  void Start();
  void Stop();

  // The archive's database, for the server's start-up, console and workers.
  VDB& GetDatabase() { return m_database; }

  VLockTables& GetLockTables() override { return m_lockTables; }
  VTextExtractor& GetTextExtractor() override { return m_textExtractor; }
  // The extraction helpers (dkextract beside the program): the indexing
  // thread's, and the sessions' that extract a text anew.
  VExtractionHelpers& GetExtractionHelpers() { return m_extractionHelpers; }
  VFullTextIndexClient& GetFullTextIndex() override { return m_fullTextIndex; }
  VUserThreadMap& GetSessions() override { return m_sessions; }
  VSecurityDB& GetSecurityDB() override { return m_securityDB; }
  VSecurityCache& GetSecurityCache() override { return m_securityCache; }
  VSecurityChecks& GetSecurityChecks() override { return m_securityChecks; }
  VServerMemoryCache& GetMemoryCache() override { return m_memoryCache; }
  VFolderRecords& GetFolderRecords() override { return m_folderRecords; }
  VFolderDB& GetFolders() override { return m_folders; }
  VUsersDB& GetUsers() override { return m_users; }
  VMessageManager& GetMessages() override { return m_messages; }
  VLoginThrottle& GetLoginThrottle() override { return m_loginThrottle; }
  // Open from Start to Stop.
  VRegKey& GetSecurityKey() override { return m_securityKey; }
  // Cleared at Start.
  VEvent& GetIndexatorWakeEvent() override { return m_indexatorWake; }
  VEvent& GetRecognizerWakeEvent() override { return m_recognizerWake; }
  VIndexingQueue& GetIndexingQueue() override { return m_indexingQueue; }
  VSearchSetCache& GetSearchSets() override { return m_searchSets; }
  // The path layer's folders are set and the volumes loaded at start-up.
  VStoragePaths& GetStoragePaths() override { return m_storagePaths; }
  VFileAllocator& GetFileAllocator() override { return m_fileAllocator; }
  VDocumentRecords& GetDocumentRecords() override { return m_documentRecords; }
  VDocumentFiles& GetDocumentFiles() override { return m_documentFiles; }
  VDocumentPlacement& GetDocumentPlacement() override { return m_documentPlacement; }
  VDocumentVersions& GetDocumentVersions() override { return m_documentVersions; }
  VDocumentCards& GetDocumentCards() override { return m_documentCards; }
  VDocumentCheckOut& GetDocumentCheckOut() override { return m_documentCheckOut; }
  VDocumentSignatures& GetDocumentSignatures() override { return m_documentSignatures; }
  VActivityProtocol& GetActivityProtocol() override { return m_activityProtocol; }
  VSearchQuery& GetSearchQuery() override { return m_searchQuery; }
  VTaskStore& GetTasks() override { return m_tasks; }
  VArchiveFigures& GetArchiveFigures() override { return m_archiveFigures; }
  VTextValues& GetTextValues() override { return m_textValues; }
  VAdminStatements& GetAdminStatements() override { return m_adminStatements; }
  VRegistrationNumbers& GetRegistrationNumbers() override { return m_registrationNumbers; }
  VReconciliations& GetReconciliations() override { return m_reconciliations; }
  VDocumentLinks& GetDocumentLinks() override { return m_documentLinks; }
  VDocumentParts& GetDocumentParts() override { return m_documentParts; }
  VObjectSecurity& GetObjectSecurity() override { return m_objectSecurity; }
  // For the recognition thread and the server's stop; no session uses it.
  IImageRecognition& GetImageRecognition() { return m_imageRecognition; }
  VReportQueries& GetReportQueries() override { return m_reportQueries; }

 private:
  VLockTables m_lockTables;
  VTextExtractor m_textExtractor;
  VExtractionHelpers m_extractionHelpers{std::string(), VPaths::ProgramDirectory()};
  VFullTextIndexClient m_fullTextIndex;
  VSecurityDB m_securityDB{m_database};  // holds the reference only until the database is built
  VUserThreadMap m_sessions;
  VDB m_database;
  VServerMemoryCache m_memoryCache;
  VMountTable m_mounts;
  VStoragePaths m_storagePaths{m_mounts};
  VFileAllocator m_fileAllocator{m_storagePaths, &m_database};
  VLostFileFinder m_lostFiles;
  VSecurityCache m_securityCache;
  VSecuredObjectsDB m_securedObjects{m_database, m_securityDB};
  VSecurityChecks m_securityChecks{m_securityDB, m_securityCache, m_lockTables, m_securedObjects};
  VFolderRecords m_folderRecords{m_database, m_memoryCache, m_securityChecks};
  VFolderDB m_folders{m_database, m_memoryCache, m_folderRecords, m_lockTables, m_securityCache, m_securityChecks};
  VMemoryDocumentCache<VServerMemoryCache> m_documentCache{m_memoryCache};
  VDocumentRecords m_documentRecords{m_database,   m_documentCache, m_securityChecks,
                                     m_lockTables, m_storagePaths,  m_fullTextIndex};
  VDocumentFiles m_documentFiles{m_database,     m_documentCache,     m_lockTables,
                                 m_storagePaths, m_extractionHelpers, m_lostFiles};
  VDocumentPlacement m_documentPlacement{m_database,   m_documentCache, m_documentRecords,
                                         m_lockTables, m_securityCache, m_fullTextIndex,
                                         kDocumentDependents};
  VDocumentVersions m_documentVersions{m_database, m_documentCache, m_storagePaths};
  VDocumentCards m_documentCards{m_database, m_folderRecords, m_documentCache, m_documentPlacement};
  VDocumentCheckOut m_documentCheckOut{m_database, m_documentRecords, m_documentCache, m_lockTables};
  VDocumentSignatures m_documentSignatures{m_database};
  VActivityProtocol m_activityProtocol{m_database};
  VNoticeLibrary m_notices;
  VUserFoldersDB m_userFolders{m_folders, m_securedObjects, m_securityChecks};
  VUsersDB m_users{m_database, m_memoryCache.m_userInfoCache, m_lockTables};
  VMessageManager m_messages{m_database, m_users, m_notices};
  VLoginThrottle m_loginThrottle;
  VRegKey m_securityKey;
  VEvent m_indexatorWake;
  VEvent m_recognizerWake;
  VIndexingQueue m_indexingQueue{m_documentVersions, m_indexatorWake};
  VSearchSetCache m_searchSets;
  VSearchQuery m_searchQuery{m_database};
  VObjectSecurity m_objectSecurity{m_database, m_securityDB, m_securityChecks, m_securityCache, m_memoryCache, m_folders, m_documentPlacement};
  VDocumentParts m_documentParts{m_database, m_documentCache, m_documentPlacement};
  VDocumentLinks m_documentLinks{m_database, m_documentCache};
  VReconciliations m_reconciliations{m_database, m_documentCache, m_lockTables, m_documentPlacement};
  VRegistrationNumbers m_registrationNumbers{m_documentCards};
  VAdminStatements m_adminStatements{m_database};
  VTextValues m_textValues{m_database};
  VArchiveFigures m_archiveFigures{m_database};
  VTaskStore m_tasks{m_database, m_documentCache, m_lockTables, m_documentPlacement};
  VHelperRecognition m_imageRecognition{m_extractionHelpers.Program(), VPaths::ProgramDirectory()};
  VReportQueries m_reportQueries{m_database};
  bool m_started = false;
};
