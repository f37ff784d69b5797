#include "store/VReportQueries.h"

#include <cstdio>

#include "base/TextUtils.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSqlDialect.h"
#include "store/VSearchQuery.h"

namespace {

// A statement with its own '?' markers and the values bound to them in
// marker order.
class Bound {
 public:
  explicit Bound(std::string sql) : m_sql(std::move(sql)) {}

  Bound& Sql(const char* text) {
    m_sql += text;
    return *this;
  }
  Bound& Number(long value) {
    m_sql += "?";
    m_values.push_back({true, value, {}});
    return *this;
  }
  Bound& Text(const std::string& value) {
    m_sql += "?";
    m_values.push_back({false, 0, value});
    return *this;
  }
  // A day boundary: the text of DayStart, read as a date and time.
  Bound& Date(const std::string& dayStart) {
    m_sql += VSqlDialect::IsAccess() ? "?" : "CAST(? AS TIMESTAMP)";
    m_values.push_back({false, 0, dayStart});
    return *this;
  }
  // " AND <column> >= <from-day>" and " AND <column> < <day after the
  // to-day>", each when its date is valid.
  Bound& Days(const char* column, TIMESTAMP_STRUCT from, TIMESTAMP_STRUCT to) {
    if (IsValidTimestamp(from)) Sql(" AND ").Sql(column).Sql(">=").Date(VReportQueries::DayStart(from));
    if (IsValidTimestamp(to)) Sql(" AND ").Sql(column).Sql("<").Date(VReportQueries::DayStart(to, 1));
    return *this;
  }

  void Run(VDBStatement& st) const {
    st.Prepare(m_sql.c_str());
    int n = 0;
    for (const Value& v : m_values) {
      if (v.isNumber) {
        st.BindLong(++n, v.number);
      } else {
        st.BindText(++n, v.text);
      }
    }
  }

 private:
  struct Value {
    bool isNumber;
    long number;
    std::string text;
  };
  std::string m_sql;
  std::vector<Value> m_values;
};

// The current versions (hTask, executor, version) of the tasks; conditions
// follow on t.
constexpr char kCurrentTasks[] =
    "SELECT t.hTask,t.hTaskExecutor,t.TaskVersion FROM Tasks t,"
    "(SELECT hTask AS a1,MAX(TaskVersion) AS a2 FROM Tasks GROUP BY hTask) a "
    "WHERE t.hTask=a.a1 AND t.TaskVersion=a.a2";

VStoreResult FetchTasks(VDB& db, const Bound& sql, std::vector<VReportQueries::TaskRow>& out) {
  out.clear();
  try {
    VDBStatement st(db.GetConnection());
    sql.Run(st);
    long task = 0, executor = 0, version = 0;
    st.BindCol(1, &task);
    st.BindCol(2, &executor);
    st.BindCol(3, &version);
    st.Execute();
    while (st.Fetch() == 0) {
      out.push_back({static_cast<int32_t>(task), static_cast<int32_t>(executor), static_cast<int32_t>(version)});
      task = executor = version = 0;
    }
  } catch (const MyDBException& error) {
    out.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

// Days since 1970-01-01 of a civil date, and back.
long DaysFromCivil(long y, long m, long d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(long z, long& y, long& m, long& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

std::string VReportQueries::DayStart(TIMESTAMP_STRUCT date, int days) {
  long y = 0, m = 0, d = 0;
  CivilFromDays(DaysFromCivil(date.year, date.month, date.day) + days, y, m, d);
  // Room for three longs of any value, so the text is never cut.
  char text[3 * 20 + 16];
  std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld 00:00:00", y, m, d);
  return text;
}

std::string VReportQueries::LikeFromWildcards(const std::string& pattern) {
  std::string out = pattern;
  for (char& c : out) {
    if (c == '*') c = '%';
    if (c == '?') c = '_';
  }
  return out;
}

VStoreResult VReportQueries::ControlReportTasks(int32_t kind, TIMESTAMP_STRUCT from, TIMESTAMP_STRUCT to,
                                                std::vector<TaskRow>& out) {
  Bound sql(kCurrentTasks);
  const bool known = kind == 0 || kind == 1 || kind == 2;
  if (known && !IsValidTimestamp(to)) {
    out.clear();
    return VStoreResult::Ok();
  }
  const bool hasFrom = IsValidTimestamp(from);
  if (kind == 0) {
    sql.Sql(" AND t.TaskDeadLine<").Date(DayStart(to));
    if (hasFrom) sql.Sql(" AND t.TaskDeadLine>=").Date(DayStart(from));
    sql.Sql(" AND t.TaskState<>6");
  } else if (kind == 1) {
    if (hasFrom) sql.Sql(" AND t.TaskDeadLine>=").Date(DayStart(from));
    sql.Sql(" AND t.TaskDeadLine<").Date(DayStart(to, 3));
    sql.Sql(" AND t.TaskState<>6");
  } else if (kind == 2) {
    sql.Sql(" AND t.TaskControlledTime>t.TaskDeadLine AND t.TaskDeadLine<").Date(DayStart(to));
    if (hasFrom) sql.Sql(" AND t.TaskDeadLine>=").Date(DayStart(from));
    sql.Sql(" AND t.TaskState=6");
  }
  sql.Sql(" ORDER BY t.TaskDeadLine ASC, t.hTask");
  return FetchTasks(m_db, sql, out);
}

VStoreResult VReportQueries::PeriodTasks(TIMESTAMP_STRUCT from, TIMESTAMP_STRUCT to, std::vector<TaskRow>& out) {
  Bound sql(kCurrentTasks);
  sql.Days("t.TaskDeadLine", from, to).Sql(" ORDER BY t.hTask");
  return FetchTasks(m_db, sql, out);
}

VStoreResult VReportQueries::CountFolderDocuments(const VFolderHandle& folder, TIMESTAMP_STRUCT from,
                                                  TIMESTAMP_STRUCT to, long& count) {
  count = 0;
  Bound sql("SELECT COUNT(*) FROM DocumentInfo WHERE hDocument<>0 AND hParentFolder=");
  sql.Number(folder.GetValue()).Days("Created", from, to);
  try {
    VDBStatement st(m_db.GetConnection());
    sql.Run(st);
    st.BindCol(1, &count);
    st.Execute();
    if (st.Fetch() != 0) count = 0;
  } catch (const MyDBException& error) {
    count = 0;
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VReportQueries::SearchDocuments(const ZMTDocumentQuery& q, std::vector<int32_t>& documents) {
  documents.clear();
  Bound sql("SELECT hDocument FROM DocumentInfo WHERE hDocument<>0 AND Category=1");
  bool fit = true;
  auto like = [&sql, &fit](const char* column, const std::string& pattern) {
    if (pattern.empty()) return;
    const std::string like = LikeFromWildcards(pattern);
    fit = fit && VSearchQuery::PatternFits(like);
    sql.Sql(" AND UPPER(").Sql(column).Sql(") LIKE UPPER(").Text(like).Sql(")");
  };
  like("Sender", q.Sender);
  like("SenderRegNum", q.SenderRegNum);
  sql.Days("SenderDate", q.SenderDateFrom, q.SenderDateTo);
  like("RegNum", q.RegNum);
  sql.Days("Created", q.CreatedFrom, q.CreatedTo);
  like("DocumentName", q.DocumentName);
  like("Residence", q.Residence);
  sql.Sql(" ORDER BY hDocument");
  // A pattern longer than the databases match, as a search refuses it.
  if (!fit) return VStoreResult::Unlogged(ERR_NAME_TOO_LONG);
  try {
    VDBStatement st(m_db.GetConnection());
    sql.Run(st);
    long handle = 0;
    st.BindCol(1, &handle);
    st.Execute();
    while (st.Fetch() == 0) documents.push_back(static_cast<int32_t>(handle));
  } catch (const MyDBException& error) {
    documents.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VReportQueries::DocumentTasks(int32_t document, int32_t executor, TIMESTAMP_STRUCT deadlineFrom,
                                           TIMESTAMP_STRUCT deadlineTo, std::vector<TaskRow>& out) {
  Bound sql(kCurrentTasks);
  sql.Sql(" AND t.TaskLink=").Text("D" + std::to_string(document));
  if (executor != 0) sql.Sql(" AND t.hTaskExecutor=").Number(executor);
  sql.Days("t.TaskDeadLine", deadlineFrom, deadlineTo).Sql(" ORDER BY t.hTask");
  return FetchTasks(m_db, sql, out);
}
