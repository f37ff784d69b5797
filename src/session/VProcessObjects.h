#pragma once
// VProcessObjects: the objects the server keeps once per process, in the
// order they come up and go down. The server object holds the one instance
// and hands it to its sessions and workers (VSessionHost::GetObjects); a
// command handler reaches them through its context, never through a global.
//
// The order (each object's behaviour belongs to its owner): the six key-lock
// tables; the text-extraction service and the full-text index client; the
// security store; the online-session registry; the database object; the
// cache manager (folder, user and document records, lists, working
// directories; sized at start-up by the server); the mount table, the
// storage path layer, the file allocator and the lost-file search; the
// security cache and the right checks (over the security store, the
// security cache, the lock tables and the folder and document rows); the
// folder records and the folder store (over the cache manager, the right
// checks and the security cache); the document records, files and placement
// (over the cache manager, the right checks, the path layer and the index);
// the task store (over the document cache and the lock tables);
// the notice library, the user store (over the cache manager's user cache,
// the security cache and the right checks for personal folders) and the
// message manager; the login throttle; the security settings key; the wake
// events of the indexing and recognition workers; the indexing queue (on the
// database and the indexing wake event); the search-set cache. Construction
// builds them in this order and destruction takes them down in the reverse;
// nothing is replaced while the server runs.
//
// Start (after construction) opens the security key, clears the wake events
// and makes the session registry the error texts' language source; Stop
// undoes that in the reverse order, and the destructor stops objects still
// started. Construction, Start, Stop and destruction run on the main thread
// while no worker uses the objects; the accessors may be used from any
// thread, each object keeping its own thread rules.
#include "background/VIndexingQueue.h"
#include "base/VEvent.h"
#include "base/VRegKey.h"
#include "cache/VLockTables.h"
#include "cache/VSearchSetCache.h"
#include "db/VDB.h"
#include "cache/VSecurityCache.h"
#include "session/VLoginThrottle.h"
#include "session/VUserThreadMap.h"
#include "platform/VMountTable.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentFiles.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentVersions.h"
#include "store/VFileAllocator.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VLostFileFinder.h"
#include "store/VMessageManager.h"
#include "store/VNoticeLibrary.h"
#include "store/VSecuredObjectsDB.h"
#include "store/VSecurityChecks.h"
#include "store/VSecurityDB.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoragePaths.h"
#include "store/VTaskStore.h"
#include "store/VUserFoldersDB.h"
#include "store/VUsersDB.h"
#include "text/VFullTextIndexClient.h"
#include "text/VTextExtractor.h"

class VProcessObjects {
 public:
  VProcessObjects();
  ~VProcessObjects();
  VProcessObjects(const VProcessObjects&) = delete;
  VProcessObjects& operator=(const VProcessObjects&) = delete;

  void Start();
  void Stop();

  VLockTables& GetLockTables() { return m_lockTables; }
  // Started by the indexing thread; searches fail while it is not.
  VTextExtractor& GetTextExtractor() { return m_textExtractor; }
  VFullTextIndexClient& GetFullTextIndex() { return m_fullTextIndex; }
  VUserThreadMap& GetSessions() { return m_sessions; }
  VDB& GetDatabase() { return m_database; }
  VSecurityDB& GetSecurityDB() { return m_securityDB; }
  VSecurityCache& GetSecurityCache() { return m_securityCache; }
  VSecurityChecks& GetSecurityChecks() { return m_securityChecks; }
  // The cache manager: records and lists of folders, users and documents.
  VServerMemoryCache& GetMemoryCache() { return m_memoryCache; }
  // The records of users and groups, kept between loads (the cache manager's).
  VUsersDB::UserCache& GetUserCache() { return m_memoryCache.m_userInfoCache; }
  VFolderRecords& GetFolderRecords() { return m_folderRecords; }
  VFolderDB& GetFolders() { return m_folders; }
  VUsersDB& GetUsers() { return m_users; }
  VNoticeLibrary& GetNotices() { return m_notices; }
  VMessageManager& GetMessages() { return m_messages; }
  VLoginThrottle& GetLoginThrottle() { return m_loginThrottle; }
  // The settings area "Security", open from Start to Stop.
  VRegKey& GetSecurityKey() { return m_securityKey; }
  // Wake the indexing and recognition workers (automatic reset, clear at start).
  VEvent& GetIndexatorWakeEvent() { return m_indexatorWake; }
  VEvent& GetRecognizerWakeEvent() { return m_recognizerWake; }
  // The versions waiting for full-text indexing; Queue wakes the indexer.
  VIndexingQueue& GetIndexingQueue() { return m_indexingQueue; }
  VSearchSetCache& GetSearchSets() { return m_searchSets; }
  // Document files: the path layer between stored and local paths (its
  // folders set at start-up), the storage volumes with the file allocator
  // (loaded at start-up), and the search for lost stored files.
  VStoragePaths& GetStoragePaths() { return m_storagePaths; }
  VFileAllocator& GetFileAllocator() { return m_fileAllocator; }
  VLostFileFinder& GetLostFiles() { return m_lostFiles; }
  // Document version records (with the rights check and working
  // directories), their stored files and text, their places in folders.
  VDocumentRecords& GetDocumentRecords() { return m_documentRecords; }
  VDocumentFiles& GetDocumentFiles() { return m_documentFiles; }
  VDocumentPlacement& GetDocumentPlacement() { return m_documentPlacement; }
  VDocumentVersions& GetDocumentVersions() { return m_documentVersions; }
  // Tasks and their versions (with the flag of the documents they name).
  VTaskStore& GetTasks() { return m_tasks; }

 private:
  VLockTables m_lockTables;
  VTextExtractor m_textExtractor;
  VFullTextIndexClient m_fullTextIndex;
  VSecurityDB m_securityDB{m_database};  // holds the reference only until the database is built
  VUserThreadMap m_sessions;
  VDB m_database;
  VServerMemoryCache m_memoryCache;
  VMountTable m_mounts;
  VStoragePaths m_storagePaths{m_mounts};
  VFileAllocator m_fileAllocator{m_storagePaths};
  VLostFileFinder m_lostFiles;
  VSecurityCache m_securityCache;
  VSecuredObjectsDB m_securedObjects{m_database, m_securityDB};
  VSecurityChecks m_securityChecks{m_securityDB, m_securityCache, m_lockTables, m_securedObjects};
  VFolderRecords m_folderRecords{m_database, m_memoryCache, m_securityChecks, m_lockTables};
  VFolderDB m_folders{m_database, m_memoryCache, m_folderRecords, m_lockTables, m_securityCache, m_securityChecks};
  VMemoryDocumentCache<VServerMemoryCache> m_documentCache{m_memoryCache};
  VDocumentRecords m_documentRecords{m_database,   m_documentCache, m_securityChecks,
                                     m_lockTables, m_storagePaths,  m_fullTextIndex};
  VDocumentFiles m_documentFiles{m_database,     m_documentCache, m_lockTables,
                                 m_storagePaths, m_textExtractor, m_lostFiles};
  VDocumentPlacement m_documentPlacement{m_database,   m_documentCache, m_documentRecords,
                                         m_lockTables, m_securityCache, m_fullTextIndex};
  VDocumentVersions m_documentVersions{m_database, m_documentCache, m_storagePaths};
  VTaskStore m_tasks{m_database, m_documentCache, m_lockTables};
  VNoticeLibrary m_notices;
  VUserFoldersDB m_userFolders{m_database, m_securedObjects, m_securityChecks};
  VUsersDB m_users{m_database, m_memoryCache.m_userInfoCache, m_lockTables};
  VMessageManager m_messages{m_database, m_users, m_notices};
  VLoginThrottle m_loginThrottle;
  VRegKey m_securityKey;
  VEvent m_indexatorWake;
  VEvent m_recognizerWake;
  VIndexingQueue m_indexingQueue{m_database, m_indexatorWake};
  VSearchSetCache m_searchSets;
  bool m_started = false;
};
