// Builder of one SQL statement's text.
//
// Client text goes into SQL one way: as a value of the builder. Fixed
// fragments are appended with AppendText, numbers with AppendLong, and every
// text that comes from a client or a file with AppendValue, which writes it
// as a complete literal:
//
//   VSQLString sql("SELECT hUser FROM UserGroupInfo WHERE Name=");
//   sql.AppendValue(name);
//   VDBStatement st(db.GetConnection());
//   st.ExecDirect(sql);            // or Prepare(sql) / Execute
//
// The text always holds the value escaped in full (quotes doubled) between
// quotes, so it is valid SQL and safe to log. When the
// statement runs, every such value is sent as a bound parameter instead: the
// text becomes "... WHERE Name=?" and the value travels apart from the SQL,
// so no client text can change what the statement does. A pattern is one
// value too: AppendValue("%" + text + "%").
//
// AppendEscaped is the escaping underneath: it appends the escaped text
// alone, between quotes the caller writes; a value that stands alone between
// them is bound the same way, one inside a longer literal stays escaped in
// the text. A statement whose own text holds '?' markers binds nothing (its
// markers keep their numbers); do not give it builder values.
//
// A value has no length limit of its own: it travels bound, so only the
// column it goes into bounds it, and the caller checks that bound where the
// column has one.
//
// Column names that come from a client go through AppendIdentifier, which
// accepts only a name from the caller's list of known columns.
//
// Not thread-safe; one builder per statement.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

class VSQLString {
 public:
  VSQLString() { m_strText.reserve(4096); }
  VSQLString(const char* text) : VSQLString() { AppendText(text); }         // NOLINT: built from SQL text
  VSQLString(const std::string& text) : VSQLString() { AppendText(text); }  // NOLINT

  VSQLString& AppendText(const char* text);
  VSQLString& AppendText(const std::string& text) { return AppendText(text.c_str()); }
  VSQLString& AppendLong(long value);
  // Appends the text as a quoted literal that is bound when the statement
  // runs.
  VSQLString& AppendValue(const std::string& text);
  // Appends the escaped text (the caller writes the quotes).
  VSQLString& AppendEscaped(const char* text);
  VSQLString& AppendEscaped(const std::string& text) {
    std::string copy = text;  // whole: a NUL inside is the statement's to refuse
    return AppendEscapedCString(copy);
  }
  // The same, escaping the caller's string in place first.
  VSQLString& AppendEscapedCString(std::string& text);
  // Appends `name` when it equals (letter case ignored) one of `known`;
  // otherwise appends nothing, refuses the statement and returns false.
  bool AppendIdentifier(const char* name, std::initializer_list<const char*> known);

  VSQLString& operator+=(const char* text) { return AppendText(text); }
  VSQLString& operator+=(const std::string& text) { return AppendText(text); }

  const char* c_str() const { return m_strText.c_str(); }
  const std::string& str() const { return m_strText; }
  size_t length() const { return m_strText.size(); }
  bool empty() const { return m_strText.empty(); }

  // The values appended (AppendValue, AppendEscaped), unescaped, in order.
  size_t ValueCount() const { return m_values.size(); }
  const std::string& ValueAt(size_t index) const { return m_values[index].raw; }

  // Why the statement is refused (empty when it is not).
  const std::string& GetRefusal() const { return m_strRefusal; }
  bool IsRefused() const { return !m_strRefusal.empty(); }

  // The text to send, with '?' for each value that stands alone between its
  // quotes, and those values in marker order (unescaped). When the caller's
  // own text already holds '?' markers, nothing is bound (the escaped text is
  // sent as it stands) so the caller's parameter numbers stay valid.
  void BuildBound(std::string& sql, std::vector<std::string>& values) const;

 private:
  struct Value {
    size_t offset;  // of the escaped text in m_strText
    size_t length;  // of the escaped text
    std::string raw;
  };
  std::string m_strText;
  std::vector<Value> m_values;
  std::string m_strRefusal;
};

// Doubles every single quote; every other character stays as typed.
void EscapeSqlText(std::string& text);
