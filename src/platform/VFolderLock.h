#pragma once
// VFolderLock: an exclusive lock on one file of a folder, held from a
// successful TryLock until the object ends (or Unlock). Two servers started
// in one folder decide with it which one owns the folder, before either
// touches its settings, database or documents. The lock is the system's
// (flock on an open file): it goes with the process, so a killed server
// leaves no stale lock behind, and the file itself is never removed.
//
// Thread rules: one thread uses an object at a time.
#include <string>

class VFolderLock {
 public:
  VFolderLock() = default;
  ~VFolderLock() { Unlock(); }
  VFolderLock(const VFolderLock&) = delete;
  VFolderLock& operator=(const VFolderLock&) = delete;

  // Opens (creating when missing) `path` and takes its lock without waiting.
  // False when another holder has it (`error` then says so) or the file
  // cannot be opened or locked (`error` gives the path and the system's
  // reason); `heldByAnother` (when given) tells the two apart, since only
  // the first means another server runs.
  bool TryLock(const std::string& path, std::string& error, bool* heldByAnother = nullptr);
  void Unlock();

 private:
  int m_fd = -1;
};
