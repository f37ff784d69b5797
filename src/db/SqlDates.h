// Dates in SQL text and the database's date order (the calendar itself is
// base/CalendarDates.h).
//
// Dates go into statements as "YYYY-MM-DD HH:MM:SS" between the caller's
// single quotes: the one form that SQLite compares correctly as text and that
// PostgreSQL reads the same under every DateStyle. All functions may run on
// any thread at once.
#pragma once

#include <sql.h>
#include <sqltypes.h>

#include <string>

#include "base/CalendarDates.h"

class VDB;
class VSQLString;

// "Date Format DDMMYYYY" (area "SQL", default 2): 1 month first, any other
// value day first; 2 asks the database (only a "Microsoft SQL Server" one
// answers; otherwise 3, day first). Computed once per process, asking `db`.
long GetSqlDateOrder(VDB& db);

// Appends the date and time (null: now, UTC).
void AppendSqlDateTime(std::string& sql, const VSystemTime* time = nullptr);
void AppendSqlDateTime(VSQLString& sql, const VSystemTime* time = nullptr);
void AppendSqlTimestamp(std::string& sql, const TIMESTAMP_STRUCT& ts);
void AppendSqlTimestamp(VSQLString& sql, const TIMESTAMP_STRUCT& ts);
// The timestamp between single quotes, or NULL when it is no date
// (IsValidTimestamp).
void AppendSqlTimestampOrNull(VSQLString& sql, const TIMESTAMP_STRUCT& ts);

