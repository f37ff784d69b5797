#pragma once
// The objects the server keeps once per process, and the order they come up
// and go down in. The process entry calls Start before it creates the server
// object and Stop after it deleted it; nothing here is created or replaced
// while the server runs.
//
// The order (each object's behaviour belongs to its owner): the lock tables
// and their sections; the text-extraction service; the full-text index
// client; the user, folder and security stores; the online-session registry;
// the database object (which starts its pool watcher); the cache manager; the
// file allocator; the security cache; the message manager; then, built here,
// the security settings key and the two wake events of the background
// workers. Objects with no work at construction are plain globals of their
// owners; the ones here touch the settings store, so they come up only when
// the process entry runs (never during the static set-up of a test program).
//
// Start and Stop run on the main thread while no worker exists.
#include "base/VEvent.h"
#include "base/VRegKey.h"

// The settings area "Security", open from Start to Stop.
extern VRegKey g_SecurityKey;
// Wake the indexing and recognition workers (automatic reset, clear at start).
extern VEvent IndexatorWakeEvent;
extern VEvent RecognizerWakeEvent;

class VProcessObjects {
 public:
  static void Start();
  static void Stop();
};
