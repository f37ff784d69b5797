/*
 * Builds one entry from the local time and the message, turns each LF into CR LF and hands the
 * bytes to the log file in a single Append call.
 */
#include "text/VPluginLog.h"

#include <cstdio>

#include "platform/VClock.h"

namespace {

std::string TimeStamp() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const VLocalTime t = VClock::LocalNow();
  char buffer[64];
  // (month + 11) % 12 maps months 1 to 12 onto indexes 0 to 11, and % 7 keeps the weekday index
  // inside the array.
  std::snprintf(buffer, sizeof buffer, "%s %s %2u %02u:%02u:%02u %u", kDays[t.dayOfWeek % 7],
                kMonths[(t.month + 11) % 12], t.day, t.hour, t.minute, t.second, t.year);
  return buffer;
}

}  // namespace

bool VPluginLog::Write(const std::string& message) const {
  std::string entry = "Запись от " + TimeStamp() + "\n : " + message + "\n";
  std::string bytes;
  bytes.reserve(entry.size() + 8);
  for (char c : entry) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return m_file.Append(bytes.data(), bytes.size());
}
