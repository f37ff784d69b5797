#pragma once
// VCommandTable: the session's dispatch table, one entry (VCommandEntry) for
// each command code a client may send: its handler and who may run it. The
// server hands its look-up to the sessions (VSessionHost::FindCommand), whose
// dispatch enforces the entry's access rule.
//
// The table is constant data: any thread may read it.
#include <cstddef>
#include <cstdint>

#include "session/VCommandEntry.h"

class VCommandTable {
 public:
  // The entry of a code, or null for a code the server does not know.
  static const VCommandEntry* Find(int32_t code);
  static size_t GetCount();
  static const VCommandEntry& GetAt(size_t index);
};
