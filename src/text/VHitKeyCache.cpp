/*
 * Maps entry ids to keys in a table where each id has one slot, guarded by a shared mutex. Take
 * reads the epoch, Begin binds the cache to a database UUID, and Find and Store act only for a
 * ticket whose epoch still matches. Clear moves the epoch and drops the table, so a walk calls
 * Take, then Begin, then Find and Store.
 */
#include "text/VHitKeyCache.h"

#include <cstring>
#include <mutex>

VHitKeyCache::Ticket VHitKeyCache::Take() {
  std::shared_lock lock(m_mutex);
  return Ticket{m_epoch};
}

VHitKeyCache::Ticket VHitKeyCache::Begin(const std::string& uuid, Ticket taken) {
  {
    std::shared_lock lock(m_mutex);
    // Shared lock first; the exclusive branch tests m_uuid again, since another thread may change
    // it between the two locks.
    if (m_uuid == uuid) return taken;
  }
  std::unique_lock lock(m_mutex);
  // An empty cache takes the database as it is; keys of another go first.
  if (m_uuid.empty()) {
    m_uuid = uuid;
  } else if (m_uuid != uuid) {
    // Clearing moves the epoch, so the returned ticket no longer matches: it finds and stores
    // nothing.
    ClearLocked();
    m_uuid = uuid;
  }
  return taken;
}

void VHitKeyCache::Clear() {
  std::unique_lock lock(m_mutex);
  ClearLocked();
}

void VHitKeyCache::ClearLocked() {
  ++m_epoch;
  m_uuid.clear();
  // Swapping with an empty vector frees the table's memory; the next Store makes it again.
  std::vector<Slot>().swap(m_slots);
}

size_t VHitKeyCache::Find(const Ticket& ticket, const std::vector<uint32_t>& ids, std::vector<FullTextHit>& hits,
                          std::vector<bool>& found) {
  hits.resize(ids.size());
  found.assign(ids.size(), false);
  size_t count = 0;
  std::shared_lock lock(m_mutex);
  if (ticket.epoch != m_epoch || m_slots.empty()) return 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const Slot& slot = m_slots[ids[i] % kSlots];
    // A slot holds one id: 5 and 5 + kSlots share a slot, so the one not stored there is a miss.
    if (ids[i] == 0 || slot.id != ids[i]) continue;
    std::memcpy(hits[i].Key, slot.key, sizeof slot.key);
    hits[i].Position = FullTextHit::kNoPosition;
    found[i] = true;
    ++count;
  }
  return count;
}

void VHitKeyCache::Store(const Ticket& ticket, const std::vector<std::pair<uint32_t, FullTextHit>>& read) {
  if (read.empty()) return;
  std::unique_lock lock(m_mutex);
  // Keys read under an older epoch may belong to an emptied database, so they are dropped.
  if (ticket.epoch != m_epoch) return;
  if (m_slots.empty()) m_slots.resize(kSlots);
  for (const auto& [id, hit] : read) {
    if (id == 0) continue;
    Slot& slot = m_slots[id % kSlots];
    slot.id = id;
    std::memcpy(slot.key, hit.Key, sizeof slot.key);
  }
}
