/*
 * Builds results from database exceptions and turns a failed result into one log record. Database
 * sorts an exception into a text refusal or a database failure that remembers where it was caught.
 * ReportTo writes a result once and skips success and results marked as reported.
 */
#include "store/VStoreResult.h"

#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "db/MyDBException.h"
#include "base/ErrorText.h"

VStoreResult VStoreResult::Database(const MyDBException& error, std::source_location where) {
  // A text refusal has an empty text, so the reply shows the code's own text, and it carries no
  // source or line.
  if (error.IsUnstorableText()) return VStoreResult(ERR_INVALID_TEXT, std::string(), error.GetStatement());
  VStoreResult result(ERR_DATABASE, error.GetMessage(), error.GetStatement());
  // The location comes from the default argument, so it is the caller's place.
  result.m_source = VLogSourceName(where.file_name());
  result.m_line = static_cast<int32_t>(where.line());
  return result;
}

std::optional<VStoreResult> VStoreResult::FromException(const std::exception& error, std::source_location where) {
  // dynamic_cast tells a database exception from any other; every other exception gives nullopt.
  const auto* database = dynamic_cast<const MyDBException*>(&error);
  if (database == nullptr) return std::nullopt;
  return Database(*database, where);
}

void VStoreResult::ReportTo(VEventHandler& reporter, const char* source, int line) const {
  if (IsOk() || m_reported) return;
  if (IsDatabaseFailure()) {
    reporter.HandleEvent(VLogRecord(LOG_EXCEPTION, m_text.c_str(), ERR_DATABASE, m_detail.c_str(), source, line));
    return;
  }
  // An empty text falls back to the catalogue's text for the code.
  const std::string text = m_text.empty() ? GetErrorText(m_code) : m_text;
  reporter.HandleEvent(VLogRecord(LOG_ERROR, text.c_str(), static_cast<uint32_t>(m_code), m_detail.c_str(), source, line));
}

void VStoreResult::ReportDatabase(VEventHandler& reporter, const MyDBException& error, const char* source,
                                  int line) {
  // The record names the `source` and `line` passed in, not the place Database records here.
  Database(error).ReportTo(reporter, source, line);
}

VStoreResult VStoreResult::TooLong(size_t limit, std::string detail) {
  return VStoreResult(ERR_NAME_TOO_LONG,
                      "Значение длиннее " + std::to_string(limit) + " символов: ", std::move(detail));
}
