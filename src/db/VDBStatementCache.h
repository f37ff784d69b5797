// The statement handles of one connection kept for reuse: handles prepared
// with a statement text (so running that text again skips the driver's
// prepare), and idle handles never prepared or last run directly (so a new
// statement skips the handle's allocation).
//
// A handle put here has its cursor closed and its columns and parameters
// unbound (VDBStatement does it); it still belongs to the connection and is
// freed by Clear, which the connection runs before it disconnects, so a
// connection opened again after a failure starts with no handle of the old
// one. A statement that failed never puts its handle back.
//
// Owned by its VDBConnection and used only by the thread the connection is
// lent to (the pool's lock orders the hand-overs); no lock of its own.
#pragma once

#include <sql.h>

#include <cstddef>
#include <list>
#include <string>

class VDBStatementCache {
 public:
  // Most prepared handles kept; the least recently used one is freed when
  // one more would be put. Idle unprepared handles: at most kMaxIdle.
  static constexpr size_t kMaxPrepared = 64;
  static constexpr size_t kMaxIdle = 8;

  VDBStatementCache() = default;
  ~VDBStatementCache() { Clear(); }
  VDBStatementCache(const VDBStatementCache&) = delete;
  VDBStatementCache& operator=(const VDBStatementCache&) = delete;

  // A handle prepared with exactly `text` (the driver's text), taken out of
  // the cache; SQL_NULL_HSTMT when there is none.
  SQLHSTMT TakePrepared(const std::string& text);
  // An idle handle, taken out; SQL_NULL_HSTMT when there is none.
  SQLHSTMT TakeIdle();
  // Keeps the handle as prepared with `text` (empty: an idle handle); a
  // handle pushed out by the limits is freed.
  void Put(const std::string& text, SQLHSTMT handle);
  // Frees every kept handle.
  void Clear();

  size_t PreparedCount() const { return m_prepared.size(); }
  size_t IdleCount() const { return m_idle.size(); }
  // Prepares saved and handles reused since the connection opened.
  long GetHits() const { return m_nHits; }

 private:
  struct Entry {
    std::string text;
    SQLHSTMT handle;
  };
  std::list<Entry> m_prepared;  // most recently put first
  std::list<SQLHSTMT> m_idle;
  long m_nHits = 0;
};
