#pragma once
// Appends whole records to a log file. Appends from every thread of the
// process are serialised (and from other processes by an advisory lock), so
// concurrent reporters never lose or interleave a record; a write that fails
// half-way is cut back so later records keep their positions.
//
// A file of fixed-size records (AppendRecord, RepairTail) keeps every record
// at a multiple of the record size: a tail shorter than a record (a write cut
// short by a crash, or bytes appended by hand) is cut back before anything is
// added.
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
  // Appends one record of `recordSize` bytes after cutting back a partial
  // tail record.
  bool AppendRecord(const void* record, size_t recordSize);
  // Cuts back a partial tail record of an existing file; true when the file
  // is whole (or not there).
  bool RepairTail(size_t recordSize);

 private:
  // The one road of the three: `recordSize` 0 keeps the tail as it is;
  // `create` makes a missing file.
  bool Write(const void* data, size_t size, size_t recordSize, bool create);

  std::mutex m_mutex;
  std::string m_path;  // guarded by m_mutex
};
