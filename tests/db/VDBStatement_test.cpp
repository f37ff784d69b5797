#include "db/VDBStatement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/MyDBException.h"
#include "db/VDBConnection.h"
#include "db/VDBStatementCache.h"
#include "db/VSQLString.h"
#include "support/DbTestEnv.h"

namespace {

class StatementTest : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    db = std::make_unique<TestDatabase>(GetParam().file);
    conn = db->Connect();
    table = db->Table("st");
    Exec("DROP TABLE IF EXISTS " + table, true);
    Exec("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(255), note TEXT, created TIMESTAMP)");
  }
  void TearDown() override {
    if (conn) Exec("DROP TABLE IF EXISTS " + table, true);
  }
  // The shared-connection way: one reference per statement.
  VDBConnection* Take() {
    conn->AddRef();
    return conn.get();
  }
  void Exec(const std::string& sql, bool ignore = false) {
    try {
      VDBStatement st(Take());
      st.ExecDirect(sql.c_str());
    } catch (const MyDBException&) {
      if (!ignore) throw;
    }
  }
  long Count(const std::string& where = "") {
    VDBStatement st(Take());
    std::string sql = "SELECT COUNT(*) FROM " + table + where;
    st.Prepare(sql.c_str());
    int32_t n = -1;
    st.BindCol(1, SQL_C_SLONG, &n, 0);
    st.Execute();
    EXPECT_EQ(st.Fetch(), 0);
    return n;
  }
  void Insert(long id, const std::string& name) {
    VSQLString sql("INSERT INTO ");
    sql.AppendText(table).AppendText(" (id, name) VALUES (").AppendLong(id).AppendText(", '");
    sql.AppendEscaped(name);
    sql.AppendText("')");
    VDBStatement st(Take());
    st.ExecDirect(sql);
  }
  std::string NameOf(long id, size_t bufferSize = 255) {
    VSQLString sql("SELECT name FROM ");
    sql.AppendText(table).AppendText(" WHERE id=").AppendLong(id);
    VDBStatement st(Take());
    st.Prepare(sql);
    std::vector<char> buf(bufferSize, '#');
    buf[bufferSize - 1] = '\0';
    st.BindCol(1, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(bufferSize));
    st.Execute();
    if (st.Fetch() != 0) return "<no row>";
    return buf.data();
  }

  std::unique_ptr<TestDatabase> db;
  std::unique_ptr<VDBConnection> conn;
  std::string table;
};

TEST_P(StatementTest, TextsRoundTripAndClientTextCannotChangeTheStatement) {
  const std::string texts[] = {
      "O'Brien", "Документ №5 «проект»", "x'); DROP TABLE " + table + "; --", "back\\slash'", "", "?", "a|b"};
  long id = 1;
  for (const auto& t : texts) Insert(id++, t);
  EXPECT_EQ(Count(), 7);
  EXPECT_EQ(NameOf(1), "O'Brien");
  EXPECT_EQ(NameOf(2), "Документ №5 «проект»");
  EXPECT_EQ(NameOf(3), texts[2]);
  EXPECT_EQ(NameOf(4), "back\\slash'");
  EXPECT_EQ(NameOf(5), "");
  EXPECT_EQ(NameOf(6), "?");
  EXPECT_EQ(NameOf(7), "a|b");  // stored as typed

  // A bound value selects by equality, Cyrillic included.
  VSQLString sql("SELECT id FROM ");
  sql.AppendText(table).AppendText(" WHERE name='");
  sql.AppendEscaped("Документ №5 «проект»");
  sql.AppendText("'");
  VDBStatement st(Take());
  st.Prepare(sql);
  int32_t found = 0;
  st.BindCol(1, SQL_C_SLONG, &found, 0);
  st.Execute();
  ASSERT_EQ(st.Fetch(), 0);
  EXPECT_EQ(found, 2);
  EXPECT_EQ(st.Fetch(), SQL_NO_DATA);
}

TEST_P(StatementTest, DatabaseHoldsUtf8AndComparesCyrillic) {
  Insert(1, "Ёлка");
  // length() counts characters only when the database holds UTF-8.
  VDBStatement st(Take());
  std::string sql = "SELECT length(name), upper(name) FROM " + table;
  st.Prepare(sql.c_str());
  int32_t len = 0;
  char upper[64] = "";
  st.BindCol(1, SQL_C_SLONG, &len, 0);
  st.BindCol(2, SQL_C_CHAR, upper, sizeof upper);
  st.Execute();
  ASSERT_EQ(st.Fetch(), 0);
  EXPECT_EQ(len, 4);
  if (!db->IsFile()) {
    EXPECT_STREQ(upper, "ЁЛКА");  // SQLite's upper() folds ASCII only
  }
  // LIKE matches Cyrillic characters, not any two high bytes.
  Insert(2, "Дом");
  VSQLString like(" WHERE name LIKE '%");
  like.AppendEscaped("лк");
  like.AppendText("%'");
  EXPECT_EQ(Count(like.str()), 1);
  EXPECT_EQ(Count(" WHERE name LIKE '___'"), 1);  // three characters: Дом
}

TEST_P(StatementTest, LongTextIsCutToTheBufferAndStillFetched) {
  std::string longName(100, 'Ж');
  Insert(1, longName);
  EXPECT_EQ(NameOf(1, 255), longName);  // a full Cyrillic buffer fits (not halved by UTF-8)
  EXPECT_EQ(NameOf(1, 11), std::string(10, 'Ж'));
}

// Memo-sized buffers: texts of many pieces, empty, NULL and short ones, on
// rows one after another, with the long column before, between and after
// bound ones, whole when they fit and cut to the buffer when not.
TEST_P(StatementTest, LongTextColumnsComeWholeOrCutRowAfterRow) {
  const std::string memo = std::string(9000, 'Ж') + "end";  // about 18 KB of UTF-8
  struct Row {
    int id;
    const std::string* note;  // null: NULL
  };
  const std::string empty, shortText = "коротко";
  const Row rows[] = {{1, &memo}, {2, nullptr}, {3, &empty}, {4, &shortText}, {5, &memo}};
  for (const Row& row : rows) {
    VDBStatement st(Take());
    const std::string sql = "INSERT INTO " + table + " (id, name, note) VALUES (?, 'n', " +
                            (row.note == nullptr ? "NULL" : "?") + ")";
    st.Prepare(sql.c_str());
    st.BindLong(1, row.id);
    if (row.note != nullptr) st.BindText(2, *row.note);
    st.Execute();
  }
  for (size_t size : {size_t{32768}, size_t{5001}}) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    VDBStatement st(Take());
    std::string q = "SELECT note, id, name, note FROM " + table + " ORDER BY id";
    st.Prepare(q.c_str());
    std::vector<char> first(size), last(size);
    SQLLEN firstInd = 0, lastInd = 0;
    int32_t id = 0;
    char name[8] = "";
    st.BindCol(1, SQL_C_CHAR, first.data(), static_cast<SQLLEN>(size), &firstInd);
    st.BindCol(2, SQL_C_SLONG, &id, 0);
    st.BindCol(3, SQL_C_CHAR, name, sizeof name);
    st.BindCol(4, SQL_C_CHAR, last.data(), static_cast<SQLLEN>(size), &lastInd);
    st.Execute();
    std::string previous = "unset";
    std::strcpy(first.data(), previous.c_str());
    for (const Row& row : rows) {
      ASSERT_EQ(st.Fetch(), 0);
      EXPECT_EQ(id, row.id);
      EXPECT_STREQ(name, "n");
      // A NULL leaves the buffer as the row before left it.
      const std::string want = row.note == nullptr ? previous : row.note->substr(0, size - 1);
      EXPECT_EQ(std::string(first.data()), want) << row.id;
      EXPECT_EQ(std::string(last.data()), std::string(first.data())) << row.id;
      if (row.note == nullptr) {
        EXPECT_EQ(firstInd, SQL_NULL_DATA) << row.id;
      } else if (row.note->size() < size) {
        EXPECT_EQ(firstInd, static_cast<SQLLEN>(row.note->size())) << row.id;
      }
      EXPECT_EQ(lastInd, firstInd);
      previous = want;
    }
    EXPECT_EQ(st.Fetch(), SQL_NO_DATA);
  }
}

TEST_P(StatementTest, NullLeavesTheBufferAndTimestampsRoundTrip) {
  VSQLString sql("INSERT INTO ");
  sql.AppendText(table).AppendText(" (id, name, created) VALUES (1, NULL, '2003-03-05 07:08:09')");
  {
    VDBStatement st(Take());
    st.ExecDirect(sql);
  }
  VDBStatement st(Take());
  std::string q = "SELECT name, created FROM " + table;
  st.Prepare(q.c_str());
  char name[16] = "keep";
  SQLLEN ind = 0;
  TIMESTAMP_STRUCT ts{};
  st.BindCol(1, SQL_C_CHAR, name, sizeof name, &ind);
  st.BindCol(2, SQL_C_TIMESTAMP, &ts, 0);
  st.Execute();
  ASSERT_EQ(st.Fetch(), 0);
  EXPECT_STREQ(name, "keep");
  EXPECT_EQ(ind, SQL_NULL_DATA);
  EXPECT_EQ(ts.year, 2003);
  EXPECT_EQ(ts.month, 3);
  EXPECT_EQ(ts.day, 5);
  EXPECT_EQ(ts.hour, 7);
  EXPECT_EQ(ts.second, 9);
}

TEST_P(StatementTest, IntegerColumnsIntoLongsKeepTheirSign) {
  Exec("INSERT INTO " + table + " (id, name) VALUES (-5, NULL)");
  VDBStatement st(Take());
  std::string q = "SELECT id, CAST(NULL AS INTEGER) FROM " + table;
  st.Prepare(q.c_str());
  long value = 0x7777777777L;  // stale upper bytes must not survive
  long nullTarget = 42;
  st.BindCol(1, &value);
  st.BindCol(2, &nullTarget);
  st.Execute();
  ASSERT_EQ(st.Fetch(), 0);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(nullTarget, 42);
}

// A column bound again (to another buffer or as another type) is fetched only
// into its last binding; the other columns keep theirs, NULLs included, and
// an earlier buffer is never written again.
TEST_P(StatementTest, ColumnsBoundAgainFetchOnlyIntoTheirLastBinding) {
  Exec("INSERT INTO " + table + " (id, name, note) VALUES (7, NULL, 'заметка')");
  VDBStatement st(Take());
  std::string q = "SELECT name, name, note, id, id FROM " + table;
  st.Prepare(q.c_str());
  char first[16] = "first", name[16] = "keep", note[32] = "", again[32] = "again", old[32] = "old";
  SQLLEN nameInd = 0;
  long idAsLong = 1, idTarget = 2;
  int32_t idAsInt = 3;
  st.BindCol(1, SQL_C_CHAR, first, sizeof first);
  st.BindCol(2, SQL_C_CHAR, name, sizeof name, &nameInd);
  st.BindCol(3, SQL_C_CHAR, old, sizeof old);
  st.BindCol(4, &idAsLong);
  st.BindCol(5, SQL_C_CHAR, again, sizeof again);
  st.BindCol(1, SQL_C_CHAR, again, sizeof again);  // column 1 moves to another buffer
  st.BindCol(3, SQL_C_CHAR, note, sizeof note);    // and so does column 3
  st.BindCol(4, &idTarget);                        // column 4 into another long
  st.BindCol(5, SQL_C_SLONG, &idAsInt, 0);         // column 5 as a number now
  st.Execute();
  ASSERT_EQ(st.Fetch(), 0);
  EXPECT_STREQ(first, "first");
  EXPECT_STREQ(again, "again");  // column 1 is NULL: its new buffer stays as it was
  EXPECT_STREQ(name, "keep");
  EXPECT_EQ(nameInd, SQL_NULL_DATA);
  EXPECT_STREQ(note, "заметка");
  EXPECT_STREQ(old, "old");
  EXPECT_EQ(idTarget, 7);
  EXPECT_EQ(idAsLong, 1);
  EXPECT_EQ(idAsInt, 7);
}

TEST_P(StatementTest, ParametersBoundAgainUseOnlyTheirLastBinding) {
  std::string sql = "INSERT INTO " + table + " (id, name) VALUES (?, ?)";
  VDBStatement st(Take());
  st.Prepare(sql.c_str());
  char idText[8] = "99", stale[16] = "старое", name[16] = "новое";
  int32_t id = 4;
  SQLLEN nts = SQL_NTS;
  st.BindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, idText, sizeof idText, &nts);
  st.BindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, stale, sizeof stale, &nts);
  st.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);  // now a number
  st.BindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, name, sizeof name, &nts);
  st.Execute();
  EXPECT_EQ(Count(" WHERE id=4"), 1);
  EXPECT_EQ(NameOf(4), "новое");
}

TEST_P(StatementTest, PreparedStatementRunsAgainWithNewParameters) {
  std::string sql = "INSERT INTO " + table + " (id, name) VALUES (?, ?)";
  VDBStatement st(Take());
  st.Prepare(sql.c_str());
  int32_t id = 0;
  char name[64] = "";
  SQLLEN nameInd = SQL_NTS;
  st.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  st.BindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 63, 0, name, sizeof name, &nameInd);
  const char* names[] = {"первый", "второй", "третий"};
  for (int i = 0; i < 3; ++i) {
    id = i + 1;
    strcpy(name, names[i]);
    st.Execute();
    st.CloseCursor();
  }
  EXPECT_EQ(NameOf(2), "второй");
  EXPECT_EQ(NameOf(3), "третий");
  VDBStatement byText(Take());
  std::string q = "SELECT COUNT(*) FROM " + table + " WHERE name = ? AND id = ?";
  byText.Prepare(q.c_str());
  byText.BindText(1, "первый");
  byText.BindLong(2, 1);
  int32_t n = 0;
  byText.BindCol(1, SQL_C_SLONG, &n, 0);
  byText.Execute();
  ASSERT_EQ(byText.Fetch(), 0);
  EXPECT_EQ(n, 1);
}

TEST_P(StatementTest, FailuresCarryTheDriverMessageAndTheStatementAndGiveTheConnectionBack) {
  long before = conn->GetRefCount();
  long executed = g_SqlStatementCount.load();
  struct Case {
    std::string sql;
    const char* expect;
  } cases[] = {{"SELEC 1", "syntax"}, {"SELECT * FROM no_such_table_x", "no_such_table_x"}};
  for (const auto& c : cases) {
    try {
      VDBStatement st(Take());
      st.ExecDirect(c.sql.c_str());
      if (!db->IsFile()) st.Fetch();
      ADD_FAILURE() << "no exception for " << c.sql;
    } catch (const MyDBException& e) {
      EXPECT_EQ(e.GetStatement(), c.sql);
      EXPECT_NE(e.GetMessage().find("performing SQLExecDirect"), std::string::npos) << e.GetMessage();
      EXPECT_NE(e.GetMessage().find(c.expect), std::string::npos) << e.GetMessage();
      EXPECT_NE(e.GetMessage().find("Last SQL statement = <" + c.sql + ">"), std::string::npos);
    }
    EXPECT_EQ(conn->GetRefCount(), before);
  }
  EXPECT_EQ(g_SqlStatementCount.load(), executed + 2);

  // After a successful direct execution, a later failure names no statement.
  try {
    VDBStatement st(Take());
    std::string ok = "DELETE FROM " + table;
    st.ExecDirect(ok.c_str());
    st.Prepare("");
    ADD_FAILURE();
  } catch (const MyDBException& e) {
    EXPECT_EQ(e.GetMessage(), "Пустой SQL оператор.");
    EXPECT_EQ(e.GetStatement(), "");
  }
  // An empty text never reaches the driver and counts nothing.
  executed = g_SqlStatementCount.load();
  EXPECT_THROW(
      {
        VDBStatement st(Take());
        st.ExecDirect("", -1);
      },
      MyDBException);
  EXPECT_EQ(g_SqlStatementCount.load(), executed);
  EXPECT_EQ(conn->GetRefCount(), before);
}

// A text holding a byte that is no Windows-1251 character (0x98) never
// reaches the database, whichever road it takes into the statement: the
// file would keep "op?S1" for it, the very text of another row, and
// PostgreSQL refuses it. The statement is refused before it runs, counts
// nothing and gives the connection back; the row of the text it would
// have matched is untouched.
TEST_P(StatementTest, ATextTheDatabaseCannotKeepIsRefusedBeforeItRuns) {
  Insert(1, "op?S1");
  const std::string odd = "op\x98S1";
  const long before = conn->GetRefCount();
  const long executed = g_SqlStatementCount.load();
  char buffer[16] = {};
  std::memcpy(buffer, odd.data(), odd.size());
  SQLLEN length = static_cast<SQLLEN>(odd.size());
  const struct Case {
    const char* road;
    std::function<void(VDBStatement&)> run;
  } cases[] = {
      {"the statement's own text",
       [&](VDBStatement& st) {
         st.ExecDirect(("UPDATE " + table + " SET note='x' WHERE name='" + odd + "'").c_str());
       }},
      {"a builder's value",
       [&](VDBStatement& st) {
         VSQLString sql("DELETE FROM ");
         sql.AppendText(table).AppendText(" WHERE name=").AppendValue(odd);
         st.ExecDirect(sql);
       }},
      {"a prepared builder's value",
       [&](VDBStatement& st) {
         VSQLString sql("UPDATE ");
         sql.AppendText(table).AppendText(" SET note=").AppendValue(odd).AppendText(" WHERE id=1");
         st.Prepare(sql);
         st.Execute();
       }},
      {"a bound text",
       [&](VDBStatement& st) {
         st.Prepare(("INSERT INTO " + table + " (id, name) VALUES (2, ?)").c_str());
         st.BindText(1, odd);
         st.Execute();
       }},
      {"a bound buffer",
       [&](VDBStatement& st) {
         st.Prepare(("INSERT INTO " + table + " (id, name) VALUES (3, ?)").c_str());
         st.BindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, buffer, sizeof buffer, &length);
         st.Execute();
       }},
  };
  for (const Case& c : cases) {
    try {
      VDBStatement st(Take());
      c.run(st);
      ADD_FAILURE() << "not refused: " << c.road;
    } catch (const MyDBException& e) {
      EXPECT_TRUE(e.IsUnstorableText()) << c.road << ": " << e.GetMessage();
    }
    EXPECT_EQ(conn->GetRefCount(), before) << c.road;
  }
  EXPECT_EQ(g_SqlStatementCount.load(), executed);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(NameOf(1), "op?S1");
  EXPECT_EQ(Count(" WHERE note IS NULL"), 1);
  // The same buffer without the byte runs on the same connection.
  buffer[2] = 'x';
  VDBStatement st(Take());
  st.Prepare(("INSERT INTO " + table + " (id, name) VALUES (3, ?)").c_str());
  st.BindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, buffer, sizeof buffer, &length);
  st.Execute();
  st.Close();
  EXPECT_EQ(NameOf(3), "opxS1");
}

// A NUL with text after it would make "op\0X" the same text as "op" on the
// database file: it is refused on every road a value takes. NULs that only
// end the text, as a C string's do, are cut as before.
TEST_P(StatementTest, ATextWithANulInsideIsRefusedAndTrailingNulsAreCut) {
  const std::string inner("op\0X", 4);
  const auto run = [&](const std::string& value, bool bound, int id) {
    VDBStatement st(Take());
    if (bound) {
      st.Prepare(("INSERT INTO " + table + " (id, name) VALUES (" + std::to_string(id) + ", ?)").c_str());
      st.BindText(1, value);
      st.Execute();
    } else {
      VSQLString sql("INSERT INTO ");
      sql.AppendText(table).AppendText(" (id, name) VALUES (").AppendLong(id).AppendText(", ").AppendValue(value);
      sql.AppendText(")");
      st.ExecDirect(sql);
    }
  };
  for (const bool bound : {false, true}) {
    try {
      run(inner, bound, 1);
      ADD_FAILURE() << "not refused, bound " << bound;
    } catch (const MyDBException& e) {
      EXPECT_TRUE(e.IsUnstorableText()) << e.GetMessage();
    }
  }
  EXPECT_EQ(Count(), 0);
  run(std::string("op\0\0", 4), false, 2);
  EXPECT_EQ(NameOf(2), "op");
  EXPECT_EQ(conn->GetRefCount(), 0);
}

TEST_P(StatementTest, LongTextsGoInBoundAndWhole) {
  // Longer than any literal limit a statement's text once had.
  for (const size_t length : {size_t{8193}, size_t{32769}, size_t{100000}}) {
    VSQLString sql("INSERT INTO ");
    sql.AppendText(table).AppendText(" (id, note) VALUES (").AppendLong(static_cast<long>(length)).AppendText(", ");
    sql.AppendValue(std::string(length - 1, 'a') + "'");
    sql.AppendText(")");
    VDBStatement st(Take());
    st.ExecDirect(sql);
    EXPECT_EQ(Count(" WHERE id = " + std::to_string(length) + " AND length(note) = " + std::to_string(length)), 1);
  }
  EXPECT_EQ(conn->GetRefCount(), 0);
}

TEST_P(StatementTest, UnknownClientColumnIsRefused) {
  Insert(1, "b");
  Insert(2, "a");
  for (const char* column : {"name", "NAME", "id; DROP TABLE x"}) {
    VSQLString sql("SELECT id FROM ");
    sql.AppendText(table).AppendText(" ORDER BY ");
    bool known = sql.AppendIdentifier(column, {"id", "name"});
    VDBStatement st(Take());
    if (!known) {
      EXPECT_THROW(st.Prepare(sql), MyDBException);
      continue;
    }
    st.Prepare(sql);
    int32_t id = 0;
    st.BindCol(1, SQL_C_SLONG, &id, 0);
    st.Execute();
    ASSERT_EQ(st.Fetch(), 0);
    EXPECT_EQ(id, 2);
  }
}

// Kept statement handles (VDBStatementCache): the name of row `id` through
// one prepared text with a '?' marker, as the stores read.
std::string PreparedNameSql(const std::string& table) { return "SELECT name, id FROM " + table + " WHERE id=?"; }

std::string PreparedNameOf(VDBConnection* connection, const std::string& table, long id) {
  VDBStatement st(connection);
  st.Prepare(PreparedNameSql(table).c_str());
  st.BindLong(1, id);
  char name[64] = "";
  st.BindCol(1, SQL_C_CHAR, name, sizeof name);
  st.Execute();
  return st.Fetch() == 0 ? name : "<no row>";
}

// A text prepared again runs on the kept handle with only its new bindings:
// the buffers and values of the statement before are gone with it, so
// nothing of it is sent or written.
TEST_P(StatementTest, APreparedTextRunsAgainOnItsKeptHandleWithOnlyTheNewBindings) {
  for (long id = 1; id <= 3; ++id) Insert(id, "имя " + std::to_string(id));
  VDBStatementCache& kept = conn->Statements();
  EXPECT_EQ(PreparedNameOf(Take(), table, 1), "имя 1");
  EXPECT_EQ(kept.PreparedCount(), 1u);
  const long hits = kept.GetHits();

  // This statement's column buffer outlives it: a binding of the column
  // the next runs leave unbound, left with the driver, would be written.
  int32_t stale = -7;
  {
    VDBStatement st(Take());
    st.Prepare(PreparedNameSql(table).c_str());
    st.BindCol(2, SQL_C_SLONG, &stale, 0);
  }
  EXPECT_EQ(PreparedNameOf(Take(), table, 2), "имя 2");
  EXPECT_EQ(PreparedNameOf(Take(), table, 3), "имя 3");
  EXPECT_EQ(stale, -7);
  EXPECT_GE(kept.GetHits() - hits, 3);
  EXPECT_EQ(kept.PreparedCount(), 1u);

  // Statements run directly leave their handle idle, never under a text.
  Exec("UPDATE " + table + " SET name='другое' WHERE id=3");
  EXPECT_EQ(kept.PreparedCount(), 1u);
  EXPECT_GE(kept.IdleCount(), 1u);
  EXPECT_EQ(PreparedNameOf(Take(), table, 3), "другое");
}

// Two statements of one text open at once each run on a handle of their
// own, and rows fetched from one are not disturbed by the other.
TEST_P(StatementTest, TwoOpenStatementsOfOneTextEachHaveAHandleOfTheirOwn) {
  for (long id = 1; id <= 3; ++id) Insert(id, "n");
  const std::string all = "SELECT id FROM " + table + " ORDER BY id";
  {
    VDBStatement warm(Take());
    warm.Prepare(all.c_str());
  }
  VDBStatement outer(Take());
  outer.Prepare(all.c_str());
  int32_t a = 0;
  outer.BindCol(1, SQL_C_SLONG, &a, 0);
  outer.Execute();
  ASSERT_EQ(outer.Fetch(), 0);
  {
    VDBStatement inner(Take());
    inner.Prepare(all.c_str());
    int32_t b = 0;
    inner.BindCol(1, SQL_C_SLONG, &b, 0);
    inner.Execute();
    int rows = 0;
    while (inner.Fetch() == 0) ++rows;
    EXPECT_EQ(rows, 3);
  }
  EXPECT_EQ(a, 1);
  ASSERT_EQ(outer.Fetch(), 0);
  EXPECT_EQ(a, 2);
  ASSERT_EQ(outer.Fetch(), 0);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(outer.Fetch(), SQL_NO_DATA);
}

// A kept handle reads a table replaced by one of another shape as it now is;
// a statement that failed never leaves its handle to the next one, and the
// text works again once its table is back.
TEST_P(StatementTest, AKeptHandleFollowsATableReplacedAndAFailedOneIsNotKept) {
  Insert(1, "имя 1");
  VDBStatementCache& kept = conn->Statements();
  EXPECT_EQ(PreparedNameOf(Take(), table, 1), "имя 1");
  Exec("DROP TABLE " + table);
  Exec("CREATE TABLE " + table + " (note VARCHAR(20), name VARCHAR(255), id INTEGER)");
  Exec("INSERT INTO " + table + " VALUES ('n', 'новое', 1)");
  EXPECT_EQ(PreparedNameOf(Take(), table, 1), "новое");

  const size_t before = kept.PreparedCount();
  Exec("DROP TABLE " + table);
  EXPECT_THROW(PreparedNameOf(Take(), table, 1), MyDBException);
  EXPECT_EQ(kept.PreparedCount(), before - 1);
  Exec("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(255))");
  Exec("INSERT INTO " + table + " VALUES (1, 'снова')");
  EXPECT_EQ(PreparedNameOf(Take(), table, 1), "снова");
  EXPECT_EQ(PreparedNameOf(Take(), table, 1), "снова");
}

// The kept handles belong to their connection: closing it frees them, and a
// connection opened in its place starts with none.
TEST_P(StatementTest, ADisconnectFreesTheKeptHandles) {
  Insert(2, "имя 2");
  EXPECT_EQ(PreparedNameOf(Take(), table, 2), "имя 2");
  Exec("UPDATE " + table + " SET name=name WHERE id=2");
  EXPECT_GT(conn->Statements().PreparedCount() + conn->Statements().IdleCount(), 0u);
  conn->Disconnect();
  EXPECT_EQ(conn->Statements().PreparedCount(), 0u);
  EXPECT_EQ(conn->Statements().IdleCount(), 0u);
  conn = db->Connect();
  EXPECT_EQ(conn->Statements().PreparedCount(), 0u);
  EXPECT_EQ(PreparedNameOf(Take(), table, 2), "имя 2");
}

// The limit holds, and the least recently used text is the one let go.
TEST_P(StatementTest, KeptTextsStayWithinTheLimitAndTheLeastRecentlyUsedGoesFirst) {
  Insert(1, "имя 1");
  VDBStatementCache& kept = conn->Statements();
  auto text = [this](size_t n) {
    return "SELECT name FROM " + table + " WHERE id=? AND " + std::to_string(n) + "=" + std::to_string(n);
  };
  const size_t count = VDBStatementCache::kMaxPrepared + 5;
  for (size_t n = 0; n < count; ++n) {
    VDBStatement st(Take());
    st.Prepare(text(n).c_str());
  }
  EXPECT_EQ(kept.PreparedCount(), VDBStatementCache::kMaxPrepared);
  auto hitsOf = [&](size_t n) {
    const long before = kept.GetHits();
    VDBStatement st(Take());
    st.Prepare(text(n).c_str());
    st.BindLong(1, 1);
    char name[64] = "";
    st.BindCol(1, SQL_C_CHAR, name, sizeof name);
    st.Execute();
    EXPECT_EQ(st.Fetch(), 0);
    EXPECT_STREQ(name, "имя 1");
    return kept.GetHits() - before;
  };
  // Neither finds an idle handle (the loop left none); only the newest text
  // finds its prepared one.
  EXPECT_EQ(hitsOf(0), 0);
  EXPECT_EQ(hitsOf(count - 1), 1);
  EXPECT_EQ(kept.PreparedCount(), VDBStatementCache::kMaxPrepared);
}

INSTANTIATE_TEST_SUITE_P(Databases, StatementTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
