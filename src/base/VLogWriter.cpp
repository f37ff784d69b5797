#include "base/VLogWriter.h"

#include "platform/VLogFile.h"
#include "base/VLogRecord.h"

bool VLogWriter::WriteRecord(const std::string& path, const VLogRecord& record) {
  VLogFile file(path);
  return file.Append(record.Bytes(), VLogRecord::Size());
}
