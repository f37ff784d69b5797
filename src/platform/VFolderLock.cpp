#include "platform/VFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool VFolderLock::TryLock(const std::string& path, std::string& error, bool* heldByAnother) {
  Unlock();
  if (heldByAnother != nullptr) *heldByAnother = false;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    close(fd);
    error = why == EWOULDBLOCK ? path + ": the lock is held by another process" : path + ": " + std::strerror(why);
    if (heldByAnother != nullptr) *heldByAnother = why == EWOULDBLOCK;
    return false;
  }
  m_fd = fd;
  return true;
}

void VFolderLock::Unlock() {
  if (m_fd < 0) return;
  close(m_fd);  // releases the lock
  m_fd = -1;
}
