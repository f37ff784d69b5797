// HarnessRows: filling the database of a command harness fast for the
// benchmarks that run commands in a session in memory: one statement, and
// many rows of one table in multi-row inserts.
#pragma once

#include <functional>
#include <string>

#include "db/VDBStatement.h"
#include "support/CommandHarness.h"

inline void Exec(CommandHarness& h, const std::string& sql) {
  VDBStatement statement(h.host.objects.GetDatabase().GetConnection());
  statement.ExecDirect(sql.c_str());
}

// Rows of one table in statements of 500 rows, in transactions of 10,000.
inline void InsertRows(CommandHarness& h, const std::string& head, long count,
                       const std::function<std::string(long)>& row) {
  std::string sql;
  for (long i = 1; i <= count; ++i) {
    if ((i - 1) % 10000 == 0) Exec(h, "BEGIN");
    sql += sql.empty() ? head + " VALUES " : ",";
    sql += "(" + row(i) + ")";
    if (i % 500 == 0 || i == count) {
      Exec(h, sql);
      sql.clear();
    }
    if (i % 10000 == 0 || i == count) Exec(h, "COMMIT");
  }
}
