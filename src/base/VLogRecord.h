#pragma once
// One logged event: the 812-byte record that main.slg holds, laid out exactly
// as it is written (little-endian, unused bytes 0):
//   0 type (int32) | 4 text[260] | 264 local time (8 x uint16) | 280 number
//   (uint32) | 284 detail[260] | 544 source file[260] | 804 line (int32) |
//   808 the system's last error (uint32).
// Records are values: built on the stack, handed to VEventHandler::HandleEvent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/VClock.h"

// Record types, as the handler treats them.
enum VLogType : int32_t {
  LOG_INFORMATION = 1,  // logged
  LOG_QUIET = 2,        // not logged, not shown: only sets the thread status
  LOG_ERROR = 3,        // logged
  LOG_CRITICAL = 4,     // logged and shown, with source file and line
  LOG_EXCEPTION = 5,    // logged and shown, with source file and line
};

// The name a record gives the code that reports it: its path below the
// project's src folder ("db/VDB.cpp"), never the folder it was built in,
// which means nothing to whoever reads the log.
constexpr const char* VLogSourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (p[0] == '/' && p[1] == 's' && p[2] == 'r' && p[3] == 'c' && p[4] == '/') name = p + 5;
  }
  if (name != path) return name;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

// The source position that records of types 4 and 5 carry.
#define VLOG_HERE VLogSourceName(__FILE__), __LINE__

class VLogRecord {
 public:
  static constexpr size_t kTextSize = 260;
  static constexpr size_t kMaxText = 259;
  static constexpr size_t kMaxSourceFile = 254;

  // text, detail and sourceFile may be null (the field stays empty); longer
  // texts keep their first 259 characters, a longer source path 254.
  VLogRecord(int32_t type, const char* text, uint32_t number = 0, const char* detail = nullptr,
             const char* sourceFile = nullptr, int32_t line = 0);

  int32_t GetType() const { return m_type; }
  const char* GetText() const { return m_text; }
  const VLocalTime& GetTime() const { return m_time; }
  uint32_t GetNumber() const { return m_number; }
  const char* GetDetail() const { return m_detail; }
  const char* GetSourceFile() const { return m_sourceFile; }
  int32_t GetLine() const { return m_line; }
  uint32_t GetLastError() const { return m_lastError; }

  // The record's 812 bytes as they go to the log file.
  const void* Bytes() const { return this; }
  static constexpr size_t Size() { return 812; }

 private:
  int32_t m_type;
  char m_text[kTextSize];
  VLocalTime m_time;
  uint32_t m_number;
  char m_detail[kTextSize];
  char m_sourceFile[kTextSize];
  int32_t m_line;
  uint32_t m_lastError;
};
