#pragma once
// The one way of reporting: a class that reports derives from VEventHandler
// and hands its records to HandleEvent, which
//  1. stores the record's number as the status of the calling thread when
//     that is a worker thread (SetThreadStatus),
//  2. appends the record to main.slg in the server directory unless its type
//     is LOG_QUIET,
//  3. for LOG_CRITICAL and LOG_EXCEPTION shows
//     "PEL #<number> in file <source>, line <line>.  <text> <detail>".
// Any thread may report at any time; the handler keeps no state.
#include <string>

#include "base/VLogRecord.h"
#include "base/VLogWriter.h"
#include "base/VVisualizer.h"

class VEventHandler : public VLogWriter, public VVisualizer {
 public:
  ~VEventHandler() override = default;
  virtual void HandleEvent(const VLogRecord& record);
  // The default beep.
  virtual void Beep();

  // The log file: the server directory joined with "main.slg".
  static std::string LogPath();
  // The console line of a severe record.
  static std::string FormatShownLine(const VLogRecord& record);
};
