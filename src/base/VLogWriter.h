#pragma once
// Appends records to a log file; the first base of every reporting class.
// Stateless: any thread may call it.
#include <string>

class VLogRecord;

class VLogWriter {
 public:
  virtual ~VLogWriter() = default;
  // Appends the record whole to the file at `path` (a partial record at its
  // end is cut back first); false when it could not.
  virtual bool WriteRecord(const std::string& path, const VLogRecord& record);
  // Cuts back a partial record at the end of the log at `path`, so every
  // record keeps its place; the server does it at start.
  static bool RepairLog(const std::string& path);
};
