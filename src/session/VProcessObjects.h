#pragma once
// VProcessObjects: the objects the server keeps once per process, in the
// order they come up and go down. The server object holds the one instance
// and hands it to its sessions and workers (VSessionHost::GetObjects); a
// command handler reaches them through its context, never through a global.
//
// The order (each object's behaviour belongs to its owner): the six key-lock
// tables; the text-extraction service, the full-text index client and the
// user and folder stores (not built yet); the security store; the
// online-session registry; the database object; the cache manager and the
// file allocator (not built yet); the security cache and the right checks
// (over the security store, the security cache, the lock tables and the
// folder and document rows); the message manager (not built yet); the
// security settings key; the wake events of the indexing and recognition
// workers; the indexing queue (on the database and the indexing wake event); the
// search-set cache; the mount table, the storage path layer, the file
// allocator and the lost-file search. Construction builds them in this order and destruction
// takes them down in the reverse; nothing is replaced while the server runs.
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
#include "session/VUserThreadMap.h"
#include "platform/VMountTable.h"
#include "store/VFileAllocator.h"
#include "store/VLostFileFinder.h"
#include "store/VSecuredObjectsDB.h"
#include "store/VSecurityChecks.h"
#include "store/VSecurityDB.h"
#include "store/VStoragePaths.h"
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

 private:
  VLockTables m_lockTables;
  VTextExtractor m_textExtractor;
  VFullTextIndexClient m_fullTextIndex;
  VSecurityDB m_securityDB{m_database};  // holds the reference only until the database is built
  VUserThreadMap m_sessions;
  VDB m_database;
  VSecurityCache m_securityCache;
  VSecuredObjectsDB m_securedObjects{m_database, m_securityDB};
  VSecurityChecks m_securityChecks{m_securityDB, m_securityCache, m_lockTables, m_securedObjects};
  VRegKey m_securityKey;
  VEvent m_indexatorWake;
  VEvent m_recognizerWake;
  VIndexingQueue m_indexingQueue{m_database, m_indexatorWake};
  VSearchSetCache m_searchSets;
  VMountTable m_mounts;
  VStoragePaths m_storagePaths{m_mounts};
  VFileAllocator m_fileAllocator{m_storagePaths};
  VLostFileFinder m_lostFiles;
  bool m_started = false;
};
