#pragma once
// Appends records to a log file; the first base of every reporting class.
// Stateless: any thread may call it.
#include <string>

class VLogRecord;

class VLogWriter {
 public:
  virtual ~VLogWriter() = default;
  // Appends the record whole to the file at `path`; false when it could not.
  virtual bool WriteRecord(const std::string& path, const VLogRecord& record);
};
