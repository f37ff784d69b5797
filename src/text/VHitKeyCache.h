// VHitKeyCache: the keys of the embedded index's entries by entry id, so a
// search walk that meets a hit whose key is known here need not read the
// entry. An entry's key never changes while its id stands: an entry indexed
// again under its key keeps its id, a new key takes a new id, and a removed
// entry's id is not given again. That holds within one database only, so
// the cache is tied to the database's UUID and to an epoch that Clear moves
// (the index is emptied): a walk takes a Ticket before its reader looks at
// the database, and what it finds or stores with a ticket of an older epoch
// is nothing.
//
// A fixed table of kSlots slots, made at the first store (about 3.7 MB):
// an id's slot is the id modulo kSlots, and a later id takes a slot over,
// so the table never grows.
//
// Thread rules: any thread, at once; m_mutex is shared by lookups and held
// alone by stores and clears.
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "text/FullTextHit.h"

class VHitKeyCache {
 public:
  static constexpr size_t kSlots = size_t{1} << 17;

  struct Ticket {
    uint64_t epoch = 0;
  };

  VHitKeyCache() = default;
  VHitKeyCache(const VHitKeyCache&) = delete;
  VHitKeyCache& operator=(const VHitKeyCache&) = delete;

  // Taken before the walk's reader opens or reopens the database.
  Ticket Take();
  // Once the reader is open on the database `uuid`: the walk's ticket. The
  // keys of another database go first; a ticket taken before a clear (or
  // before the keys of another database went) finds and keeps nothing.
  Ticket Begin(const std::string& uuid, Ticket taken);
  // Forgets every key (the database was emptied or replaced).
  void Clear();
  // The key of each of `ids` (entry ids, not 0) that is known, into the
  // hit of the same place; `found[i]` tells which. Returns how many.
  size_t Find(const Ticket& ticket, const std::vector<uint32_t>& ids, std::vector<FullTextHit>& hits,
              std::vector<bool>& found);
  // Keeps the keys of entries the walk has read (id, hit with its key).
  void Store(const Ticket& ticket, const std::vector<std::pair<uint32_t, FullTextHit>>& read);

 private:
  struct Slot {
    uint32_t id = 0;  // 0: empty (ids begin at 1)
    char key[FullTextHit::kKeySize] = {};
  };

  void ClearLocked();

  std::shared_mutex m_mutex;
  std::vector<Slot> m_slots;  // guarded by m_mutex; empty until the first store
  std::string m_uuid;         // guarded by m_mutex: the database of the keys
  uint64_t m_epoch = 1;       // guarded by m_mutex: moved by every clear
};
