/*
 * Each call opens its own log file object and passes the fixed 812-byte record size, so nothing is
 * kept between calls.
 */
#include "base/VLogWriter.h"

#include "platform/VLogFile.h"
#include "base/VLogRecord.h"

bool VLogWriter::WriteRecord(const std::string& path, const VLogRecord& record) {
  VLogFile file(path);
  return file.AppendRecord(record.Bytes(), VLogRecord::Size());
}

bool VLogWriter::RepairLog(const std::string& path) {
  return VLogFile(path).RepairTail(VLogRecord::Size());
}
