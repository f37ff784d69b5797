/*
 * Sends store records to the handler set by SetEventHandler, or to a plain VEventHandler made for
 * each call when none is set. Database exceptions and failed results are stamped with the store's
 * source name and the caller's line.
 */
#include "store/VStoreReporter.h"

#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "db/MyDBException.h"
#include "store/VStoreResult.h"

void VStoreReporter::Report(const VLogRecord& record) {
  if (m_handler != nullptr) {
    m_handler->HandleEvent(record);
  } else {
    // A temporary handler exists only for this one record.
    VEventHandler().HandleEvent(record);
  }
}

void VStoreReporter::Report(int32_t type, const char* text, int32_t number, const char* detail) {
  Report(VLogRecord(type, text, static_cast<uint32_t>(number), detail));
}

void VStoreReporter::ReportDatabaseFailure(const MyDBException& error, int line) {
  Report(VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), ERR_DATABASE, error.GetStatement().c_str(), m_source, line));
}

void VStoreReporter::Report(const VStoreResult& result, int line) {
  // The result decides what to log; it writes nothing for success or for a result already
  // reported.
  if (m_handler != nullptr) {
    result.ReportTo(*m_handler, m_source, line);
  } else {
    VEventHandler plain;
    result.ReportTo(plain, m_source, line);
  }
}
