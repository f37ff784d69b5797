// Reads the first diagnostic record of an ODBC handle: the SQLSTATE and the
// driver's message (cut at 1023 bytes). Shared by connections and statements.
#pragma once

#include <sql.h>

#include <string>

struct OdbcDiag {
  std::string state;    // 5 characters, or empty
  std::string message;  // the driver's text, in the driver's encoding
};

OdbcDiag ReadOdbcDiag(SQLSMALLINT handleType, SQLHANDLE handle);

// "Error <rc> performing <function>\nSQLState = <state>\nSQL message = <msg>\n"
std::string FormatOdbcError(SQLRETURN rc, const char* function, const OdbcDiag& diag);
