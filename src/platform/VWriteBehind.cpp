/*
 * Take, Queue, Wait and Run share the free list, the queue and the flags under m_mutex, and every
 * change is announced on the one m_changed, so each waiter rechecks only its own condition.
 */
#include "platform/VWriteBehind.h"

// A zero size or count becomes 1, so Take always has at least one buffer to hand out.
VWriteBehind::VWriteBehind(VFileStream& out, size_t pieceSize, size_t pieces)
    : m_out(out), m_pieceSize(pieceSize > 0 ? pieceSize : 1), m_pieces(pieces > 0 ? pieces : 1) {}

VWriteBehind::~VWriteBehind() {
  {
    std::scoped_lock lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_writer.joinable()) m_writer.join();
}

unsigned char* VWriteBehind::Take() {
  std::unique_lock lock(m_mutex);
  // A buffer is made only while none is free and fewer than m_pieces exist: with 3 pieces, the
  // first three Takes allocate and a fourth waits until Run hands one back.
  if (m_free.empty() && m_buffers.size() < m_pieces) {
    m_buffers.push_back(std::make_unique<unsigned char[]>(m_pieceSize));
    return m_buffers.back().get();
  }
  m_changed.wait(lock, [this] { return !m_free.empty(); });
  unsigned char* buffer = m_free.back();
  m_free.pop_back();
  return buffer;
}

void VWriteBehind::Queue(unsigned char* buffer, size_t length) {
  if (!m_writer.joinable()) m_writer = std::thread([this] { Run(); });
  {
    std::scoped_lock lock(m_mutex);
    // The length is cut to m_pieceSize, so the writer never reads past a buffer.
    m_queue.push_back({buffer, length < m_pieceSize ? length : m_pieceSize});
  }
  m_changed.notify_all();
}

bool VWriteBehind::Wait() {
  std::unique_lock lock(m_mutex);
  // m_writing covers the piece already taken off the queue: without it Wait could return while the
  // last write still runs.
  m_changed.wait(lock, [this] { return m_queue.empty() && !m_writing; });
  return !m_failed;
}

void VWriteBehind::Run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    // Stop is checked before the queue, so pieces still queued are dropped unwritten.
    if (m_stop) return;
    const Piece piece = m_queue.front();
    m_queue.pop_front();
    m_writing = true;
    const bool skip = m_failed;
    // The lock is released for the write so the owner can Take and Queue meanwhile.
    lock.unlock();
    bool ok = true;
    if (!skip) {
      ok = m_out.Write(piece.data, piece.length);
      if (ok) m_out.StartWriteback();
    }
    lock.lock();
    if (!ok) m_failed = true;
    m_writing = false;
    // The buffer goes back even when skipped or failed, so Take never waits for ever.
    m_free.push_back(piece.data);
    m_changed.notify_all();
  }
}
