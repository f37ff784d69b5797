#pragma once
// VWriteBehind: writes a file from a thread of its own while its owner fills
// the next piece, so a transfer receives (and deciphers) one piece while the
// last one goes into the file. The owner takes a free buffer (Take), fills
// it, and hands it over (Queue); the pieces are written in the order queued,
// each followed by VFileStream::StartWriteback. Wait returns once every
// queued piece is written and tells whether all were: after the first
// failing write the later pieces are dropped unwritten (the stream keeps the
// error), while the owner goes on taking and queueing as before.
//
// Memory stays flat: at most `pieces` buffers of `pieceSize` bytes, made as
// they are first needed. The writer thread starts at the first Queue.
//
// Ownership and threads: `out` must stay open and live while this object
// lives, and only the writer thread touches it between a Queue and the Wait
// that follows (the owner reads its error after Wait). One owner thread calls
// everything. Destruction drops the pieces not yet written and waits for the
// one being written, so an owner leaving by an exception never leaves a write
// running; an owner that needs them all calls Wait first.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/VFileStream.h"

class VWriteBehind {
 public:
  VWriteBehind(VFileStream& out, size_t pieceSize, size_t pieces = 3);
  ~VWriteBehind();
  VWriteBehind(const VWriteBehind&) = delete;
  VWriteBehind& operator=(const VWriteBehind&) = delete;

  size_t PieceSize() const { return m_pieceSize; }
  // A buffer of PieceSize() bytes for the owner to fill; waits while all are queued.
  unsigned char* Take();
  // Writes the first `length` bytes (at most PieceSize()) of a buffer from Take.
  void Queue(unsigned char* buffer, size_t length);
  // Waits until every queued piece is written; false when a write failed.
  bool Wait();

 private:
  struct Piece {
    unsigned char* data;
    size_t length;
  };
  void Run();

  VFileStream& m_out;
  const size_t m_pieceSize;
  const size_t m_pieces;
  std::vector<std::unique_ptr<unsigned char[]>> m_buffers;  // the owner's: every buffer made
  std::thread m_writer;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<unsigned char*> m_free;  // under m_mutex
  std::deque<Piece> m_queue;           // under m_mutex
  bool m_writing = false;              // under m_mutex: the writer holds a piece
  bool m_failed = false;               // under m_mutex
  bool m_stop = false;                 // under m_mutex
};
