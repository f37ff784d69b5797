#include "db/VDBStatement.h"

#include "db/VDBWriteGate.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "db/MyDBException.h"
#include "db/OdbcDiag.h"
#include "db/VDBConnection.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "platform/CodePage.h"

std::atomic<long> g_SqlStatementCount{0};

namespace {
constexpr const char* kEmptyStatement = "Пустой SQL оператор.";
}

VDBStatement::VDBStatement(VDBConnection* connection, int)
    : m_pConnection(connection),
      m_hDbc(connection ? connection->GetDbcHandle() : SQL_NULL_HDBC),
      m_hEnv(connection ? connection->GetEnvHandle() : SQL_NULL_HENV),
      m_bUtf8(connection ? connection->IsUtf8() : false) {
  if (connection == nullptr) {
    m_bClosed = true;
    throw MyDBException("Нет соединения с базой данных.", nullptr);
  }
  m_hStmt = connection->Statements().TakeIdle();
  if (m_hStmt == SQL_NULL_HSTMT) CheckResult("SQLAllocStmt", SQLAllocHandle(SQL_HANDLE_STMT, m_hDbc, &m_hStmt));
}

VDBStatement::~VDBStatement() {
  Close();
}

void VDBStatement::Close() {
  if (m_bClosed) return;
  m_bClosed = true;
  m_strFreeErrors.clear();
  if (m_hStmt != SQL_NULL_HSTMT && !m_bFailed && ResetForReuse()) {
    // Kept for the next statement of this connection (prepared with its
    // text when it was prepared); a failed statement's handle never is.
    m_pConnection->Statements().Put(m_strPrepared, m_hStmt);
    m_hStmt = SQL_NULL_HSTMT;
  }
  if (m_hStmt != SQL_NULL_HSTMT) {
    SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, m_hStmt);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      OdbcDiag d = ReadOdbcDiag(SQL_HANDLE_STMT, m_hStmt);
      m_strErrorText = FormatOdbcError(rc, "SQLFreeStmt", d);
      m_strFreeErrors += m_strErrorText;
    }
    m_hStmt = SQL_NULL_HSTMT;
  }
  m_pConnection->Release();
}

bool VDBStatement::ResetForReuse() {
  // No cursor, no column and no parameter of this statement may stay with
  // the driver: the buffers they point to go with this object.
  for (SQLUSMALLINT option : {SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS})
    if (!SQL_SUCCEEDED(SQLFreeStmt(m_hStmt, option))) return false;
  return true;
}

void VDBStatement::CloseCursor() {
  if (m_hStmt == SQL_NULL_HSTMT) return;
  SQLCancel(m_hStmt);
  SQLRETURN rc = SQLFreeStmt(m_hStmt, SQL_CLOSE);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    OdbcDiag d = ReadOdbcDiag(SQL_HANDLE_STMT, m_hStmt);
    m_strErrorText = FormatOdbcError(rc, "SQLFreeStmt", d);
    m_strFreeErrors += m_strErrorText;
  }
  m_strLastStatement.clear();
}

std::string VDBStatement::ToDriver(const char* sql, size_t length) const {
  std::string text(sql, length);
  return m_bUtf8 ? Win1251ToUtf8(text) : text;
}

void VDBStatement::RequireStorable(const char* text, size_t length) {
  // A NUL followed by more text: the database file would keep only what
  // comes before it (two texts made one), PostgreSQL refuses the byte.
  // Trailing NULs are a C string's end and harm nothing.
  const char* nul = static_cast<const char*>(memchr(text, '\0', length));
  size_t inner = length;
  if (nul != nullptr) {
    for (const char* p = nul; p < text + length; ++p)
      if (*p != '\0') {
        inner = static_cast<size_t>(nul - text);
        break;
      }
  }
  const size_t odd = FindNonWin1251Byte(text, length);
  const size_t at = std::min(odd, inner);
  if (at == length) return;
  m_strErrorText = at == inner ? "Текст содержит нулевой байт внутри (позиция " + std::to_string(at) + ")"
                               : "Текст содержит байт без символа в кодировке Windows-1251 (позиция " +
                                     std::to_string(at) + ")";
  // The statement's beginning names it; its values may be long.
  constexpr size_t kShown = 200;
  std::string statement = m_strLastStatement.substr(0, kShown);
  if (m_strLastStatement.size() > kShown) statement += "...";
  // Nothing reached the driver: the handle is kept, the connection sound.
  if (m_pConnection != nullptr) m_pConnection->NoteRefusedStatement();
  Close();
  throw MyDBException(m_strErrorText, statement, MyDBException::Kind::UnstorableText);
}

void VDBStatement::Prepare(const char* sql, long length) {
  if (m_bClosed) ThrowError("Оператор SQL уже закрыт.");
  if (sql == nullptr) length = 0;
  if (length < 0) length = static_cast<long>(strlen(sql));
  if (length == 0) ThrowError(kEmptyStatement);
  m_strLastStatement.assign(sql, static_cast<size_t>(length));
  RequireStorable(sql, static_cast<size_t>(length));
  std::string text = ToDriver(sql, static_cast<size_t>(length));
  if (!m_bTouched) {
    // A handle of this connection already prepared with the same text is
    // taken instead; the one held so far, untouched, goes back.
    VDBStatementCache& kept = m_pConnection->Statements();
    const SQLHSTMT prepared = kept.TakePrepared(text);
    if (prepared != SQL_NULL_HSTMT) {
      kept.Put(m_strPrepared, m_hStmt);
      m_hStmt = prepared;
      m_strPrepared = std::move(text);
      return;
    }
  }
  m_strPrepared.clear();
  CheckResult("SQLPrepare",
              SQLPrepare(m_hStmt, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())));
  m_strPrepared = std::move(text);
}

std::string VDBStatement::BoundText(const VSQLString& sql, std::vector<std::string>& values) {
  if (m_bClosed) ThrowError("Оператор SQL уже закрыт.");
  if (sql.IsRefused()) {
    m_strLastStatement = sql.str();
    ThrowError(sql.GetRefusal().c_str());
  }
  std::string text;
  sql.BuildBound(text, values);
  return text;
}

void VDBStatement::Prepare(const VSQLString& sql) {
  std::vector<std::string> values;
  std::string text = BoundText(sql, values);
  Prepare(text.c_str(), static_cast<long>(text.size()));
  m_strLastStatement = sql.str();  // the readable form, for error texts
  BindValues(values);
}

void VDBStatement::BindText(int number, const std::string& value) {
  if (m_bClosed) ThrowError("Оператор SQL уже закрыт.");
  RequireStorable(value.data(), value.size());
  m_bTouched = true;
  ForgetParameter(number);
  m_ownedTexts.push_back(m_bUtf8 ? Win1251ToUtf8(value) : value);
  std::string& v = m_ownedTexts.back();
  m_ownedIndicators.push_back(static_cast<SQLLEN>(v.size()));
  SQLULEN size = v.empty() ? 1 : v.size();
  CheckResult("SQLBindParameter", SQLBindParameter(m_hStmt, static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT,
                                                   SQL_C_CHAR, size > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR, size, 0,
                                                   v.data(), static_cast<SQLLEN>(v.size()), &m_ownedIndicators.back()));
}

void VDBStatement::BindLong(int number, long value) {
  if (m_bClosed) ThrowError("Оператор SQL уже закрыт.");
  m_bTouched = true;
  ForgetParameter(number);
  m_ownedLongs.push_back(static_cast<SQLINTEGER>(value));
  CheckResult("SQLBindParameter", SQLBindParameter(m_hStmt, static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT,
                                                   SQL_C_SLONG, SQL_INTEGER, 0, 0, &m_ownedLongs.back(), 0, nullptr));
}

void VDBStatement::BindValues(const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) BindText(static_cast<int>(i + 1), values[i]);
}

void VDBStatement::ForgetParameter(int number) {
  // Every kept parameter is bound afresh at each run, so dropping one here
  // leaves no stale address with the driver.
  for (auto it = m_params.begin(); it != m_params.end();) {
    if (it->number == number)
      it = m_params.erase(it);
    else
      ++it;
  }
}

void VDBStatement::ForgetColumn(int column) {
  m_columns.remove_if([column](const Column& c) { return c.column == column; });
  m_longColumns.remove_if([column](const LongColumn& c) { return c.column == column; });
}

SQLLEN* VDBStatement::OwnIndicator(int column) {
  while (static_cast<int>(m_indicators.size()) < column) m_indicators.push_back(0);
  return &m_indicators[static_cast<size_t>(column - 1)];
}

void VDBStatement::BindCol(int column, SQLSMALLINT type, SQLPOINTER buffer, SQLLEN length, SQLLEN* indicator) {
  if (m_bClosed) ThrowError("Оператор SQL уже закрыт.");
  if (column < 1) ThrowError("Неверный номер столбца.");
  m_bTouched = true;
  SQLLEN len;
  switch (type) {
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      len = 4;
      break;
    case SQL_C_DOUBLE:
      len = 8;
      break;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      len = 16;
      break;
    case SQL_C_CHAR:
      len = length;
      break;
    default:
      len = 0;
  }
  if (indicator == nullptr) indicator = OwnIndicator(column);
  ForgetColumn(column);  // only the last binding of a column is filled
  if (type == SQL_C_CHAR && m_bUtf8 && len > kLongTextColumn) {
    // A long text column is read after each fetch in pieces (SQLGetData),
    // as long as its text is: a bound buffer for the UTF-8 form of a full
    // one would be allocated and filled by the driver on every row.
    SQLBindCol(m_hStmt, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, nullptr, 0, nullptr);
    m_columns.push_back(Column{column, buffer, len, indicator, nullptr, static_cast<size_t>(len) * 3 + 1, 0});
    return;
  }
  if (type == SQL_C_CHAR && m_bUtf8 && len > 0) {
    // The driver fills a buffer of ours large enough for the UTF-8 form of a
    // full Windows-1251 buffer; Fetch converts it into the caller's.
    const size_t size = static_cast<size_t>(len) * 3 + 1;
    m_columns.push_back(Column{column, buffer, len, indicator, std::unique_ptr<char[]>(new char[size]), size, 0});
    Column& c = m_columns.back();
    c.utf8[0] = '\0';
    CheckResult("SQLBindCol", SQLBindCol(m_hStmt, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, c.utf8.get(),
                                         static_cast<SQLLEN>(c.utf8Size), &c.utf8Indicator));
    return;
  }
  CheckResult("SQLBindCol", SQLBindCol(m_hStmt, static_cast<SQLUSMALLINT>(column), type, buffer, len, indicator));
}

void VDBStatement::BindCol(int column, long* target) {
  if (m_bClosed) ThrowError("Оператор SQL уже закрыт.");
  if (column < 1) ThrowError("Неверный номер столбца.");
  m_bTouched = true;
  ForgetColumn(column);
  m_longColumns.push_back(LongColumn{column, target});
  LongColumn& c = m_longColumns.back();
  CheckResult("SQLBindCol", SQLBindCol(m_hStmt, static_cast<SQLUSMALLINT>(column), SQL_C_SLONG, &c.value,
                                       sizeof c.value, &c.indicator));
}

void VDBStatement::BindParameter(int number, SQLSMALLINT kind, SQLSMALLINT valueType, SQLSMALLINT sqlType,
                                 SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER buffer, SQLLEN length,
                                 SQLLEN* indicator) {
  if (m_bClosed) ThrowError("Оператор SQL уже закрыт.");
  m_bTouched = true;
  ForgetParameter(number);  // only the last binding of a parameter is used
  if (valueType == SQL_C_CHAR && kind == SQL_PARAM_INPUT) {
    // Checked (and converted) at every Execute, since the caller may change
    // the buffer between runs of a prepared statement.
    m_params.push_back(
        Parameter{number, kind, valueType, sqlType, columnSize, digits, buffer, length, indicator, {}, 0});
    return;
  }
  CheckResult("SQLBindParameter", SQLBindParameter(m_hStmt, static_cast<SQLUSMALLINT>(number), kind, valueType, sqlType,
                                                   columnSize, digits, buffer, length, indicator));
}

void VDBStatement::ConvertParameters() {
  for (Parameter& p : m_params) {
    const char* src = static_cast<const char*>(p.buffer);
    SQLLEN ind = p.indicator ? *p.indicator : SQL_NTS;
    const bool null = ind == SQL_NULL_DATA || src == nullptr;
    if (!null) {
      const size_t n = ind == SQL_NTS ? strnlen(src, p.length > 0 ? static_cast<size_t>(p.length) : SIZE_MAX)
                                      : static_cast<size_t>(ind);
      RequireStorable(src, n);
      if (m_bUtf8) p.utf8 = Win1251ToUtf8(std::string(src, n));
    }
    if (!m_bUtf8) {
      // The driver takes the caller's buffer as it stands.
      CheckResult("SQLBindParameter",
                  SQLBindParameter(m_hStmt, static_cast<SQLUSMALLINT>(p.number), p.kind, p.valueType, p.sqlType,
                                   p.columnSize, p.digits, p.buffer, p.length, p.indicator));
      continue;
    }
    if (null) p.utf8.clear();
    p.utf8Indicator = null ? SQL_NULL_DATA : static_cast<SQLLEN>(p.utf8.size());
    SQLULEN size = p.columnSize < p.utf8.size() ? p.utf8.size() : p.columnSize;
    CheckResult("SQLBindParameter", SQLBindParameter(m_hStmt, static_cast<SQLUSMALLINT>(p.number), p.kind, SQL_C_CHAR,
                                                     p.sqlType, size == 0 ? 1 : size, p.digits, p.utf8.data(),
                                                     static_cast<SQLLEN>(p.utf8.size()), &p.utf8Indicator));
  }
}

bool VDBStatement::ReadLongText(const Column& c, std::string& utf8) {
  // At most what a bound buffer of the UTF-8 form would have held.
  const size_t most = c.utf8Size - 1;
  utf8.clear();
  char piece[4096];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(m_hStmt, static_cast<SQLUSMALLINT>(c.column), SQL_C_CHAR, piece, sizeof piece, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) CheckResult("SQLGetData", rc);
    if (indicator == SQL_NULL_DATA) return false;
    const bool more = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof piece);
    utf8.append(piece, more ? sizeof piece - 1 : static_cast<size_t>(indicator));
    if (!more || rc == SQL_SUCCESS || utf8.size() >= most) break;
  }
  if (utf8.size() > most) utf8.resize(most);
  return true;
}

void VDBStatement::ConvertFetchedColumns() {
  // Long texts in column order: a driver may give pieces only in that order.
  std::vector<Column*> longTexts;
  for (Column& c : m_columns)
    if (!c.utf8) longTexts.push_back(&c);
  std::sort(longTexts.begin(), longTexts.end(), [](const Column* a, const Column* b) { return a->column < b->column; });
  std::string utf8;
  for (Column* c : longTexts) {
    if (!ReadLongText(*c, utf8)) {
      *c->indicator = SQL_NULL_DATA;
      continue;  // the caller's buffer stays as it was
    }
    StoreFetchedText(*c, Utf8ToWin1251(utf8));
  }
  for (Column& c : m_columns) {
    if (!c.utf8) continue;
    if (c.utf8Indicator == SQL_NULL_DATA) {
      *c.indicator = SQL_NULL_DATA;
      continue;  // the caller's buffer stays as it was
    }
    StoreFetchedText(c, Utf8ToWin1251(std::string(c.utf8.get(), strnlen(c.utf8.get(), c.utf8Size))));
  }
}

void VDBStatement::StoreFetchedText(const Column& c, const std::string& text) {
  size_t n = text.size() < static_cast<size_t>(c.length) ? text.size() : static_cast<size_t>(c.length) - 1;
  memcpy(c.buffer, text.data(), n);
  static_cast<char*>(c.buffer)[n] = '\0';
  *c.indicator = static_cast<SQLLEN>(text.size());
}

bool VDBStatement::WritesFile() const {
  return m_pConnection != nullptr && m_pConnection->GetKind() == kDBKindFile &&
         VDBWriteGate::IsWrite(m_strLastStatement.data(), m_strLastStatement.size());
}

void VDBStatement::Execute() {
  if (m_bClosed) ThrowError("Оператор SQL уже закрыт.");
  m_bTouched = true;
  ConvertParameters();
  g_SqlStatementCount.fetch_add(1);
  CheckCommitFault();
  const VDBWriteGate::Turn turn(WritesFile());
  CheckResult("SQLExecute", SQLExecute(m_hStmt));
}

short VDBStatement::Fetch() {
  if (m_bClosed) ThrowError("Оператор SQL уже закрыт.");
  SQLRETURN rc = SQLFetch(m_hStmt);
  m_nLastResult = rc;
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) CheckResult("SQLFetch", rc);
  if (rc == SQL_NO_DATA) return SQL_NO_DATA;
  if (!m_columns.empty()) ConvertFetchedColumns();
  for (const LongColumn& c : m_longColumns)
    if (c.indicator != SQL_NULL_DATA && c.target != nullptr) *c.target = c.value;
  return 0;
}

void VDBStatement::ExecDirect(const char* sql, long length) {
  if (m_bClosed) ThrowError("Оператор SQL уже закрыт.");
  if (sql == nullptr) length = 0;
  if (length < 0) length = static_cast<long>(strlen(sql));
  if (length == 0) ThrowError(kEmptyStatement);
  m_bTouched = true;
  m_strPrepared.clear();  // the handle now holds this text, run directly
  m_strLastStatement.assign(sql, static_cast<size_t>(length));
  RequireStorable(sql, static_cast<size_t>(length));
  std::string text = ToDriver(sql, static_cast<size_t>(length));
  ConvertParameters();
  g_SqlStatementCount.fetch_add(1);
  CheckCommitFault();
  const VDBWriteGate::Turn turn(WritesFile());
  CheckResult("SQLExecDirect",
              SQLExecDirect(m_hStmt, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())));
  m_strLastStatement.clear();
}

void VDBStatement::ExecDirect(const VSQLString& sql) {
  std::vector<std::string> values;
  std::string text = BoundText(sql, values);
  if (text.empty()) ThrowError(kEmptyStatement);
  m_bTouched = true;
  m_strPrepared.clear();  // the handle now holds this text, run directly
  m_strLastStatement = sql.str();
  RequireStorable(text.data(), text.size());
  BindValues(values);
  std::string driverText = ToDriver(text.data(), text.size());
  ConvertParameters();
  g_SqlStatementCount.fetch_add(1);
  CheckCommitFault();
  const VDBWriteGate::Turn turn(WritesFile());
  CheckResult("SQLExecDirect", SQLExecDirect(m_hStmt, reinterpret_cast<SQLCHAR*>(driverText.data()),
                                             static_cast<SQLINTEGER>(driverText.size())));
  m_strLastStatement.clear();
}

long VDBStatement::GetRowCount() {
  if (m_bClosed) return -1;
  SQLLEN n = -1;
  if (!SQL_SUCCEEDED(SQLRowCount(m_hStmt, &n))) return -1;
  return static_cast<long>(n);
}

int VDBStatement::CheckResult(const char* function, SQLRETURN rc) {
  m_nLastResult = rc;
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) return 1;
  OdbcDiag d =
      m_hStmt != SQL_NULL_HSTMT ? ReadOdbcDiag(SQL_HANDLE_STMT, m_hStmt) : ReadOdbcDiag(SQL_HANDLE_DBC, m_hDbc);
  // A connection whose session is gone is never lent again: its pool opens
  // a fresh one in its place, so a database restart costs the commands that
  // ran into it and no more.
  if (m_pConnection != nullptr) m_pConnection->NoteIfLost(d);
  if (m_bUtf8) d.message = Utf8ToWin1251(d.message);
  m_strErrorText = FormatOdbcError(rc, function, d) + "Last SQL statement = <" + m_strLastStatement + ">\n";
  std::string statement = m_strLastStatement;
  if (m_pConnection != nullptr) m_pConnection->NoteStatementFailure();
  m_bFailed = true;
  if (strcasecmp(d.state.c_str(), "S1092") != 0) Close();
  throw MyDBException(m_strErrorText, statement);
}

void VDBStatement::CheckCommitFault() {
  // A write outside a transaction is its own commit.
  if (m_pConnection == nullptr || m_pConnection->IsInTransaction()) return;
  if (!VDBWriteGate::IsWrite(m_strLastStatement.data(), m_strLastStatement.size())) return;
  if (VDBTransaction::CommitFails()) ThrowError("SQLExecDirect: database or disk is full (commit fault)");
}

void VDBStatement::ThrowError(const char* text) {
  m_strErrorText = text ? text : "";
  m_bFailed = true;
  std::string statement = m_strLastStatement;
  Close();
  throw MyDBException(m_strErrorText, statement);
}
