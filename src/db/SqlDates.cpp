/*
 * Writes dates into SQL text in one fixed form, and works out once per process which date order
 * the database uses, from a registry setting or by asking SQL Server. The VSQLString overloads
 * format into a std::string first and append that as text.
 */
#include "db/SqlDates.h"

#include <strings.h>

#include <cstdio>
#include <mutex>

#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "db/VSqlDialect.h"
#include "base/TextUtils.h"
#include "base/VRegKey.h"

namespace {

std::string FormatDate(int year, int month, int day, int hour, int minute, int second) {
  char buf[64];
  // Each field is zero-padded, so a year below 1000 still takes four digits.
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

long DetectDateOrder(VDB& db) {
  uint32_t format = 2;
  VRegKey(std::string(kServerRegistryRoot) + "SQL").GetDWORD("Date Format DDMMYYYY", format, 2u);
  // Any configured value other than 2 is returned as it is, without asking the database.
  if (format != 2) return static_cast<long>(format);
  long order = 3;
  if (!VSqlDialect::IsSqlServer()) return order;
  try {
    VDBStatement st(db.GetConnection());
    st.Prepare("SELECT dateformat FROM master..syslanguages WHERE name = @@LANGUAGE");
    char answer[255] = "";
    st.BindCol(1, SQL_C_CHAR, answer, sizeof answer);
    st.Execute();
    if (st.Fetch() == 0) {
      // Compared ignoring case: mdy gives 1, dmy keeps 3, and any other answer gives 0.
      if (strcasecmp(answer, "mdy") == 0)
        order = 1;
      else if (strcasecmp(answer, "dmy") != 0)
        order = 0;
    }
  } catch (...) {
    // Any failure keeps day first.
  }
  return order;
}

}  // namespace

long GetSqlDateOrder(VDB& db) {
  static std::once_flag once;
  static long order = 3;
  // Only the first caller's db is ever asked; later calls return the stored order whatever db they
  // pass.
  std::call_once(once, [&db] { order = DetectDateOrder(db); });
  return order;
}

void AppendSqlDateTime(std::string& sql, const VSystemTime* time) {
  VSystemTime st = time ? *time : GetUtcSystemTime();
  sql += FormatDate(st.year, st.month, st.day, st.hour, st.minute, st.second);
}

void AppendSqlDateTime(VSQLString& sql, const VSystemTime* time) {
  std::string s;
  AppendSqlDateTime(s, time);
  sql.AppendText(s);
}

// The timestamp's fraction is dropped: only whole seconds are written.
void AppendSqlTimestamp(std::string& sql, const TIMESTAMP_STRUCT& ts) {
  sql += FormatDate(static_cast<int16_t>(ts.year), ts.month, ts.day, ts.hour, ts.minute, ts.second);
}

void AppendSqlTimestamp(VSQLString& sql, const TIMESTAMP_STRUCT& ts) {
  std::string s;
  AppendSqlTimestamp(s, ts);
  sql.AppendText(s);
}

void AppendSqlTimestampOrNull(VSQLString& sql, const TIMESTAMP_STRUCT& ts) {
  if (!IsValidTimestamp(ts)) {
    sql += "NULL";
    return;
  }
  sql += "'";
  AppendSqlTimestamp(sql, ts);
  sql += "'";
}
