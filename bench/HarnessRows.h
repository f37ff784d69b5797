// HarnessRows: filling a database fast for the benchmarks (the database of
// a command harness that runs commands in a session in memory, or a server
// program's, through a connection of the benchmark's own): one statement,
// and many rows of one table in multi-row inserts.
#pragma once

#include <functional>
#include <string>

#include "db/VDBStatement.h"
#include "support/CommandHarness.h"

inline void Exec(VDB& db, const std::string& sql) {
  VDBStatement statement(db.GetConnection());
  statement.ExecDirect(sql.c_str());
}

inline void Exec(CommandHarness& h, const std::string& sql) {
  Exec(h.host.objects.GetDatabase(), sql);
}

// Rows of one table in statements of 500 rows, in transactions of 10,000.
inline void InsertRows(VDB& db, const std::string& head, long count, const std::function<std::string(long)>& row) {
  std::string sql;
  for (long i = 1; i <= count; ++i) {
    if ((i - 1) % 10000 == 0) Exec(db, "BEGIN");
    sql += sql.empty() ? head + " VALUES " : ",";
    sql += "(" + row(i) + ")";
    if (i % 500 == 0 || i == count) {
      Exec(db, sql);
      sql.clear();
    }
    if (i % 10000 == 0 || i == count) Exec(db, "COMMIT");
  }
}

inline void InsertRows(CommandHarness& h, const std::string& head, long count,
                       const std::function<std::string(long)>& row) {
  InsertRows(h.host.objects.GetDatabase(), head, count, row);
}
