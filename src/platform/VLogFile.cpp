#include "platform/VLogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
// One lock for every log file of the process: appends are rare, and a single
// lock keeps two objects on the same path from racing.
std::mutex g_appendMutex;
}  // namespace

void VLogFile::SetPath(const std::string& path) {
  std::scoped_lock lock(m_mutex);
  m_path = path;
}

bool VLogFile::Append(const void* data, size_t size) {
  return Write(data, size, 0, true);
}

bool VLogFile::AppendRecord(const void* record, size_t recordSize) {
  return Write(record, recordSize, recordSize, true);
}

bool VLogFile::RepairTail(size_t recordSize) {
  return Write(nullptr, 0, recordSize, false);
}

bool VLogFile::Write(const void* data, size_t size, size_t recordSize, bool create) {
  std::string path;
  {
    std::scoped_lock lock(m_mutex);
    path = m_path;
  }
  std::scoped_lock lock(g_appendMutex);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return !create && errno == ENOENT;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  off_t start = ok ? st.st_size : 0;
  if (ok && recordSize > 0 && start % static_cast<off_t>(recordSize) != 0) {
    // Records keep their positions: the partial one goes.
    start -= start % static_cast<off_t>(recordSize);
    ok = ::ftruncate(fd, start) == 0;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (ok && done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!ok && done > 0) {
    // Never leave a partial record that would shift every later one.
    (void)::ftruncate(fd, start);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}
