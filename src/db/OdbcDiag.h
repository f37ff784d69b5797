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

// Whether a failed call says that its connection itself is gone, so that no
// later call on it can succeed: a connection-class state (08xxx: the driver
// manager's 08003 on a closed handle, psqlODBC's 08S01 once the server is
// gone), a server that ended the session (57Pxx: shut down, crashed, not yet
// started again, database dropped, session timed out), the SQLite driver's
// refusal of a handle it closed (its whole message "not connected"), or the
// driver counting the connection dead (`deadByDriver`: psqlODBC's flag, which
// it sets whenever it gives the connection up, whatever state it reports).
// The text of a server's message is never read for it: psqlODBC appends the
// server's DETAIL, which holds row values, so a value could make any
// statement-level error look like a lost connection. A cancelled query
// (57014), a locked or full database file, and every statement-level error
// are not lost: the connection goes on serving.
bool IsConnectionLost(const OdbcDiag& diag, bool deadByDriver);
