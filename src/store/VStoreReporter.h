#pragma once
// VStoreReporter: how the stores report: through the event handler they were
// given, or a plain one (the log file and the calling thread's status) when
// none was given. Database failures become records of type 5 with number 1,
// the failed statement as detail and the store's source name and line.
//
// A member of each store; the handler must outlive it. Any thread.
#include <cstdint>

class MyDBException;
class VEventHandler;
class VLogRecord;
class VStoreResult;

class VStoreReporter {
 public:
  explicit VStoreReporter(const char* source) : m_source(source) {}

  void SetEventHandler(VEventHandler* handler) { m_handler = handler; }
  void Report(const VLogRecord& record);
  void Report(int32_t type, const char* text, int32_t number, const char* detail = nullptr);
  void ReportDatabaseFailure(const MyDBException& error, int line);
  // A failed result as one record (nothing on success).
  void Report(const VStoreResult& result, int line);

 private:
  const char* m_source;
  VEventHandler* m_handler = nullptr;
};
