/*
 * Keeps a connection's reusable statement handles in two lists: prepared handles matched by their
 * exact driver text, and idle unprepared ones. Take calls remove the handle they return, so a
 * handle is never lent twice, and Put returns it; the size limits free the surplus, and Clear
 * frees all.
 */
#include "db/VDBStatementCache.h"

#include <sqlext.h>

SQLHSTMT VDBStatementCache::TakePrepared(const std::string& text) {
  for (auto it = m_prepared.begin(); it != m_prepared.end(); ++it) {
    // The size check runs first so that most texts that differ are skipped before any full
    // comparison.
    if (it->text.size() != text.size() || it->text != text) continue;
    const SQLHSTMT handle = it->handle;
    m_prepared.erase(it);
    ++m_nHits;
    return handle;
  }
  return SQL_NULL_HSTMT;
}

SQLHSTMT VDBStatementCache::TakeIdle() {
  if (m_idle.empty()) return SQL_NULL_HSTMT;
  const SQLHSTMT handle = m_idle.front();
  m_idle.pop_front();
  ++m_nHits;
  return handle;
}

void VDBStatementCache::Put(const std::string& text, SQLHSTMT handle) {
  if (handle == SQL_NULL_HSTMT) return;
  // An empty text marks an idle handle; one beyond kMaxIdle is freed at once, not kept.
  if (text.empty()) {
    if (m_idle.size() >= kMaxIdle) {
      SQLFreeHandle(SQL_HANDLE_STMT, handle);
      return;
    }
    m_idle.push_front(handle);
    return;
  }
  // The back entry is the one put longest ago, so it is freed to make room.
  if (m_prepared.size() >= kMaxPrepared) {
    SQLFreeHandle(SQL_HANDLE_STMT, m_prepared.back().handle);
    m_prepared.pop_back();
  }
  m_prepared.push_front(Entry{text, handle});
}

void VDBStatementCache::Clear() {
  for (const Entry& e : m_prepared) SQLFreeHandle(SQL_HANDLE_STMT, e.handle);
  m_prepared.clear();
  for (SQLHSTMT handle : m_idle) SQLFreeHandle(SQL_HANDLE_STMT, handle);
  m_idle.clear();
}
