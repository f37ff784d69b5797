/*
 * Reads and writes the Tasks table. A save never updates a row: it inserts a new row with the next
 * TaskVersion of its hTask. LoadTask and ListTasks fetch the fixed column list into a Row and turn
 * it into VTaskInfo; ListStatement builds the filtered query. SaveTask and DeleteTask lock the
 * documents that the task links name, in handle order, change rows in one transaction, recompute
 * each document's open-task bit (WriteFlags), commit, and then invalidate those documents in the
 * cache. SaveTask restarts the whole transaction on a unique-key conflict, up to kMaxAttempts
 * times.
 */
#include "store/VTaskStore.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include "base/TextUtils.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentPlacement.h"
#include "store/VSearchQuery.h"
#include "wire/VFixedText.h"
#include "wire/VURL.h"

namespace {

// The columns every reader selects, in the order Row binds them.
constexpr char kColumns[] =
    "hTask,TaskName,hTaskAuthor,TaskCreated,TaskStartTime,TaskPriority,TaskExpectedTime,hTaskExecutor,"
    "TaskDeadLine,TaskState,TaskExecutePercent,TaskModifiedTime,TaskLink,TaskRealExecutor,TaskExecutionTime,"
    "TaskType,ParentTask,TaskDirective,TaskExpendedTime,TaskController,TaskControlledTime,TaskControlledText";
// The same columns of the table named t.
constexpr char kTColumns[] =
    "t.hTask,t.TaskName,t.hTaskAuthor,t.TaskCreated,t.TaskStartTime,t.TaskPriority,t.TaskExpectedTime,"
    "t.hTaskExecutor,t.TaskDeadLine,t.TaskState,t.TaskExecutePercent,t.TaskModifiedTime,t.TaskLink,"
    "t.TaskRealExecutor,t.TaskExecutionTime,t.TaskType,t.ParentTask,t.TaskDirective,t.TaskExpendedTime,"
    "t.TaskController,t.TaskControlledTime,t.TaskControlledText";
// Must equal the number of names in kColumns and of binds in Row::Bind. The memo and report
// columns bind right after, at 23 and 24.
constexpr int kColumnCount = 22;
// One byte more than the text limit, for the terminating NUL.
constexpr size_t kTextBuffer = VTaskInfo::kMaxText + 1;

// Aligned fetch buffers of one row (the record's fields are packed); each
// starts at the record's value after construction, which a NULL keeps.
struct Row {
  // A NULL column leaves a buffer untouched, so a NULL priority or state yields these defaults.
  int32_t hTask = 0, author = 0, priority = VTaskInfo::kDefaultPriority, expected = 0, executor = 0;
  int32_t state = VTaskInfo::kDefaultState, percent = 0, realExecutor = 0, type = 0, parent = 0;
  int32_t expended = 0, controller = 0;
  TIMESTAMP_STRUCT created{}, start{}, deadline{}, modified{}, executed{}, controlled{};
  char name[256] = "", link[256] = "", directive[256] = "", controlledText[256] = "";

  // Called between fetches, so a NULL in the next row does not keep the previous row's value.
  void Reset() { *this = Row(); }

  // Column numbers follow the order of calls, which must match kColumns. Each text buffer is 256
  // bytes, the size of its array.
  void Bind(VDBStatement& st) {
    int c = 0;
    auto number = [&](int32_t& v) { st.BindCol(++c, SQL_C_SLONG, &v, 0); };
    auto date = [&](TIMESTAMP_STRUCT& v) { st.BindCol(++c, SQL_C_TYPE_TIMESTAMP, &v, sizeof v); };
    auto text = [&](char* v) { st.BindCol(++c, SQL_C_CHAR, v, 256); };
    number(hTask), text(name), number(author), date(created), date(start), number(priority), number(expected);
    number(executor), date(deadline), number(state), number(percent), date(modified), text(link);
    number(realExecutor), date(executed), number(type), number(parent), text(directive), number(expended);
    number(controller), date(controlled), text(controlledText);
  }

  VTaskInfo Record() const {
    VTaskInfo t;
    t.hTask.SetValue(hTask);
    VFixedText::Set(t.TaskName, name);
    VFixedText::Set(t.TaskDirective, directive);
    t.hTaskAuthor = author;
    t.TaskCreated = created;
    t.TaskStartTime = start;
    t.TaskPriority = priority;
    t.TaskExpectedTime = expected;
    t.hTaskExecutor = executor;
    t.TaskDeadLine = deadline;
    t.TaskState = state;
    t.TaskExecutePercent = percent;
    t.TaskModifiedTime = modified;
    t.TaskLink.Set(link);
    t.TaskRealExecutor = realExecutor;
    t.TaskExecutionTime = executed;
    t.TaskType = type;
    t.ParentTask.SetValue(parent);
    t.TaskExpendedTime = expended;
    t.TaskController = controller;
    t.TaskControlledTime = controlled;
    VFixedText::Set(t.TaskControlledText, controlledText);
    return t;
  }
};

// A date literal, or NULL for a date that is not valid. By value: the
// record's dates are packed.
std::string DateValue(TIMESTAMP_STRUCT date) {
  // Dates go into the statement as literals, so an invalid date becomes SQL NULL.
  if (!IsValidTimestamp(date)) return "NULL";
  std::string sql = "'";
  AppendSqlTimestamp(sql, date);
  return sql + "'";
}

bool IsVersionConflict(const MyDBException& error) {
  std::string text = error.GetMessage();
  // Lowercased, so "UNIQUE" or "Duplicate" match too. Any message naming a unique or duplicate
  // key, or SQLSTATE 23505, counts as a conflict.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("unique") != std::string::npos || text.find("duplicate") != std::string::npos ||
         text.find("23505") != std::string::npos;
}

// The text, when given, binds as parameter 1 and the numbers follow in order, so `sql` must place
// the text's placeholder first. No row gives 0.
long Count(VDBConnection* connection, const char* sql, const std::vector<long>& numbers,
           const std::string* text = nullptr) {
  VDBStatement st(connection);
  st.Prepare(sql);
  int n = 0;
  if (text != nullptr) st.BindText(++n, *text);
  for (long number : numbers) st.BindLong(++n, number);
  long count = 0;
  st.BindCol(1, &count);
  st.Execute();
  return st.Fetch() == 0 ? count : 0;
}

// The document keys among `keys`, each document once, in handle order (the
// order their key locks are taken in).
std::vector<VDocumentHandle> DocumentsOf(const std::vector<std::string>& keys) {
  // The set drops duplicates and sorts; keys that name no document, and handle 0, are skipped.
  std::set<int32_t> handles;
  for (const std::string& key : keys) {
    VDocumentHandle document;
    if (VURL(key.c_str()).GetDocument(document) && document.GetValue() != 0) handles.insert(document.GetValue());
  }
  std::vector<VDocumentHandle> out;
  for (int32_t handle : handles) out.emplace_back(handle);
  return out;
}

// The key locks of the documents, taken in handle order.
class DocumentLocks {
 public:
  // Every caller takes the locks in ascending handle order. They are held until this object is
  // destroyed.
  DocumentLocks(const std::vector<std::string>& keys, VLockTables& tables) {
    for (const VDocumentHandle& document : DocumentsOf(keys))
      m_locks.push_back(std::make_unique<VKeyLock<VDocumentHandle>>(document, 1, tables));
  }

 private:
  std::vector<std::unique_ptr<VKeyLock<VDocumentHandle>>> m_locks;
};

}  // namespace

VStoreResult VTaskStore::LoadTask(const VURL& key, VTaskInfo& out, std::string* text, std::string* report,
                                  int32_t version) {
  VTaskHandle task;
  // A key that names no task is refused, with the key as detail.
  if (!key.GetTask(task)) return VStoreResult(ERR_TASK_NOT_FOUND, std::string(), key.GetText());
  std::string sql = std::string("SELECT ") + kColumns + ",TaskMemo,TaskReport FROM Tasks WHERE hTask=?";
  // With a version, that row alone is selected. Without one, the newest row comes first and only
  // it is fetched: a NULL version ranks as 0, and ties go to the latest modified time.
  sql += version != 0 ? " AND TaskVersion=?" : " ORDER BY COALESCE(TaskVersion,0) DESC, TaskModifiedTime DESC";
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare(sql.c_str());
    st.BindLong(1, task.GetValue());
    if (version != 0) st.BindLong(2, version);
    Row row;
    row.Bind(st);
    std::vector<char> memo(kTextBuffer, '\0'), reportText(kTextBuffer, '\0');
    // The memo and the report are bound only when the caller asks for them.
    if (text != nullptr) st.BindCol(kColumnCount + 1, SQL_C_CHAR, memo.data(), static_cast<SQLLEN>(memo.size()));
    if (report != nullptr)
      st.BindCol(kColumnCount + 2, SQL_C_CHAR, reportText.data(), static_cast<SQLLEN>(reportText.size()));
    st.Execute();
    // No row: ERR_TASK_ROW_MISSING.
    if (st.Fetch() != 0) return VStoreResult(ERR_TASK_ROW_MISSING, std::string(), key.GetText());
    out = row.Record();
    if (text != nullptr) {
      // strnlen stops at the buffer's end even if no NUL was written.
      text->assign(memo.data(), strnlen(memo.data(), memo.size()));
      // A memo longer than 255 characters marks the name. A 255-character name is cut to 251 and
      // gets "...", so it ends at 254 characters.
      if (text->size() > 255) {
        const size_t keep = std::min<size_t>(strnlen(out.TaskName, sizeof out.TaskName), 251);
        VFixedText::Set(out.TaskName, (std::string(out.TaskName, keep) + "...").c_str());
      }
    }
    if (report != nullptr) report->assign(reportText.data(), strnlen(reportText.data(), reportText.size()));
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VSQLString VTaskStore::ListStatement(const VTaskRequest& filter, const People& people) {
  VSQLString sql(std::string("SELECT ") + kTColumns + " FROM Tasks t");
  // The link filter is read as fixed text of VURL::kSize bytes.
  const std::string link = VFixedText::Get(filter.TaskLink.RawBytes(), VURL::kSize);
  // Three forms. A handle selects every version of that one task. A link selects the current
  // version (the highest TaskVersion) of each task that ever named it. Otherwise the query takes
  // the current version of every task.
  if (filter.hTask.GetValue() != 0) {
    sql += " WHERE t.hTask=";
    sql.AppendLong(filter.hTask.GetValue());
  } else if (!link.empty()) {
    // The tasks of one object: their current versions are found through the
    // index on the link, not by grouping every task of the archive.
    sql += ",(SELECT hTask AS a1,MAX(TaskVersion) AS a2 FROM Tasks WHERE hTask IN (SELECT hTask FROM Tasks WHERE "
           "TaskLink=";
    sql.AppendValue(link);
    sql += ") GROUP BY hTask) a WHERE t.hTask=a.a1 AND t.TaskVersion=a.a2";
  } else {
    sql += ",(SELECT hTask AS a1,MAX(TaskVersion) AS a2 FROM Tasks GROUP BY hTask) a "
           "WHERE t.hTask=a.a1 AND t.TaskVersion=a.a2";
  }
  const std::pair<const char*, const char*> patterns[] = {{"t.TaskDirective", filter.TaskDirective},
                                                          {"t.TaskName", filter.TaskName},
                                                          {"t.TaskControlledText", filter.TaskControlledText}};
  // Each non-empty text filter adds a case-insensitive substring match. ESCAPE makes backslash the
  // escape character of the pattern.
  for (const auto& [column, field] : patterns) {
    const std::string text = VFixedText::Get(field, 255);
    if (text.empty()) continue;
    sql.AppendText(" AND UPPER(").AppendText(column).AppendText(") LIKE UPPER(");
    sql.AppendValue("%" + VSearchQuery::LikePattern(text) + "%");
    sql.AppendText(") ESCAPE '\\'");
  }
  const std::pair<const char*, const std::vector<int32_t>*> persons[] = {{"t.hTaskExecutor", &people.executor},
                                                                        {"t.TaskRealExecutor", &people.realExecutor},
                                                                        {"t.hTaskAuthor", &people.author},
                                                                        {"t.TaskController", &people.controller}};
  // An empty handle list adds no condition for its column.
  for (const auto& [column, handles] : persons) {
    if (handles->empty()) continue;
    sql.AppendText(" AND ").AppendText(column).AppendText(" IN (");
    for (size_t i = 0; i < handles->size(); ++i) {
      if (i != 0) sql += ",";
      sql.AppendLong((*handles)[i]);
    }
    sql += ")";
  }
  const std::pair<int32_t, const char*> states[] = {
      {VTaskRequest::kStateIs2Or5Or1, " AND t.TaskState IN (2,5,1)"},
      {VTaskRequest::kStateIs3, " AND t.TaskState=3"},
      {VTaskRequest::kStateIs2Or5, " AND t.TaskState IN (2,5)"},
      {VTaskRequest::kStateNot6Too, " AND t.TaskState<>6"},
      {VTaskRequest::kStateIs4, " AND t.TaskState=4"},
      {VTaskRequest::kStateIs5, " AND t.TaskState=5"},
      {VTaskRequest::kStateIs0Or5Or2Or1, " AND t.TaskState IN (0,5,2,1)"},
      {VTaskRequest::kStateNot6, " AND t.TaskState<>6"},
      {VTaskRequest::kStateIs6, " AND t.TaskState=6"}};
  // Each set bit adds its condition with AND, so several bits narrow the result: kStateIs2Or5Or1
  // and kStateIs5 together leave state 5 only.
  for (const auto& [bit, condition] : states)
    if ((filter.StateFilter & bit) != 0) sql += condition;
  // The current version must name the link too, so a task whose older row named it but whose
  // current row names another is dropped.
  if (!link.empty()) {
    sql += " AND t.TaskLink=";
    sql.AppendValue(link);
  }
  // Each date by value: the filter's dates are packed. A column is compared
  // with the given day's midnight: the time of day in a filter counts for
  // nothing, on either database.
  auto date = [&sql](const char* condition, TIMESTAMP_STRUCT value) {
    // An invalid date adds no condition.
    if (!IsValidTimestamp(value)) return;
    // An upper bound of 17:30 on a day becomes that day's 00:00, so rows later that day fall
    // outside a <= bound.
    value.hour = 0;
    value.minute = 0;
    value.second = 0;
    value.fraction = 0;
    sql += condition;
    sql += VSearchQuery::DateLiteral(value);
  };
  date(" AND t.TaskCreated>=", filter.TaskCreatedFrom);
  date(" AND t.TaskCreated<=", filter.TaskCreatedTo);
  date(" AND t.TaskStartTime>=", filter.TaskStartTimeFrom);
  date(" AND t.TaskStartTime<=", filter.TaskStartTimeTo);
  date(" AND t.TaskDeadLine>=", filter.TaskDeadLineFrom);
  date(" AND t.TaskDeadLine<=", filter.TaskDeadLineTo);
  date(" AND t.TaskExecutionTime>=", filter.TaskExecutionTimeFrom);
  date(" AND t.TaskExecutionTime<=", filter.TaskExecutionTimeTo);
  date(" AND t.TaskControlledTime>=", filter.TaskControlledTimeFrom);
  date(" AND t.TaskControlledTime<=", filter.TaskControlledTimeTo);
  sql += " ORDER BY t.TaskStartTime DESC, t.hTask, t.TaskVersion DESC";
  return sql;
}

VStoreResult VTaskStore::ListTasks(const VTaskRequest& filter, const People& people, std::vector<VTaskInfo>& out) {
  // Cleared here and again on failure, so the caller never sees a partial list.
  out.clear();
  const VSQLString sql = ListStatement(filter, people);
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare(sql);
    Row row;
    row.Bind(st);
    st.Execute();
    while (st.Fetch() == 0) {
      out.push_back(row.Record());
      row.Reset();
    }
  } catch (const MyDBException& error) {
    out.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

long VTaskStore::CountOpenTasksNaming(VDBConnection* connection, const std::string& key) {
  // The key binds first, then the closed state.
  return Count(connection, kOpenTasksNaming, {TASK_STATE_CLOSED}, &key);
}

std::vector<std::string> VTaskStore::LinksOf(VDBConnection* connection, const VTaskHandle& task) {
  VDBStatement st(connection);
  st.Prepare("SELECT DISTINCT TaskLink FROM Tasks WHERE hTask=?");
  st.BindLong(1, task.GetValue());
  char link[256] = "";
  st.BindCol(1, SQL_C_CHAR, link, sizeof link);
  st.Execute();
  std::vector<std::string> out;
  while (st.Fetch() == 0) {
    out.emplace_back(link);
    // Reset after each fetch, so a NULL link reads as empty.
    link[0] = '\0';
  }
  return out;
}

// Runs inside the caller's transaction, so the counts see the rows just written or deleted. Each
// distinct document is handled once: its open tasks are summed over every key of that document,
// and the bit is set when the sum is above 0 and cleared otherwise. Keys "document 7" and
// "document 7, version 2" count together for document 7. The first failure is returned.
VStoreResult VTaskStore::WriteFlags(VDBTransaction& tx, const std::vector<std::string>& keys) {
  std::set<int32_t> written;
  for (const std::string& key : keys) {
    VDocumentHandle document;
    if (!VURL(key.c_str()).GetDocument(document) || document.GetValue() == 0) continue;
    if (!written.insert(document.GetValue()).second) continue;
    // Every key of the document counts (a key may name a version too).
    long open = 0;
    for (const std::string& other : keys) {
      VDocumentHandle same;
      if (VURL(other.c_str()).GetDocument(same) && same == document)
        open += CountOpenTasksNaming(tx.Connection(), other);
    }
    const VStoreResult flagged =
        m_placement.SetTypeBitsOn(tx, document, DOCUMENT_TYPE_OPEN_TASK, open > 0 ? DOCUMENT_TYPE_OPEN_TASK : 0);
    if (!flagged) return flagged;
  }
  return VStoreResult::Ok();
}

VStoreResult VTaskStore::ClearDocumentLinksOn(VDBTransaction& tx, const VDocumentHandle& document) {
  VURL key;
  // Version 0 gives the key of the document itself. Only links equal to exactly that text are
  // cleared; links naming a version stay.
  key.SetDocument(document, 0);
  try {
    VDBStatement st(tx.Connection());
    st.Prepare("UPDATE Tasks SET TaskLink='' WHERE TaskLink=?");
    st.BindText(1, key.GetText());
    st.Execute();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

void VTaskStore::InvalidateDocuments(const std::vector<std::string>& keys) {
  for (const VDocumentHandle& document : DocumentsOf(keys)) m_cache.InvalidateDocument(document);
}

bool VTaskStore::NewTaskHandle(VDBTransaction& tx, VTaskHandle& task) {
  // One generator per thread, seeded once.
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int32_t> half(0, 32767);
  // A random start built from two 15-bit halves, at most 2147450879. Each try steps to the next
  // value and wraps from INT32_MAX to 1, so 0 is never given. The first of up to 1000 unused
  // values wins. The count runs on the transaction's connection, so a handle inserted earlier in
  // the same save counts as taken.
  int64_t value = (static_cast<int64_t>(half(random)) << 16) + half(random);
  for (int tries = 0; tries < 1000; ++tries) {
    value = value >= INT32_MAX ? 1 : value + 1;
    if (Count(tx.Connection(), "SELECT COUNT(*) FROM Tasks WHERE hTask=?", {static_cast<long>(value)}) == 0) {
      task.SetValue(static_cast<int32_t>(value));
      return true;
    }
  }
  return false;
}

VStoreResult VTaskStore::SaveTask(const VTaskInfo& task, const std::vector<int32_t>& executors,
                                  const std::string& text, const std::string& report,
                                  const ProtocolRowFor& protocolRow, VEventHandler& reporter,
                                  std::vector<VTaskInfo>& stored) {
  stored.clear();
  const bool isNew = task.hTask.GetValue() == 0;
  // For an existing task, every link any of its versions had joins the keys, so a document that
  // loses its last open task gets its bit cleared too.
  std::vector<std::string> keys{task.TaskLink.GetText()};
  try {
    if (!isNew) {
      // Read before the locks are taken and outside the transaction.
      const std::vector<std::string> old = LinksOf(m_db.GetConnection(), task.hTask);
      keys.insert(keys.end(), old.begin(), old.end());
    }
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  // Held until return, across retries and the cache invalidation.
  DocumentLocks locks(keys, m_locks);
  // Each attempt opens a new transaction; a failed attempt leaves its transaction without Commit.
  for (int attempt = 1;; ++attempt) {
    stored.clear();
    try {
      VDBTransaction tx(m_db);
      // One row per executor. With no executors, nothing is inserted, yet the flags are still
      // rewritten and the save answers Ok.
      for (int32_t executor : executors) {
        VTaskInfo t = task;
        t.hTaskExecutor = executor;
        // A new task gets a handle per executor, so one save makes several tasks. An existing
        // task's rows share its handle, and each gets the next version.
        if (isNew && !NewTaskHandle(tx, t.hTask))
          return VStoreResult(ERR_INTERNAL, "Ошибка при генерации идентификатора задачи");
        // The version is computed inside the insert as MAX+1 for the hTask. A conflict that
        // IsVersionConflict recognises restarts the whole attempt.
        std::string sql =
            std::string("INSERT INTO Tasks (") + kColumns +
            ",TaskMemo,TaskReport,TaskVersion) VALUES (?,?,?," + DateValue(t.TaskCreated) + "," +
            DateValue(t.TaskStartTime) + ",?,?,?," + DateValue(t.TaskDeadLine) + ",?,?," +
            DateValue(t.TaskModifiedTime) + ",?,?," + DateValue(t.TaskExecutionTime) + ",?,?,?,?,?," +
            DateValue(t.TaskControlledTime) + ",?,?,?,(SELECT COALESCE(MAX(TaskVersion),0)+1 FROM Tasks "
            "WHERE hTask=?))";
        VDBStatement st(tx.Connection());
        st.Prepare(sql.c_str());
        int n = 0;
        st.BindLong(++n, t.hTask.GetValue());
        st.BindText(++n, VFixedText::Get(t.TaskName));
        st.BindLong(++n, t.hTaskAuthor);
        st.BindLong(++n, t.TaskPriority);
        st.BindLong(++n, t.TaskExpectedTime);
        st.BindLong(++n, t.hTaskExecutor);
        st.BindLong(++n, t.TaskState);
        st.BindLong(++n, t.TaskExecutePercent);
        st.BindText(++n, t.TaskLink.GetText());
        st.BindLong(++n, t.TaskRealExecutor);
        st.BindLong(++n, t.TaskType);
        st.BindLong(++n, t.ParentTask.GetValue());
        st.BindText(++n, VFixedText::Get(t.TaskDirective));
        st.BindLong(++n, t.TaskExpendedTime);
        st.BindLong(++n, t.TaskController);
        st.BindText(++n, VFixedText::Get(t.TaskControlledText));
        st.BindText(++n, text);
        st.BindText(++n, report);
        st.BindLong(++n, t.hTask.GetValue());
        st.Execute();
        st.Close();
        // The protocol row is written in the same transaction, so it stands or falls with the task
        // rows.
        if (protocolRow) VActivityProtocol::Add(tx, protocolRow(t), reporter);
        stored.push_back(t);
      }
      // When the flags fail, nothing is committed and nothing is listed as stored.
      if (const VStoreResult flagged = WriteFlags(tx, keys); !flagged) {
        stored.clear();
        return flagged;
      }
      tx.Commit();
      break;
    } catch (const MyDBException& error) {
      // `stored` is emptied again at the top of the next attempt; the locks stay held.
      if (attempt < kMaxAttempts && IsVersionConflict(error)) continue;
      stored.clear();
      return VStoreResult::Database(error);
    }
  }
  // Runs only after a commit, for every document among the keys.
  InvalidateDocuments(keys);
  return VStoreResult::Ok();
}

VStoreResult VTaskStore::DeleteTask(const VTaskHandle& task) {
  std::vector<std::string> keys;
  try {
    keys = LinksOf(m_db.GetConnection(), task);
    // LinksOf gives a row for each distinct link, even an empty one, so an empty list means the
    // task has no rows.
    if (keys.empty()) return VStoreResult(ERR_TASK_ROW_MISSING);
    DocumentLocks locks(keys, m_locks);
    VDBTransaction tx(m_db);
    {
      VDBStatement st(tx.Connection());
      // Every version of the task is removed.
      st.Prepare("DELETE FROM Tasks WHERE hTask=?");
      st.BindLong(1, task.GetValue());
      st.Execute();
    }
    if (const VStoreResult flagged = WriteFlags(tx, keys); !flagged) return flagged;
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  // Here the locks are already released: they lived inside the try block.
  InvalidateDocuments(keys);
  return VStoreResult::Ok();
}
