/*
 * Runs one query with its first column bound to a 32-bit integer: ReadAll appends that value for
 * each fetched row, ReadFirst fetches once. Both let a thrown database failure reach the caller.
 */
#include "store/VIntQuery.h"

#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"

void VIntQuery::ReadAll(VDB& db, const VSQLString& sql, std::vector<int32_t>& values) {
  int32_t value = 0;
  VDBStatement statement(db.GetConnection());
  statement.Prepare(sql);
  statement.BindCol(1, SQL_C_SLONG, &value, 0);
  statement.Execute();
  while (statement.Fetch() == 0) values.push_back(value);
}

bool VIntQuery::ReadFirst(VDB& db, const VSQLString& sql, int32_t& value) {
  VDBStatement statement(db.GetConnection());
  statement.Prepare(sql);
  statement.BindCol(1, SQL_C_SLONG, &value, 0);
  statement.Execute();
  return statement.Fetch() == 0;
}
