#pragma once
// Appends whole records to a log file. Appends from every thread of the
// process are serialised (and from other processes by an advisory lock), so
// concurrent reporters never lose or interleave a record; a write that fails
// half-way is cut back so later records keep their positions.
//
// A VLogFile is cheap and short-lived; any thread may use its own object.
#include <cstddef>
#include <mutex>
#include <string>

class VLogFile {
 public:
  explicit VLogFile(std::string path) : m_path(std::move(path)) {}
  void SetPath(const std::string& path);
  // Appends `size` bytes; false when the file cannot be opened or written
  // (the file is then left as it was).
  bool Append(const void* data, size_t size);

 private:
  std::mutex m_mutex;
  std::string m_path;  // guarded by m_mutex
};
