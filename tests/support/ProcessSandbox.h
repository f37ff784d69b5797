#pragma once
// For tests that run server code inside the test program: a temporary folder
// stands in for the server directory (main.slg is written there), the
// settings store uses the folder's registry.reg, and every console line is
// captured. Everything is put back when the object ends. One per test.
#include <mutex>
#include <string>
#include <vector>

#include "support/TempDir.h"

class ProcessSandbox {
 public:
  ProcessSandbox();
  ~ProcessSandbox();
  ProcessSandbox(const ProcessSandbox&) = delete;
  ProcessSandbox& operator=(const ProcessSandbox&) = delete;

  const TempDir& Dir() const { return m_dir; }
  std::string File(const std::string& name) const { return m_dir.File(name); }

  // Console lines shown so far (Windows-1251, without line ends).
  std::vector<std::string> Shown();
  size_t CountShown(const std::string& line);
  void ClearShown();

 private:
  TempDir m_dir;
  std::mutex m_mutex;
  std::vector<std::string> m_shown;  // guarded by m_mutex
};
