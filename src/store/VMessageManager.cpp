/*
 * Delivers user messages by each requested way and hands pending online messages back to their
 * addressees. Send checks the texts, then SendTo resolves the addressee. A group expands
 * recursively into its members, sharing one set of groups already expanded. A person gets an
 * OnlineMessage row, an e-mail and a pager notice as the flags ask. Row ids come from a counter
 * seeded once from the table's highest id, and PopMessage selects the best row and deletes it
 * under its own lock. Failures are reported through m_reporter where they occur and come back as
 * codes.
 */
#include "store/VMessageManager.h"

#include <chrono>
#include <thread>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "store/VIntQuery.h"
#include "store/VNoticeSender.h"
#include "store/VUsersDB.h"
#include "wire/VFixedText.h"

namespace {

constexpr char kSendFailedText[] = "Ошибка отправки сообщения.";

}  // namespace

VMessageManager::VMessageManager(VDB& db, VUsersDB& users, VNoticeSender& notices)
    : m_db(db), m_users(users), m_notices(notices) {}

VStoreResult VMessageManager::Send(const VOnlineMessage& message, int32_t flags) {
  // Before any addressee gets it, by any way: a text the database would keep
  // as another one is no message to send.
  if (!IsStorableText(message.MessageText) || !IsStorableText(message.Vurl.GetText()))
    return VStoreResult(ERR_INVALID_TEXT, std::string(), message.MessageText.substr(0, 64));
  // One set serves the whole recursion, so a group reached along two paths of the tree expands
  // only once.
  std::set<int32_t> groups;
  int32_t code = 0;
  if (SendTo(message, flags, groups, code)) return VStoreResult::Ok();
  // A missing addressee is the one failure returned unreported. Every other failure comes back as
  // already reported, and a zero code becomes ERR_SEND_FAILED.
  if (code == ERR_USER_NOT_FOUND) return VStoreResult(code);
  return VStoreResult::Reported(code != 0 ? code : ERR_SEND_FAILED);
}

bool VMessageManager::SendTo(const VOnlineMessage& message, int32_t flags, std::set<int32_t>& groups,
                             int32_t& failure) {
  VCacheUserInfo addressee;
  bool failed = false;
  // failed tells a read error, which becomes ERR_DATABASE, from a row that does not exist, which
  // becomes ERR_USER_NOT_FOUND.
  if (!LoadPerson(message.hAddressee, addressee, failed)) {
    failure = failed ? ERR_DATABASE : ERR_USER_NOT_FOUND;
    return false;
  }
  if (addressee.IsGroup()) {
    // Each group once per message: a damaged tree cannot make this endless.
    if (!groups.insert(addressee.hUG).second) return true;
    std::vector<int32_t> members;
    if (const VStoreResult listed = m_users.GetMembers(addressee.hUG, members); !listed) {
      m_reporter.Report(listed, __LINE__);
      failure = ERR_DATABASE;
      return false;
    }
    bool all = true;
    for (const int32_t member : members) {
      VOnlineMessage copy = message;
      copy.hAddressee = member;
      // Every member is tried even after one fails. failure ends up with the code of the last
      // member that failed, and a group without members succeeds.
      if (!SendTo(copy, flags, groups, failure)) all = false;
    }
    return all;
  }
  // Only the three way bits count: flags of 8 alone, for example, fail here with
  // ERR_NO_SEND_METHOD.
  if ((flags & (kOnline | kEMail | kPager)) == 0) {
    m_reporter.Report(LOG_ERROR, nullptr, ERR_NO_SEND_METHOD);
    failure = ERR_NO_SEND_METHOD;
    return false;
  }
  bool all = true;
  // Each requested way is tried even when an earlier one failed for this person.
  if ((flags & kOnline) != 0 && !InsertOnlineMessage(message, true)) all = false;
  if ((flags & kEMail) != 0 && !SendEMail(message, true)) all = false;
  if ((flags & kPager) != 0 && !SendPager(message, true)) {
    all = false;
    // The pause blocks this session thread for kPagerFailurePauseMs per person whose pager failed.
    // A sleeper given to SetSleeper takes the place of the real sleep.
    if (m_sleep) {
      m_sleep(kPagerFailurePauseMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPagerFailurePauseMs));
    }
  }
  // One summary report per person, in addition to whatever the failing way reported itself.
  if (!all) {
    m_reporter.Report(LOG_ERROR, kSendFailedText, ERR_SEND_FAILED);
    failure = ERR_SEND_FAILED;
  }
  return all;
}

bool VMessageManager::LoadPerson(int32_t handle, VCacheUserInfo& record, bool& failed) {
  bool found = false;
  const VStoreResult loaded = m_users.LoadUser(handle, record, found);
  // The load's result goes to the reporter before it is checked, so a failed read is reported here
  // and the callers only map it to a code.
  m_reporter.Report(loaded, __LINE__);
  failed = !loaded;
  return loaded && found;
}

int32_t VMessageManager::NextMessageId() {
  std::scoped_lock lock(m_idLock);
  // Seeded on first use only. MAX over an empty table yields NULL, which leaves highest at 0, so
  // the first id is 1; a table whose highest id is 41 starts at 42.
  if (m_nextId == 0) {
    int32_t highest = 0;
    // If this read throws, m_nextId stays 0, the scoped lock is released, and the next call seeds
    // again.
    VIntQuery::ReadFirst(m_db, "SELECT MAX(MessageId) FROM OnlineMessage", highest);
    m_nextId = static_cast<int64_t>(highest > 0 ? highest : 0) + 1;
  }
  return static_cast<int32_t>(m_nextId++);
}

bool VMessageManager::InsertOnlineMessage(const VOnlineMessage& message, bool report) {
  try {
    // The id is drawn before the statement runs, so an insert that fails leaves an unused id
    // behind.
    const int32_t id = NextMessageId();
    VSQLString sql(
        "INSERT INTO OnlineMessage (MessageId, hAuthor,hAddressee,SendDate,Priority,Vurl,MessageText) VALUES (");
    sql.AppendLong(id);
    sql.AppendText(",");
    sql.AppendLong(message.hAuthor);
    sql.AppendText(",");
    sql.AppendLong(message.hAddressee);
    sql.AppendText(",'");
    AppendSqlTimestamp(sql, message.SendDate);
    sql.AppendText("',");
    sql.AppendLong(message.Priority);
    sql.AppendText(",");
    sql.AppendValue(message.Vurl.GetText());
    sql.AppendText(",");
    sql.AppendValue(message.MessageText);
    sql.AppendText(")");
    VDBStatement statement(m_db.GetConnection());
    statement.ExecDirect(sql);
    return true;
  } catch (const MyDBException& error) {
    // report decides only whether the failure is logged; the result is false either way.
    if (report) m_reporter.ReportDatabaseFailure(error, __LINE__);
    return false;
  } catch (...) {
    if (report) m_reporter.Report(LOG_EXCEPTION, nullptr, ERR_INTERNAL);
    return false;
  }
}

VStoreResult VMessageManager::GetMessageCount(int32_t addressee, int32_t& count) {
  VSQLString sql("SELECT COUNT(*) FROM OnlineMessage WHERE hAddressee=");
  sql.AppendLong(addressee);
  // count is zeroed before the read and again on failure, so no partial value reaches the caller.
  count = 0;
  try {
    VIntQuery::ReadFirst(m_db, sql, count);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    count = 0;
    return VStoreResult::Database(error);
  }
}

VStoreResult VMessageManager::PopMessage(int32_t addressee, VOnlineMessage& out, bool& found) {
  // One fetch at a time: the row counts of the shared SQLite connection
  // belong to whichever statement ended last, so a delete cannot tell two
  // fetches of one message apart.
  std::scoped_lock fetching(m_fetchLock);
  found = false;
  try {
    VSQLString select(
        "SELECT MessageId, hAuthor,hAddressee,SendDate,Priority,Vurl,MessageText FROM OnlineMessage WHERE "
        "hAddressee=");
    select.AppendLong(addressee);
    select.AppendText(" ORDER BY Priority DESC, MessageId ASC");
    int32_t id = 0;
    VOnlineMessage message;
    // key takes the object key column up to 255 characters plus its terminator; text takes
    // kMaxText characters plus one.
    char key[256] = {};
    std::vector<char> text(kMaxText + 1, '\0');
    {
      // This statement is destroyed at the end of the block, so the select is closed before the
      // delete runs on the same connection.
      VDBStatement statement(m_db.GetConnection());
      statement.Prepare(select);
      statement.BindCol(1, SQL_C_SLONG, &id, 0);
      statement.BindCol(2, SQL_C_SLONG, &message.hAuthor, 0);
      statement.BindCol(3, SQL_C_SLONG, &message.hAddressee, 0);
      statement.BindCol(4, SQL_C_TIMESTAMP, &message.SendDate, 0);
      statement.BindCol(5, SQL_C_SLONG, &message.Priority, 0);
      statement.BindCol(6, SQL_C_CHAR, key, sizeof key);
      statement.BindCol(7, SQL_C_CHAR, text.data(), static_cast<SQLLEN>(text.size()));
      statement.Execute();
      // No pending row: Ok with found still false, and nothing is deleted.
      if (statement.Fetch() != 0) return VStoreResult::Ok();
    }
    // Deleting by both id and addressee removes only the row just read for this addressee.
    VSQLString remove("DELETE FROM OnlineMessage WHERE MessageID=");
    remove.AppendLong(id);
    remove.AppendText(" AND hAddressee=");
    remove.AppendLong(addressee);
    VDBStatement statement(m_db.GetConnection());
    statement.ExecDirect(remove);
    // The object key is cut to 63 characters before it becomes the message's Vurl; the text is
    // taken with the buffer's full length.
    message.Vurl = VFixedText::Get(key).substr(0, 63).c_str();
    message.MessageText = VFixedText::Get(text.data(), text.size());
    // out and found change only after the delete succeeded, so a failure leaves the caller's
    // message as it was.
    out = std::move(message);
    found = true;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  } catch (...) {
    return VStoreResult(ERR_INTERNAL);
  }
}

bool VMessageManager::SendEMail(const VOnlineMessage& message, bool report) {
  (void)report;  // the library reports its own failures
  VCacheUserInfo addressee, author;
  bool failed = false;
  // Both the addressee and the author must load; the author's full name follows the text on its
  // own line as the signature.
  if (!LoadPerson(message.hAddressee, addressee, failed) || !LoadPerson(message.hAuthor, author, failed)) return false;
  try {
    // Any nonzero result or any exception from the sender counts as not sent.
    return m_notices.Send(addressee.EMail, VNoticeSender::kEMail, message.MessageText + "\r\n" + author.FullName) == 0;
  } catch (...) {
    return false;
  }
}

bool VMessageManager::SendPager(const VOnlineMessage& message, bool report) {
  VCacheUserInfo addressee;
  bool failed = false;
  if (!LoadPerson(message.hAddressee, addressee, failed)) {
    // LoadPerson has already reported a read failure; this adds the send failure only when report
    // is set.
    if (report) m_reporter.Report(LOG_ERROR, "!userDB.GetUserInfo", ERR_SEND_FAILED);
    return false;
  }
  try {
    if (m_notices.Send(addressee.PagerNum, addressee.PagerCompanyName, message.MessageText) != 0) {
      if (report) m_reporter.Report(LOG_ERROR, "sendFunc returned != 0", ERR_SEND_FAILED);
      return false;
    }
    return true;
  } catch (...) {
    if (report) m_reporter.Report(LOG_ERROR, "catch(...)", ERR_SEND_FAILED);
    return false;
  }
}
