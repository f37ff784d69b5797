#pragma once
// VProcessObjects: the objects the server keeps once per process, in the
// order they come up and go down. The server object holds the one instance
// and hands it to its sessions and workers (VSessionHost::GetObjects); a
// command handler reaches them through its context, never through a global.
//
// The order (each object's behaviour belongs to its owner): the six key-lock
// tables; the text-extraction service, the full-text index client, and the
// user, folder and security stores (not built yet); the online-session
// registry; the database object; the cache manager, the file allocator, the
// security cache and the message manager (not built yet); the security
// settings key; the wake events of the indexing and recognition workers; the
// indexing queue (on the database and the indexing wake event); the
// search-set cache. Construction builds them in this order and destruction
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
#include "session/VUserThreadMap.h"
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
  // The settings area "Security", open from Start to Stop.
  VRegKey& GetSecurityKey() { return m_securityKey; }
  // Wake the indexing and recognition workers (automatic reset, clear at start).
  VEvent& GetIndexatorWakeEvent() { return m_indexatorWake; }
  VEvent& GetRecognizerWakeEvent() { return m_recognizerWake; }
  // The versions waiting for full-text indexing; Queue wakes the indexer.
  VIndexingQueue& GetIndexingQueue() { return m_indexingQueue; }
  VSearchSetCache& GetSearchSets() { return m_searchSets; }

 private:
  VLockTables m_lockTables;
  VTextExtractor m_textExtractor;
  VFullTextIndexClient m_fullTextIndex;
  VUserThreadMap m_sessions;
  VDB m_database;
  VRegKey m_securityKey;
  VEvent m_indexatorWake;
  VEvent m_recognizerWake;
  VIndexingQueue m_indexingQueue{m_database, m_indexatorWake};
  VSearchSetCache m_searchSets;
  bool m_started = false;
};
