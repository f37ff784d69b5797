#include "db/VDBConnection.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include "db/MyDBException.h"
#include "db/OdbcDiag.h"
#include "db/VDBConnectionPool.h"
#include "platform/CodePage.h"
#include "platform/FileUtils.h"
#include "platform/VPaths.h"

namespace {

// ODBC's quoting of an attribute value: braces around it, a '}' doubled.
// Only a value that needs it is quoted (some drivers read a data source name
// with its braces).
std::string Braced(const char* value) {
  if (strpbrk(value, ";{}=") == nullptr && value[0] != ' ' && (value[0] == '\0' || value[strlen(value) - 1] != ' '))
    return value;
  std::string out = "{";
  for (const char* p = value; *p; ++p) {
    out += *p;
    if (*p == '}') out += '}';
  }
  out += '}';
  return out;
}

// SQLite keeps process-wide memory statistics by default: every allocation
// of every connection then takes one global mutex, and a writer holding the
// writers' turn waits there for the readers of other sessions. The server
// reads no such statistic, so they are switched off before the driver (which
// shares this process's SQLite library) starts SQLite. Once SQLite has
// started the call is refused and changes nothing.
void SetUpSqliteLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

std::string ReadInfo(SQLHDBC dbc, SQLUSMALLINT type) {
  char buf[255] = {};
  SQLSMALLINT len = 0;
  SQLRETURN rc = SQLGetInfo(dbc, type, buf, sizeof buf, &len);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return std::string();
  buf[sizeof buf - 1] = '\0';
  return buf;
}

}  // namespace

std::string VDBConnection::BuildConnectString(const char* user, const char* password, const char* source, int kind) {
  const char* src = source ? source : "";
  std::string cs;
  if (kind == kDBKindFile) {
    // WAL lets readers and the writer work at once; a locked database is
    // waited for (about twice Timeout ms) instead of failing at once.
    // The SQLite driver takes the value up to the next ';' and knows no
    // braces: a path holding ';' is refused by the constructor instead.
    cs = std::string("DRIVER=SQLite3;Database=") + src + ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
    // UPPER and LOWER that fold Cyrillic, from the server's own folder, so
    // case-insensitive matches work as on PostgreSQL; without the file
    // SQLite's own functions (ASCII only) stay.
    const std::string fold = VPaths::ProgramDirectory() + "libdkfold.so";
    if (fold.find_first_of(";{}") == std::string::npos && FileExists(fold.c_str())) cs += "LoadExt=" + fold + ";";
  } else {
    cs = "DSN=" + Braced(src) + ";";
    if (user && *user) cs += "UID=" + Braced(user) + ";";
    if (password && *password) cs += "PWD=" + Braced(password) + ";";
    // The server's texts are Windows-1251; PostgreSQL converts them to and
    // from the database's UTF-8. Literals never treat a backslash as an
    // escape. Other drivers ignore the attribute.
    cs += "ConnSettings={SET client_encoding TO 'WIN1251';SET standard_conforming_strings TO on};";
    // Parameters are put into the statement text by the driver instead of
    // a named server-side statement for each one: no DEALLOCATE round trip
    // after every prepared statement. Statement-level rollback inside a
    // transaction (savepoints) does not depend on it.
    cs += "UseServerSidePrepare=0;";
  }
  return cs;
}

VDBConnection::VDBConnection(const char* user, const char* password, VDBConnectionPool* pool, const char* source,
                             int kind)
    : m_pPool(pool), m_nKind(kind) {
  std::string cs = BuildConnectString(user, password, source, kind);
  if (kind == kDBKindFile && (source == nullptr || source[0] != '/')) {
    // Without an absolute path the driver would create a stray file named
    // after the connection string in the current folder.
    throw MyDBException("The database file must be given by an absolute path.", nullptr);
  }
  if (kind == kDBKindFile && strpbrk(source, ";{}") != nullptr) {
    throw MyDBException("The database file path must not contain ';', '{' or '}'.", nullptr);
  }
  if (cs.size() > kMaxConnectString) {
    throw MyDBException("The database connection string is too long (source, user name or password).", nullptr);
  }
  // Paths are passed as the bytes the server holds, as to every other file
  // call, so the file the driver opens is the one FileExists sees.
  std::string odbcCs = cs;

  if (kind == kDBKindFile) SetUpSqliteLibrary();
  CheckResult("SQLAllocHandle", SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_hEnv));
  // ODBC 3 for both kinds: both drivers speak it, and one set of SQLSTATEs
  // is easier on the callers.
  CheckResult("SQLSetEnvAttr",
              SQLSetEnvAttr(m_hEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
  CheckResult("SQLAllocHandle", SQLAllocHandle(SQL_HANDLE_DBC, m_hEnv, &m_hDbc));
  m_bDisconnected = false;  // from here Disconnect frees the handles
  if (kind == kDBKindDataSource) {
    // Bounded: a refused connection fails at once anyway, a server that
    // never answers fails here instead of holding the caller. A driver that
    // knows no such attribute connects as before.
    SQLSetConnectAttr(m_hDbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kLoginTimeoutSeconds)), SQL_IS_UINTEGER);
  }
  SQLCHAR out[1024];
  SQLSMALLINT outLen = 0;
  SQLRETURN rc =
      SQLDriverConnect(m_hDbc, nullptr, reinterpret_cast<SQLCHAR*>(odbcCs.data()),
                       static_cast<SQLSMALLINT>(odbcCs.size()), out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
  // The completed string may hold the password: it is not kept.
  memset(out, 0, sizeof out);
  memset(odbcCs.data(), 0, odbcCs.size());
  memset(cs.data(), 0, cs.size());
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    // Nothing was connected: only the handles are freed.
    OdbcDiag d = ReadOdbcDiag(SQL_HANDLE_DBC, m_hDbc);
    m_strErrorText = FormatOdbcError(rc, "SQLDriverConnect", d) + "Last SQL statement = <>\n";
    SQLFreeHandle(SQL_HANDLE_DBC, m_hDbc);
    SQLFreeHandle(SQL_HANDLE_ENV, m_hEnv);
    m_hDbc = SQL_NULL_HDBC;
    m_hEnv = SQL_NULL_HENV;
    m_bDisconnected = true;
    throw MyDBException(kind == kDBKindFile ? Utf8ToWin1251(m_strErrorText) : m_strErrorText, std::string());
  }
  m_strDbmsName = ReadInfo(m_hDbc, SQL_DBMS_NAME);
  m_strDbmsVersion = ReadInfo(m_hDbc, SQL_DBMS_VER);
  m_strDriverOdbcVersion = ReadInfo(m_hDbc, SQL_DRIVER_ODBC_VER);
  m_strDriverVersion = ReadInfo(m_hDbc, SQL_DRIVER_VER);
  m_strOdbcVersion = ReadInfo(m_hDbc, SQL_ODBC_VER);
  m_bUtf8 = strstr(m_strDbmsName.c_str(), "SQLite") != nullptr;
  m_bPostgreSQL = strstr(m_strDbmsName.c_str(), "PostgreSQL") != nullptr;
  if (kind == kDBKindFile) TuneFile();
}

void VDBConnection::TuneFile() {
  // Each connection keeps up to 32 MiB of the file's pages (SQLite's default
  // is 2 MiB), so a search that walks hundreds of pages reads them once.
  // The pages are not read through a memory map: in WAL mode every
  // connection drops its map whenever another one has written, and the
  // unmapping and the faults that follow cost more than the reads they
  // save as soon as documents are being added. The driver knows no such
  // attribute; a refusal leaves SQLite's defaults, which work the same.
  RunPragma("PRAGMA cache_size=-32768");
}

bool VDBConnection::RunPragma(const char* text) {
  if (m_bDisconnected || text == nullptr) return false;
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_hDbc, &statement))) return false;
  std::string sql = text;
  SQLRETURN rc = SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
  const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  if (ok)
    while (SQL_SUCCEEDED(SQLFetch(statement))) {
    }
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return ok;
}

VDBConnection::~VDBConnection() {
  Disconnect();
}

void VDBConnection::Disconnect() {
  if (m_bDisconnected) return;
  m_strDisconnectErrors.clear();
  auto note = [this](SQLRETURN rc, const char* fn, SQLSMALLINT type, SQLHANDLE h) {
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return;
    OdbcDiag d = ReadOdbcDiag(type, h);
    if (d.message.size() > 354) d.message.resize(354);
    m_strErrorText = FormatOdbcError(rc, fn, d);
    m_strDisconnectErrors += m_strErrorText;
  };
  // The kept statements belong to this connection: freed before it closes,
  // so a connection opened in its place starts with none of them.
  m_statements.Clear();
  if (m_hDbc != SQL_NULL_HDBC) {
    note(SQLDisconnect(m_hDbc), "SQLDisconnect", SQL_HANDLE_DBC, m_hDbc);
    note(SQLFreeHandle(SQL_HANDLE_DBC, m_hDbc), "SQLFreeHandle", SQL_HANDLE_DBC, m_hDbc);
    m_hDbc = SQL_NULL_HDBC;
  }
  if (m_hEnv != SQL_NULL_HENV) {
    note(SQLFreeHandle(SQL_HANDLE_ENV, m_hEnv), "SQLFreeHandle", SQL_HANDLE_ENV, m_hEnv);
    m_hEnv = SQL_NULL_HENV;
  }
  m_bDisconnected = true;
}

int VDBConnection::CheckResult(const char* function, SQLRETURN rc) {
  m_nLastResult = rc;
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) return 1;
  OdbcDiag d = m_hDbc != SQL_NULL_HDBC ? ReadOdbcDiag(SQL_HANDLE_DBC, m_hDbc) : ReadOdbcDiag(SQL_HANDLE_ENV, m_hEnv);
  m_strErrorText = FormatOdbcError(rc, function, d) + "Last SQL statement = <>\n";
  if (m_bUtf8) m_strErrorText = Utf8ToWin1251(m_strErrorText);
  if (m_bDisconnected && m_hEnv != SQL_NULL_HENV) {
    // Failed before the connection existed: free what was allocated.
    if (m_hDbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, m_hDbc);
    SQLFreeHandle(SQL_HANDLE_ENV, m_hEnv);
    m_hDbc = SQL_NULL_HDBC;
    m_hEnv = SQL_NULL_HENV;
  }
  Disconnect();
  throw MyDBException(m_strErrorText, std::string());
}

void VDBConnection::NoteConnectionLost() {
  const bool first = !m_bDoubtful.exchange(true);
  if (first && m_nKind == kDBKindDataSource && m_pPool != nullptr) m_pPool->DropAfterLoss();
}

void VDBConnection::NoteIfLost(const OdbcDiag& diag) {
  if (IsConnectionLost(diag, m_nKind == kDBKindDataSource && IsDeadByDriver())) NoteConnectionLost();
}

bool VDBConnection::IsDeadByDriver() const {
  if (m_bDisconnected || m_hDbc == SQL_NULL_HDBC) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc = SQLGetConnectAttr(m_hDbc, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

void VDBConnection::Release() {
  if (m_pPool != nullptr) {
    m_pPool->Release(m_nPoolKey);
  } else {
    m_nRefCount.fetch_sub(1);
  }
}
