/*
 * Reads an ODBC handle's first diagnostic record, formats an error text from it, and judges from
 * the SQLSTATE, the message and the driver's flag whether the connection is gone.
 */
#include "db/OdbcDiag.h"

#include <sqlext.h>

OdbcDiag ReadOdbcDiag(SQLSMALLINT handleType, SQLHANDLE handle) {
  OdbcDiag d;
  if (handle == SQL_NULL_HANDLE) return d;
  // Six bytes: the five-character SQLSTATE and its terminator.
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR msg[1024] = {};
  SQLSMALLINT len = 0;
  SQLRETURN rc = SQLGetDiagRec(handleType, handle, 1, state, &native, msg, sizeof msg, &len);
  // A handle without a diagnostic record, or a failed read, leaves both fields empty.
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    d.state = reinterpret_cast<const char*>(state);
    d.message = reinterpret_cast<const char*>(msg);
  }
  return d;
}

std::string FormatOdbcError(SQLRETURN rc, const char* function, const OdbcDiag& diag) {
  return "Error " + std::to_string(rc) + " performing " + function + "\nSQLState = " + diag.state +
         "\nSQL message = " + diag.message + "\n";
}

bool IsConnectionLost(const OdbcDiag& diag, bool deadByDriver) {
  if (deadByDriver) return true;
  const std::string& s = diag.state;
  if (s.size() == 5 && s[0] == '0' && s[1] == '8') return true;
  if (s.size() == 5 && s.compare(0, 3, "57P") == 0) return true;
  // Only the whole message matches, so a longer text holding those words does not count as lost.
  return (s == "HY000" || s == "S1000") && diag.message == "not connected";
}
