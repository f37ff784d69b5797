// The SQL dialect the server's statements are written in, chosen by the
// "DB type" setting: "ACCESS" (exact, the default) selects the forms written
// for the SQLite database file, any other value ("Microsoft SQL Server",
// "PostgreSQL") the forms written for PostgreSQL. Independent of "Use ODBC
// DSN", which selects the connection mode and the scripts.
//
// Set once when the server settings are loaded (and by tests); read from any
// thread.
#pragma once

#include <string>

class VSqlDialect {
 public:
  // Stores the setting and sets the literal length limit from it.
  static void SetDbType(const std::string& dbType);
  static std::string GetDbType();
  // "DB type" is exactly "ACCESS".
  static bool IsAccess();
  // "DB type" is "Microsoft SQL Server" or "PostgreSQL", letter case ignored.
  static bool IsSqlServer();
  // Type names of the dialect: a long text and a date and time.
  static const char* LongTextType();
  static const char* DateTimeType();
};
