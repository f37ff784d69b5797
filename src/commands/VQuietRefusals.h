#pragma once
// VQuietRefusals: the caller of the loads and right checks of a handler that
// walks many objects (a list, a report, a search) where a refusal only
// leaves an object out: refusals (no right, the object gone) are neither
// logged nor kept as the code, while a database failure's records go on to
// the session's log and its number (1) becomes Code(). The handler then
// answers that failure (Failed(), already logged) instead of a shorter list
// that reads as complete.
//
// One per command, on the session's thread; `log` must outlive it.
#include <cstdint>

#include "base/ErrorCodes.h"
#include "base/VLogRecord.h"
#include "store/VFolderCaller.h"

class VQuietRefusals : public VFolderCaller {
 public:
  VQuietRefusals(std::int32_t user, VEventHandler& log) : VFolderCaller(user, &log) {}

  void HandleEvent(const VLogRecord& record) override {
    if (record.GetNumber() == ERR_DATABASE) VFolderCaller::HandleEvent(record);
  }
  // Whether the database failed under a load or check since the start.
  bool DatabaseFailed() const { return Code() == ERR_DATABASE; }
};
