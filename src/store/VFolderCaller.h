#pragma once
// VFolderCaller: who calls a folder operation and where its reports go. The
// operations of the folder store report every refusal and failure as a
// record whose number is the error code (a database failure: type 5, number
// 1); the caller forwards each record to the session's event handler (or to
// the plain log when none is given) and keeps the last number, which the
// command handler then sends in its error reply. A database failure (1)
// stays the number until ClearCode: what an operation reports after the
// database failed under it ("not found", "access denied") is its
// consequence, not its cause.
//
// One per command, on the session's thread; the target must outlive it.
#include <cstdint>

#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "store/VStoreResult.h"

class VFolderCaller : public VEventHandler {
 public:
  // `user`: the session's user (0: no session user, no rights are checked
  // for it); `target`: the session's reporter, or null for the plain log.
  explicit VFolderCaller(std::int32_t user = 0, VEventHandler* target = nullptr) : m_user(user), m_target(target) {}

  std::int32_t User() const { return m_user; }
  // The number of the last record with a number (0: none yet).
  std::int32_t Code() const { return m_code; }
  void ClearCode() { m_code = 0; }
  // What failed, as a result: the last number reported, or 600 (access
  // denied) when the refusal reported none.
  VStoreResult Failed() const { return VStoreResult::Reported(m_code != 0 ? m_code : ERR_ACCESS_DENIED); }

  void HandleEvent(const VLogRecord& record) override {
    if (record.GetNumber() != 0 && m_code != ERR_DATABASE) m_code = static_cast<std::int32_t>(record.GetNumber());
    if (m_target != nullptr) {
      m_target->HandleEvent(record);
    } else {
      VEventHandler::HandleEvent(record);
    }
  }
  void Report(std::int32_t type, const char* text, std::int32_t number, const char* detail = nullptr) {
    HandleEvent(VLogRecord(type, text, static_cast<std::uint32_t>(number), detail));
  }

 private:
  std::int32_t m_user;
  VEventHandler* m_target;
  std::int32_t m_code = 0;
};
