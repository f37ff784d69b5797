/*
 * Writes records to main.slg through the inherited log writer and shows the severe ones through
 * the inherited Show.
 */
#include "base/VEventHandler.h"

#include <cstdio>

#include "platform/VConsole.h"
#include "platform/VPaths.h"
#include "base/VControllableThread.h"

std::string VEventHandler::LogPath() {
  return VPaths::ProgramDirectory() + "main.slg";
}

std::string VEventHandler::FormatShownLine(const VLogRecord& record) {
  // The buffer holds the record's text size plus 64 for the header, and snprintf cuts a longer
  // line rather than overflowing.
  char head[64 + VLogRecord::kTextSize];
  std::snprintf(head, sizeof head, "PEL #%lu in file %s, line %lu.  ", static_cast<unsigned long>(record.GetNumber()),
                record.GetSourceFile(), static_cast<unsigned long>(record.GetLine()));
  return std::string(head) + record.GetText() + " " + record.GetDetail();
}

void VEventHandler::HandleEvent(const VLogRecord& record) {
  // The number becomes the thread status before anything is written, so a LOG_QUIET record updates
  // it too.
  SetThreadStatus(static_cast<int32_t>(record.GetNumber()));
  if (record.GetType() != LOG_QUIET) WriteRecord(LogPath(), record);
  if (record.GetType() == LOG_CRITICAL || record.GetType() == LOG_EXCEPTION) {
    Show(FormatShownLine(record));
  }
}

void VEventHandler::Beep() {
  VConsole::Beep();
}
