#pragma once
// VDBWriteGate: the turn of this process's writers of an SQLite database
// file. SQLite lets one writer in at a time and makes the others poll: the
// ODBC driver's busy wait sleeps about 10 ms between tries, so sessions
// whose writes meet there spent most of their time asleep while the file
// sat idle. They queue here instead, on a lock that hands the turn to the
// next writer at once.
//
// A file-mode transaction holds the turn for its whole life; an autocommit
// statement that writes (INSERT, UPDATE, DELETE, schema changes), for its
// execution. A thread that holds the turn takes it again freely. A writer
// that has waited kPatienceMs goes on without it and meets SQLite's own
// wait as before, so locks taken in another order can delay a writer but
// never deadlock it. Data-source connections never use the gate.
//
// Thread rules: any thread; one process-wide lock.
#include <cstddef>

class VDBWriteGate {
 public:
  static constexpr int kPatienceMs = 10000;

  // Waits for the turn (at most kPatienceMs); true when it was taken, and
  // then Leave gives it back.
  static bool Enter();
  // The same, ahead of every Enter that has not taken the turn yet (the
  // journal's truncation, which must not wait behind a stream of writers).
  static bool EnterFirst();
  static void Leave();
  // Whether the statement text changes the database (its first word).
  static bool IsWrite(const char* sql, size_t length);

  // The turn for one scope, when `wanted`.
  class Turn {
   public:
    explicit Turn(bool wanted, bool first = false) : m_held(wanted && (first ? EnterFirst() : Enter())) {}
    ~Turn() {
      if (m_held) Leave();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    bool m_held;
  };
};
