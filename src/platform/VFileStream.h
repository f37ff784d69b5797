#pragma once
// VFileStream: one file read or written in pieces, for transfers that must
// not hold a whole file in memory: created new for writing (never over an
// existing file), opened for reading with others free to read it too, or an
// existing file opened to be written over from its start (never through a
// symbolic link).
// Writes go out whole or fail with the system's error number; Sync flushes
// the file's bytes to the disk.
//
// Tests make writes fail as a full or broken disk would through the write
// fault (SetWriteFault): a process-wide hook asked before every write, which
// answers 0 to let it pass or an errno (ENOSPC, EIO) to fail it. A
// VFileStream copies the hook when it opens, so installing one affects
// streams opened afterwards.
//
// Thread rules: one thread per object; SetWriteFault may be called from any
// thread (it holds a lock of its own).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class VFileStream {
 public:
  // 0 lets a write of `length` bytes at `offset` of `path` pass; an errno fails it.
  using WriteFault = std::function<int(const std::string& path, uint64_t offset, size_t length)>;

  static constexpr uint64_t kWritebackStep = 1u << 20;

  VFileStream() = default;
  ~VFileStream();
  VFileStream(const VFileStream&) = delete;
  VFileStream& operator=(const VFileStream&) = delete;

  // Creates `path` for writing; false (errno set) when it exists or cannot be made.
  bool CreateNew(const std::string& path);
  // Opens `path` for reading; false (errno set) when it cannot.
  bool OpenRead(const std::string& path);
  // Opens the existing regular file `path` for writing from its start,
  // neither creating nor truncating it; false (errno set) when it cannot,
  // or when `path` is a symbolic link (ELOOP).
  bool OpenOverwrite(const std::string& path);
  bool IsOpen() const { return m_fd >= 0; }

  // Writes all `length` bytes; false, with Error(), on the first failure.
  bool Write(const void* data, size_t length);
  // Reads up to `length` bytes; the count read (0 at the end), or -1 on failure.
  long Read(void* data, size_t length);
  // Starts writing the bytes written so far to the disk, without waiting,
  // once at least kWritebackStep of them wait: the disk works while more
  // arrive, and Sync later waits only for the rest. Nothing where the
  // system cannot; Sync still reports every failure.
  void StartWriteback();
  // The file's bytes on the disk; false on failure.
  bool Sync();
  // The open file's length; false when it cannot be told.
  bool Length(uint64_t& length) const;
  // Closes; false when the close reported a failure (a delayed write error).
  bool Close();

  // The errno of the last failure.
  int Error() const { return m_error; }
  const std::string& Path() const { return m_path; }

  // Takes away (or gives back) the write permission of a stored file: a
  // stored file changes only by deletion; false on failure.
  static bool SetReadOnly(const std::string& path, bool readOnly);
  // Installs (or, with an empty hook, removes) the write fault.
  static void SetWriteFault(WriteFault fault);

 private:
  int m_fd = -1;
  int m_error = 0;
  uint64_t m_offset = 0;
  uint64_t m_writebackOffset = 0;  // what StartWriteback has handed to the disk
  std::string m_path;
  WriteFault m_fault;
};
