#pragma once
// The server as a source of system-log notices (the system log stands in for
// the event log). Registered under the source name while the object lives;
// only the installation notice (event 100) is ever reported.
// Used from the main thread.
#include <cstdint>
#include <string>
#include <vector>

enum VEventLogType : uint16_t { EVENTLOG_ERROR = 1, EVENTLOG_WARNING = 2, EVENTLOG_INFORMATION = 4 };

class VLogEventSource {
 public:
  explicit VLogEventSource(const std::string& sourceName);
  virtual ~VLogEventSource();
  VLogEventSource(const VLogEventSource&) = delete;
  VLogEventSource& operator=(const VLogEventSource&) = delete;

  // Nothing to register with the system log: always true.
  virtual bool InstallEventSource(const std::string& messageFilePath);
  // One notice: the message of `eventId` with %1, %2... replaced by `strings`.
  virtual void ReportEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings);

  // The message table: 100 installed, 101 no log files.
  static std::string FormatMessage(uint32_t eventId, const std::vector<std::string>& strings);

 protected:
  std::string m_sourceName;
};
