#include "store/VActivityProtocol.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>

#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"

namespace {

constexpr char kSource[] = "Server\\dksrv\\DB\\Protocol";

// The row's statement; `time` null: now.
VSQLString RowStatement(const VProtocolRow& row, const VSystemTime* time = nullptr) {
  VSQLString sql("INSERT INTO UserActivityProtocol (hUser,VURL,MsgText,EventDate,OperationID) VALUES(");
  sql.AppendLong(row.user);
  sql.AppendText(",");
  sql.AppendValue(row.objectKey);
  sql.AppendText(",");
  sql.AppendValue(row.text);
  sql.AppendText(",'");
  AppendSqlDateTime(sql, time);
  sql.AppendText("',");
  sql.AppendLong(row.operation);
  sql.AppendText(")");
  return sql;
}

void Write(VDBConnection* connection, const VSQLString& sql, VEventHandler& reporter) {
  try {
    VDBStatement statement(connection);
    statement.ExecDirect(sql);
  } catch (const MyDBException& error) {
    reporter.HandleEvent(
        VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), ERR_DATABASE, error.GetStatement().c_str(), kSource, __LINE__));
  }
}

// The limit date `days` days back: the start of that day on the database
// file, the exact time on a data source. False when no date can be
// computed for it.
bool AppendLimitDate(VSQLString& sql, VDB& db, long days) {
  VSystemTime limit{};
  if (!GetDateDaysAgo(limit, days) || limit.year < 1 || limit.year > 9999) return false;
  if (!db.IsDataSourceMode()) limit.hour = limit.minute = limit.second = limit.milliseconds = 0;
  sql += "'";
  AppendSqlDateTime(sql, &limit);
  sql += "'";
  return true;
}

// The LIKE pattern of the rows whose key holds `key` as whole parts: the
// key's own wildcards escaped, letters in the case keys are written in.
std::string WholeKeyPattern(const std::string& key) {
  std::string pattern = "%-";
  for (const char c : key) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  pattern += "-%";
  return pattern;
}

void AppendOperations(VSQLString& sql, int32_t filter) {
  if (filter != VProtocolQuery::kChangesOfFolders && filter != VProtocolQuery::kChangesAndReadings) return;
  const char* separator = " AND (";
  for (const int32_t code : VActivityProtocol::kFolderChanges) {
    sql += separator;
    sql += "OperationID=";
    sql.AppendLong(code);
    separator = " OR ";
  }
  if (filter == VProtocolQuery::kChangesAndReadings) {
    for (const int32_t code : VActivityProtocol::kFolderReadings) {
      sql += " OR OperationID=";
      sql.AppendLong(code);
    }
  }
  sql += ")";
}

// A row on its own connection and commit.
void WriteAlone(VDB& db, const VSQLString& sql, VEventHandler& reporter) {
  try {
    Write(db.GetConnection(), sql, reporter);
  } catch (const MyDBException& error) {
    // No connection: the row is lost like any other that cannot be written.
    reporter.HandleEvent(
        VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), ERR_DATABASE, error.GetStatement().c_str(), kSource, __LINE__));
  } catch (...) {
    // The row is lost; the action it records goes on.
  }
}

}  // namespace

// One caller of Record: its row, the time of its action (taken on the
// caller's thread), and where the caller waits. The statement is made by the
// writer as it writes the group: a statement's text buffer is several pages,
// and thousands of callers waiting with one each grew the heap under the
// process's memory-map lock while their sessions ended. Each caller waits
// under a lock of its own: the hundreds of callers a group releases at once
// then return side by side, instead of queuing one after another on a
// shared lock to leave their wait.
struct VActivityProtocol::Waiter {
  Waiter(const VProtocolRow& what, VEventHandler& to) : row(what), time(GetUtcSystemTime()), reporter(to) {}
  // Tells the caller its row is written (or reported lost), or that it
  // writes the next group. The caller may return and take the waiter with it
  // as soon as this returns: the teller never touches it again.
  void Tell(bool lead) {
    std::scoped_lock hold(lock);
    (lead ? leads : done) = true;
    wake.notify_one();
  }
  // Waits until told; true when the caller writes the next group.
  bool Wait() {
    std::unique_lock hold(lock);
    wake.wait(hold, [this] { return done || leads; });
    return !done;
  }

  VProtocolRow row;
  VSystemTime time;
  VEventHandler& reporter;
  Waiter* next = nullptr;  // the row recorded before this one, while in m_incoming
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;   // under lock: the row is written (or reported lost)
  bool leads = false;  // under lock: this caller writes the next group
};

namespace {
// The mark of m_incoming's end while a group is written; never dereferenced.
char g_writingMark;
}  // namespace

VActivityProtocol::Waiter* VActivityProtocol::WritingMark() {
  return reinterpret_cast<Waiter*>(&g_writingMark);
}

void VActivityProtocol::Add(VDB& db, const VProtocolRow& row, VEventHandler& reporter) {
  WriteAlone(db, RowStatement(row), reporter);
}

void VActivityProtocol::Add(VStoreTransaction& tx, const VProtocolRow& row, VEventHandler& reporter) {
  // The failure is logged here; it also fails the transaction's commit, so
  // the change and the row that records it are stored together or not at all.
  Write(tx.Connection(), RowStatement(row), reporter);
}

void VActivityProtocol::Record(const VProtocolRow& row, VEventHandler& reporter) {
  Waiter self(row, reporter);
  ++m_queued;
  // Queued behind the group being written, or, when none is, this caller
  // writes one now.
  Waiter* newest = m_incoming.load();
  do {
    self.next = newest;
  } while (!m_incoming.compare_exchange_weak(newest, newest == nullptr ? WritingMark() : &self));
  if (newest != nullptr) {
    if (!self.Wait()) return;
  } else {
    m_backlog.push_back(&self);
  }
  // This caller writes the next group: itself (first in the backlog) and
  // whoever queued behind it.
  TakeIncoming();
  std::vector<Waiter*> group;
  while (!m_backlog.empty() && group.size() < kMaxGroup) {
    group.push_back(m_backlog.front());
    m_backlog.pop_front();
  }
  m_queued -= group.size();
  WriteGroup(group);
  // The next writer first, so the next group is written while this one's
  // callers are woken. Only the writer tells a queued caller anything, so
  // the callers told here are still waiting.
  if (Waiter* next = NextWriter()) next->Tell(true);
  for (Waiter* waiter : group)
    if (waiter != &self) waiter->Tell(false);
}

void VActivityProtocol::TakeIncoming() {
  Waiter* newest = m_incoming.exchange(WritingMark());
  const size_t end = m_backlog.size();
  for (Waiter* waiter = newest; waiter != WritingMark(); waiter = waiter->next) m_backlog.push_back(waiter);
  std::reverse(m_backlog.begin() + static_cast<std::ptrdiff_t>(end), m_backlog.end());
}

VActivityProtocol::Waiter* VActivityProtocol::NextWriter() {
  for (;;) {
    TakeIncoming();
    if (!m_backlog.empty()) return m_backlog.front();
    // Nothing waits: no group is written from now on, unless a row came
    // since TakeIncoming (then it is taken on the next turn).
    Waiter* expected = WritingMark();
    if (m_incoming.compare_exchange_strong(expected, nullptr)) return nullptr;
  }
}

size_t VActivityProtocol::GetQueuedCount() {
  return m_queued.load();
}

void VActivityProtocol::WriteGroup(const std::vector<Waiter*>& group) {
  if (group.size() > 1) {
    try {
      VDBTransaction tx(m_db);
      for (const Waiter* waiter : group) {
        VDBStatement statement(tx.Connection());
        statement.ExecDirect(RowStatement(waiter->row, &waiter->time));
      }
      tx.Commit();
      return;
    } catch (...) {
      // Rolled back: each row is written on its own below, so a row that
      // cannot be written is reported and lost alone.
    }
  }
  for (const Waiter* waiter : group) WriteAlone(m_db, RowStatement(waiter->row, &waiter->time), waiter->reporter);
}

void VActivityProtocol::Commit(const Change& change, const VProtocolRow& row, VEventHandler& reporter) {
  VDBTransaction tx(m_db);
  change(tx);
  Add(tx, row, reporter);
  tx.Commit();
}

VStoreResult VActivityProtocol::Query(const VProtocolQuery& query, std::vector<VProtocolEntry>& rows) {
  rows.clear();
  VSQLString sql("SELECT EventId, hUser, VURL, MsgText, OperationID, EventDate FROM UserActivityProtocol WHERE ");
  sql += "EventDate > ";
  if (!AppendLimitDate(sql, m_db, query.days)) return VStoreResult(ERR_BAD_DATE);
  if (!query.objectKey.empty()) {
    // A key is matched as whole parts of the row's key: D1 is not D10.
    sql += " AND ('-' || VURL || '-') LIKE ";
    sql.AppendValue(WholeKeyPattern(query.objectKey));
    sql += " ESCAPE '\\'";
  }
  for (const int32_t user : {query.objectUser, query.user}) {
    if (user == 0) continue;
    sql += " AND hUser=";
    sql.AppendLong(user);
  }
  AppendOperations(sql, query.filter);
  if (query.operation != 0) {
    sql += " AND OperationID=";
    sql.AppendLong(query.operation);
  }
  sql += " ORDER BY EventDate DESC, EventId DESC";
  try {
    VProtocolEntry entry;
    char key[VURL::kMaxChars] = {};  // at most 62 characters
    char text[VProtocolEntry::kMaxTextChars + 1] = {};
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    statement.BindCol(1, SQL_C_SLONG, &entry.EventId, 0);
    statement.BindCol(2, SQL_C_SLONG, &entry.hUser, 0);
    statement.BindCol(3, SQL_C_CHAR, key, sizeof key);
    statement.BindCol(4, SQL_C_CHAR, text, sizeof text);
    statement.BindCol(5, SQL_C_SLONG, &entry.OperationID, 0);
    statement.BindCol(6, SQL_C_TIMESTAMP, &entry.EventDate, 0);
    statement.Execute();
    while (statement.Fetch() == 0) {
      VProtocolEntry row;
      row.EventId = entry.EventId;
      row.hUser = entry.hUser;
      row.OperationID = entry.OperationID;
      std::memcpy(&row.EventDate, &entry.EventDate, sizeof row.EventDate);
      row.VURL = key;
      row.SetText(text);
      rows.push_back(row);
      // A NULL leaves the buffers as they were: each row starts empty.
      entry = VProtocolEntry();
      key[0] = text[0] = '\0';
    }
  } catch (const MyDBException& error) {
    rows.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VActivityProtocol::Purge(long days) {
  VSQLString sql("DELETE FROM UserActivityProtocol");
  if (days != 0) {
    sql += " WHERE EventDate <= ";
    if (!AppendLimitDate(sql, m_db, days)) return VStoreResult(ERR_BAD_DATE);
  }
  try {
    VDBStatement statement(m_db.GetConnection());
    statement.ExecDirect(sql);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}
