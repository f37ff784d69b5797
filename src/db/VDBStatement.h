// One ODBC statement on a connection that the caller obtained from
// VDB::GetConnection. The statement gives the connection back when it is
// closed (at the latest in its destructor), and a failure closes it before
// MyDBException leaves, so a caller that catches the exception never holds a
// connection.
//
//   VDBStatement st(db.GetConnection());   // db: the server's VDB
//   st.Prepare(sql);                       // VSQLString: its values are bound
//   int32_t id = 0; char name[255] = "";
//   st.BindCol(1, SQL_C_SLONG, &id, 0);    // SQL_C_SLONG is 32-bit: int32_t
//   st.BindCol(2, SQL_C_CHAR, name, sizeof name);
//   st.Execute();
//   while (st.Fetch() == 0) { ... }
//
// A column or parameter bound again is filled or sent only through its last
// binding. A fetched NULL leaves the caller's buffer as it was. On a
// connection whose database holds UTF-8 (SQLite) the statement converts the
// SQL text, bound input strings and fetched strings between Windows-1251 and
// UTF-8; the caller only ever sees Windows-1251. One thread at a time;
// several statements may be open on one connection.
//
// Every text on its way to the database passes one check first: a
// statement whose SQL text or bound input text holds a byte that is no
// Windows-1251 character (0x98), or a NUL with more text after it, is
// refused before it reaches the driver (MyDBException::IsUnstorableText),
// on both databases alike. The file would keep such a byte as "?", and
// only what comes before such a NUL, so two different texts would be
// stored, and compared, as one; PostgreSQL refuses both. NULs that only end
// a text, as a C string's do, pass.
//
// Handles are kept by the connection (VDBStatementCache): a statement takes
// an idle handle when it opens, Prepare takes one already prepared with the
// same text when the statement has bound and run nothing yet, and Close
// gives the handle back with its cursor closed and its bindings dropped. A
// statement that failed frees its handle instead.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

class VDBConnection;
class VSQLString;

// Statements executed by the whole process (server statistics).
extern std::atomic<long> g_SqlStatementCount;

class VDBStatement {
 public:
  // Allocates the statement handle; on failure the connection is given back
  // and MyDBException is thrown. The second argument has no effect.
  explicit VDBStatement(VDBConnection* connection, int unused = 0);
  ~VDBStatement();
  VDBStatement(const VDBStatement&) = delete;
  VDBStatement& operator=(const VDBStatement&) = delete;

  // Frees the handle and gives the connection back, once.
  void Close();
  // Closes the cursor so a prepared statement can run again.
  void CloseCursor();

  // `length` -1: NUL-terminated. An empty text throws "Пустой SQL оператор.".
  void Prepare(const char* sql, long length = -1);
  // Prepares the builder's text with its values bound (see VSQLString); a
  // refused builder throws.
  void Prepare(const VSQLString& sql);
  // Binds a result column. The length given to the driver follows the type
  // (4 for SQL_C_SLONG/ULONG/FLOAT, 8 for DOUBLE, 16 for TIMESTAMP, the
  // caller's length for CHAR). Without an indicator the statement's own is
  // used.
  void BindCol(int column, SQLSMALLINT type, SQLPOINTER buffer, SQLLEN length, SQLLEN* indicator = nullptr);
  // Binds an integer column into a `long` (64 bits here, while the driver
  // writes 32): the statement fetches into a slot of its own and copies the
  // sign-extended value after each Fetch; a NULL leaves `target` as it was.
  void BindCol(int column, long* target);
  // Passes the arguments to SQLBindParameter (input strings checked, and
  // converted at the UTF-8 boundary, when the statement runs).
  void BindParameter(int number, SQLSMALLINT kind, SQLSMALLINT valueType, SQLSMALLINT sqlType, SQLULEN columnSize,
                     SQLSMALLINT digits, SQLPOINTER buffer, SQLLEN length, SQLLEN* indicator);
  // Binds a copy of the text / number as input parameter `number` (the
  // statement keeps the copy), for a statement written with its own '?'
  // markers. Client text takes the builder's road instead
  // (VSQLString::AppendValue), the one way text reaches SQL.
  void BindText(int number, const std::string& value);
  void BindLong(int number, long value);
  void Execute();
  // 0 when a row was fetched (also with information, e.g. a text cut to its
  // buffer), 100 when there are no more rows.
  short Fetch();
  void ExecDirect(const char* sql, long length = -1);
  void ExecDirect(const VSQLString& sql);
  // Rows touched by the last INSERT, UPDATE or DELETE (-1 when unknown).
  long GetRowCount();

  // The failure path: builds the error text, closes the statement (unless the
  // SQLSTATE is S1092) and throws MyDBException.
  int CheckResult(const char* function, SQLRETURN rc);
  [[noreturn]] void ThrowError(const char* text);

  const std::string& GetErrorText() const { return m_strErrorText; }

 private:
  // Longer CHAR columns of a UTF-8 connection are read after each fetch
  // (ReadLongText) instead of bound.
  static constexpr SQLLEN kLongTextColumn = 1024;
  struct Column {
    int column;
    SQLPOINTER buffer;  // caller's buffer
    SQLLEN length;
    SQLLEN* indicator;  // caller's or ours
    // What the driver fills on a UTF-8 connection: left unset, since the
    // driver writes only its text and the terminating zero. Null for a long
    // text column, which is read instead.
    std::unique_ptr<char[]> utf8;
    size_t utf8Size = 0;  // the UTF-8 form's buffer, or what a long text may take
    SQLLEN utf8Indicator = 0;
  };
  struct LongColumn {
    int column;
    long* target;
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
  };
  struct Parameter {
    int number;
    SQLSMALLINT kind, valueType, sqlType;
    SQLULEN columnSize;
    SQLSMALLINT digits;
    SQLPOINTER buffer;
    SQLLEN length;
    SQLLEN* indicator;
    std::string utf8;
    SQLLEN utf8Indicator = 0;
  };

  std::string ToDriver(const char* sql, size_t length) const;
  // Refuses the statement (closed, nothing run) when `text` holds a byte
  // that is no Windows-1251 character or a NUL with more text after it.
  void RequireStorable(const char* text, size_t length);
  // Closes the cursor and drops the bindings so the handle can be kept;
  // false when the driver refused any of it.
  bool ResetForReuse();
  // The builder's text with '?' for its bound values (refused: throws).
  std::string BoundText(const VSQLString& sql, std::vector<std::string>& values);
  void BindValues(const std::vector<std::string>& values);
  void ConvertParameters();
  // Whether the statement about to run writes to an SQLite file (it then
  // takes the writers' turn, VDBWriteGate).
  bool WritesFile() const;
  // Throws, running nothing, when the commit fault fails this write.
  void CheckCommitFault();
  void ConvertFetchedColumns();
  // A long text column's UTF-8 text of the row fetched, in pieces; false
  // when it is NULL.
  bool ReadLongText(const Column& c, std::string& utf8);
  // The Windows-1251 text into the caller's buffer (cut to it) and its
  // length into the indicator.
  void StoreFetchedText(const Column& c, const std::string& text);
  SQLLEN* OwnIndicator(int column);
  // Forget this statement's own slots of a column or parameter that is bound
  // again, so only its last binding is filled or sent.
  void ForgetColumn(int column);
  void ForgetParameter(int number);

  std::string m_strErrorText;
  std::string m_strFreeErrors;
  std::string m_strLastStatement;
  VDBConnection* m_pConnection;  // not owned; given back on close
  bool m_bClosed = false;
  SQLHDBC m_hDbc;
  SQLHENV m_hEnv;
  SQLHSTMT m_hStmt = SQL_NULL_HSTMT;
  SQLRETURN m_nLastResult = SQL_SUCCESS;
  bool m_bUtf8;
  // The driver text the handle is prepared with (empty: none, or run
  // directly), whether anything was bound or run on it, and whether a call
  // failed (its handle is then not kept).
  std::string m_strPrepared;
  bool m_bTouched = false;
  bool m_bFailed = false;
  std::deque<SQLLEN> m_indicators;  // own indicator per column (stable addresses)
  // The driver holds the addresses of these slots: lists, so that dropping
  // the slot of a column bound again moves no other.
  std::list<Column> m_columns;           // bound CHAR columns of a UTF-8 connection
  std::deque<Parameter> m_params;        // bound CHAR input parameters
  std::list<LongColumn> m_longColumns;   // integer columns bound into longs
  std::deque<std::string> m_ownedTexts;  // values bound from VSQLString / BindText
  std::deque<SQLLEN> m_ownedIndicators;
  std::deque<SQLINTEGER> m_ownedLongs;
};
