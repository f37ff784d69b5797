/*
 * Opens the system log under the source name for the object's lifetime and reports each event as a
 * fixed text chosen by its id, with %1, %2... replaced by the given strings.
 */
#include "base/VLogEventSource.h"

#include "platform/VServiceManager.h"

VLogEventSource::VLogEventSource(const std::string& sourceName) : m_sourceName(sourceName) {
  VServiceManager::OpenSystemLog(sourceName);
}

VLogEventSource::~VLogEventSource() {
  VServiceManager::CloseSystemLog();
}

// Accepts any name, does nothing and always reports true.
bool VLogEventSource::InstallEventSource(const std::string&) {
  return true;
}

std::string VLogEventSource::FormatMessage(uint32_t eventId, const std::vector<std::string>& strings) {
  std::string text;
  switch (eventId) {
    case 100:
      text = "Service named [%1] successfully installed.";
      break;
    case 101:
      text = "Cant create LOG files in path %1.";
      break;
    default:
      text = "Event " + std::to_string(eventId);
      break;
  }
  // Marks are replaced from the highest index down, so %1 never matches the start of %10. Each
  // search resumes after the inserted text, so a replacement that contains the mark is not
  // expanded again.
  for (size_t i = strings.size(); i > 0; --i) {
    std::string mark = std::to_string(i);
    mark.insert(mark.begin(), '%');
    for (size_t pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + strings[i - 1].size()))
      text.replace(pos, mark.size(), strings[i - 1]);
  }
  return text;
}

void VLogEventSource::ReportEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) {
  // Only EVENTLOG_ERROR sets SystemLog's flag; every other type passes false.
  VServiceManager::SystemLog(type == EVENTLOG_ERROR, FormatMessage(eventId, strings));
}
