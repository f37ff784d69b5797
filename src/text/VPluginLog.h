// VPluginLog: the plug-in log, "IndexDll/IndexDll.log" in the program
// folder, where the text-extraction service records plug-in and
// configuration problems. Each entry is two lines: "Запись от " with the
// local time ("Www Mmm dd hh:mm:ss yyyy"), then " : " and the message; every
// LF is written as CR LF, as a text-mode file on the original platform has it.
// Any thread may write; entries are appended whole, one at a time.
#pragma once

#include <string>

#include "platform/VLogFile.h"

class VPluginLog {
 public:
  explicit VPluginLog(const std::string& path) : m_path(path), m_file(path) {}

  // Appends one entry; false when the log cannot be opened or written (the
  // entry is then lost, and nothing else happens).
  bool Write(const std::string& message) const;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  mutable VLogFile m_file;  // appends each entry whole
};
