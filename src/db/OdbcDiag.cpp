#include "db/OdbcDiag.h"

#include <sqlext.h>

OdbcDiag ReadOdbcDiag(SQLSMALLINT handleType, SQLHANDLE handle) {
  OdbcDiag d;
  if (handle == SQL_NULL_HANDLE) return d;
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR msg[1024] = {};
  SQLSMALLINT len = 0;
  SQLRETURN rc = SQLGetDiagRec(handleType, handle, 1, state, &native, msg, sizeof msg, &len);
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

bool IsConnectionLost(const OdbcDiag& diag) {
  const std::string& s = diag.state;
  if (s.size() == 5 && s[0] == '0' && s[1] == '8') return true;
  if (s.size() == 5 && s.compare(0, 3, "57P") == 0) return true;
  // psqlODBC adds this line to whatever the server said last, whatever the
  // state; "<call> unable due to the connection lost" is its refusal of any
  // later call on the connection.
  const std::string& m = diag.message;
  if (m.find("connection has been lost") != std::string::npos ||
      m.find("due to the connection lost") != std::string::npos)
    return true;
  // The SQLite driver's refusal of a statement on a handle it closed.
  return (s == "HY000" || s == "S1000") && m.find("not connected") != std::string::npos;
}
