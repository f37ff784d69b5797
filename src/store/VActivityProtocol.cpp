#include "store/VActivityProtocol.h"

#include <cctype>
#include <condition_variable>
#include <cstring>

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

VSQLString RowStatement(const VProtocolRow& row) {
  auto literal = [](const std::string& value) -> const char* {
    return value.size() > static_cast<size_t>(g_MaxSqlLiteralLength.load()) ? "" : value.c_str();
  };
  VSQLString sql("INSERT INTO UserActivityProtocol (hUser,VURL,MsgText,EventDate,OperationID) VALUES(");
  sql.AppendLong(row.user);
  sql.AppendText(",");
  sql.AppendValue(literal(row.objectKey));
  sql.AppendText(",");
  sql.AppendValue(literal(row.text));
  sql.AppendText(",'");
  AppendSqlDateTime(sql);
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
        VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), 1, error.GetStatement().c_str(), kSource, __LINE__));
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
        VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), 1, error.GetStatement().c_str(), kSource, __LINE__));
  } catch (...) {
    // The row is lost; the action it records goes on.
  }
}

}  // namespace

// One caller of Record: its row's statement (made on the caller's thread,
// so the row keeps the time of its action) and where the caller waits.
struct VActivityProtocol::Waiter {
  Waiter(VSQLString statement, VEventHandler& to) : sql(std::move(statement)), reporter(to) {}
  VSQLString sql;
  VEventHandler& reporter;
  std::condition_variable wake;
  bool done = false;  // under m_groupLock: the row is written (or reported lost)
  bool lead = false;  // under m_groupLock: this caller writes the next group
};

void VActivityProtocol::Add(VDB& db, const VProtocolRow& row, VEventHandler& reporter) {
  WriteAlone(db, RowStatement(row), reporter);
}

void VActivityProtocol::Add(VStoreTransaction& tx, const VProtocolRow& row, VEventHandler& reporter) {
  // The failure is logged here; it also fails the transaction's commit, so
  // the change and the row that records it are stored together or not at all.
  Write(tx.Connection(), RowStatement(row), reporter);
}

void VActivityProtocol::Record(const VProtocolRow& row, VEventHandler& reporter) {
  Waiter self(RowStatement(row), reporter);
  std::unique_lock lock(m_groupLock);
  m_waiting.push_back(&self);
  if (m_writing) self.wake.wait(lock, [&self] { return self.done || self.lead; });
  if (self.done) return;
  // This caller writes the next group: itself (first in the queue) and
  // whoever queued behind it.
  m_writing = true;
  std::vector<Waiter*> group;
  while (!m_waiting.empty() && group.size() < kMaxGroup) {
    group.push_back(m_waiting.front());
    m_waiting.pop_front();
  }
  lock.unlock();
  WriteGroup(group);
  lock.lock();
  // Woken under the lock: a waiter cannot return (and take its condition
  // with it) before the lock is left.
  for (Waiter* waiter : group) {
    if (waiter == &self) continue;
    waiter->done = true;
    waiter->wake.notify_one();
  }
  if (m_waiting.empty()) {
    m_writing = false;
  } else {
    m_waiting.front()->lead = true;
    m_waiting.front()->wake.notify_one();
  }
}

size_t VActivityProtocol::GetQueuedCount() {
  std::scoped_lock lock(m_groupLock);
  return m_waiting.size();
}

void VActivityProtocol::WriteGroup(const std::vector<Waiter*>& group) {
  if (group.size() > 1) {
    try {
      VDBTransaction tx(m_db);
      for (const Waiter* waiter : group) {
        VDBStatement statement(tx.Connection());
        statement.ExecDirect(waiter->sql);
      }
      tx.Commit();
      return;
    } catch (...) {
      // Rolled back: each row is written on its own below, so a row that
      // cannot be written is reported and lost alone.
    }
  }
  for (const Waiter* waiter : group) WriteAlone(m_db, waiter->sql, waiter->reporter);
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
