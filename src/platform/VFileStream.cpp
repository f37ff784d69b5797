#include "platform/VFileStream.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_faultLock;
VFileStream::WriteFault& FaultHook() {
  static VFileStream::WriteFault hook;
  return hook;
}
}  // namespace

VFileStream::~VFileStream() {
  Close();
}

bool VFileStream::CreateNew(const std::string& path) {
  Close();
  m_path = path;
  m_offset = 0;
  m_writebackOffset = 0;
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  m_error = m_fd < 0 ? errno : 0;
  std::lock_guard<std::mutex> lock(g_faultLock);
  m_fault = FaultHook();
  return m_fd >= 0;
}

bool VFileStream::OpenRead(const std::string& path) {
  Close();
  m_path = path;
  m_offset = 0;
  m_writebackOffset = 0;
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  m_error = m_fd < 0 ? errno : 0;
  // Read from start to end: the system reads further ahead of a file that
  // is not in memory yet.
  if (m_fd >= 0) ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return m_fd >= 0;
}

bool VFileStream::OpenOverwrite(const std::string& path) {
  Close();
  m_path = path;
  m_offset = 0;
  m_writebackOffset = 0;
  // Without blocking: a FIFO of that name must not hold the caller.
  m_fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  m_error = m_fd < 0 ? errno : 0;
  struct stat st {};
  if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    Close();
    m_error = EINVAL;
    return false;
  }
  std::lock_guard<std::mutex> lock(g_faultLock);
  m_fault = FaultHook();
  return m_fd >= 0;
}

bool VFileStream::Write(const void* data, size_t length) {
  if (m_fd < 0) {
    m_error = EBADF;
    return false;
  }
  if (m_fault) {
    const int fault = m_fault(m_path, m_offset, length);
    if (fault != 0) {
      m_error = fault;
      return false;
    }
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(m_fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_error = errno;
      return false;
    }
    if (n == 0) {
      m_error = ENOSPC;
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
    m_offset += static_cast<uint64_t>(n);
  }
  return true;
}

long VFileStream::Read(void* data, size_t length) {
  if (m_fd < 0) {
    m_error = EBADF;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::read(m_fd, data, length);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) {
      m_error = errno;
      return -1;
    }
  }
}

void VFileStream::StartWriteback() {
  if (m_fd < 0 || m_offset - m_writebackOffset < kWritebackStep) return;
  ::sync_file_range(m_fd, static_cast<off_t>(m_writebackOffset), static_cast<off_t>(m_offset - m_writebackOffset),
                    SYNC_FILE_RANGE_WRITE);
  m_writebackOffset = m_offset;
}

bool VFileStream::Sync() {
  if (m_fd < 0 || ::fsync(m_fd) != 0) {
    m_error = m_fd < 0 ? EBADF : errno;
    return false;
  }
  return true;
}

bool VFileStream::Length(uint64_t& length) const {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return false;
  length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool VFileStream::Close() {
  if (m_fd < 0) return true;
  const int rc = ::close(m_fd);
  m_fd = -1;
  if (rc != 0 && errno != EINTR) {
    m_error = errno;
    return false;
  }
  return true;
}

bool VFileStream::SetReadOnly(const std::string& path, bool readOnly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const mode_t mode = readOnly ? st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) : st.st_mode | S_IWUSR;
  return ::chmod(path.c_str(), mode) == 0;
}

void VFileStream::SetWriteFault(WriteFault fault) {
  std::lock_guard<std::mutex> lock(g_faultLock);
  FaultHook() = std::move(fault);
}
