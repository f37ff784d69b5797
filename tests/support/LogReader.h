#pragma once
// Reads a server log file (main.slg: 812-byte records) for tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/TempDir.h"

struct LoggedRecord {
  int32_t type = 0;
  std::string text;
  uint32_t number = 0;
  std::string detail;
  std::string sourceFile;
  int32_t line = 0;
};

// The records of the file; a trailing partial record (which must never
// exist) makes the result one element longer with type -1.
inline std::vector<LoggedRecord> ReadLogRecords(const std::string& path) {
  std::string data = TempDir::ReadFile(path);
  std::vector<LoggedRecord> records;
  for (size_t off = 0; off < data.size(); off += 812) {
    LoggedRecord r;
    if (data.size() - off < 812) {
      r.type = -1;
      records.push_back(r);
      break;
    }
    const char* p = data.data() + off;
    std::memcpy(&r.type, p, 4);
    r.text = std::string(p + 4, strnlen(p + 4, 260));
    std::memcpy(&r.number, p + 280, 4);
    r.detail = std::string(p + 284, strnlen(p + 284, 260));
    r.sourceFile = std::string(p + 544, strnlen(p + 544, 260));
    std::memcpy(&r.line, p + 804, 4);
    records.push_back(r);
  }
  return records;
}
