#include "db/VDBCheckpointer.h"

#include <chrono>
#include <system_error>

#include "db/MyDBException.h"
#include "db/VDBConnection.h"
#include "db/VDBWriteGate.h"
#include "platform/FileUtils.h"

bool VDBCheckpointer::Start(const std::string& path) {
  Stop();
  try {
    m_connection = std::make_unique<VDBConnection>(nullptr, nullptr, nullptr, path.c_str(), kDBKindFile);
  } catch (const MyDBException&) {
    return false;
  }
  m_walPath = path + "-wal";
  {
    std::scoped_lock lock(m_lock);
    m_stop = false;
    m_count = 0;
    m_truncations = 0;
  }
  m_restartedAtSize = 0;
  try {
    m_worker = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    m_connection.reset();
    return false;
  }
  return true;
}

void VDBCheckpointer::Stop() {
  if (!m_worker.joinable()) return;
  {
    std::scoped_lock lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  m_worker.join();
  m_connection.reset();
}

long VDBCheckpointer::GetCheckpointCount() const {
  std::scoped_lock lock(m_lock);
  return m_count;
}

void VDBCheckpointer::Run() {
  std::unique_lock lock(m_lock);
  while (!m_wake.wait_for(lock, std::chrono::milliseconds(kIntervalMs), [this] { return m_stop; })) {
    lock.unlock();
    // A copy that fails (the file busy with a schema change, a full disk)
    // is simply tried again at the next round; the journal keeps every
    // committed page until then.
    const bool copied = m_connection->RunPragma("PRAGMA wal_checkpoint(PASSIVE)");
    bool truncated = false;
    const uint64_t size = WalSize();
    if (size > m_walLimit.load()) {
      // What came since the last passive copy is copied once more (SQLite
      // flushes the file after each copy), so the restart leaves little to
      // copy and flush while the writers wait. They wait at their turn, not in
      // SQLite's polling, and newcomers wait behind it; readers still on
      // older pages are waited for by SQLite.
      //
      // The journal is started over, not cut to nothing: the next writer
      // writes over the file from its start and trims it to the limit, so
      // the writers never wait for the file to be given its blocks again
      // (cutting it to nothing each time cost a sixth of the write rate).
      // A file still past the limit at the size it was restarted at has had
      // no commit since: the writers paused, so it is cut to nothing now.
      //
      // The file is never opened here outside SQLite: closing any
      // descriptor of it drops every POSIX lock this process holds on it,
      // SQLite's included, and another program's SQLite (a backup) would
      // then take itself for the last user and delete the journal under the
      // running server.
      const bool idle = size == m_restartedAtSize;
      m_connection->RunPragma("PRAGMA wal_checkpoint(PASSIVE)");
      const VDBWriteGate::Turn turn(true, true);
      truncated = m_connection->RunPragma(idle ? "PRAGMA wal_checkpoint(TRUNCATE)" : "PRAGMA wal_checkpoint(RESTART)");
      m_restartedAtSize = truncated && !idle ? WalSize() : 0;
    }
    lock.lock();
    if (copied) ++m_count;
    if (truncated) ++m_truncations;
  }
}

long VDBCheckpointer::GetTruncationCount() const {
  std::scoped_lock lock(m_lock);
  return m_truncations;
}

uint64_t VDBCheckpointer::WalSize() const {
  uint64_t size = 0;
  return GetFileSize(m_walPath.c_str(), size) ? size : 0;
}
