#include "db/VSQLString.h"

#include <strings.h>

#include <cstring>

#include "base/TextUtils.h"

void EscapeSqlText(std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\'')
      out += "''";
    else
      out += c;
  }
  text.swap(out);
}

VSQLString& VSQLString::AppendText(const char* text) {
  if (text != nullptr) m_strText += text;
  return *this;
}

VSQLString& VSQLString::AppendLong(long value) {
  AppendLongToString(m_strText, value);
  return *this;
}

VSQLString& VSQLString::AppendValue(const std::string& text) {
  m_strText += '\'';
  AppendEscaped(text);
  m_strText += '\'';
  return *this;
}

VSQLString& VSQLString::AppendEscaped(const char* text) {
  std::string t = text ? text : "";
  return AppendEscapedCString(t);
}

VSQLString& VSQLString::AppendEscapedCString(std::string& text) {
  // A client that sends its texts as C strings ends them with NULs: those
  // are cut, as they always were. A NUL with more text after it is kept, so
  // that the statement refuses the value instead of storing "op" for "op\0X"
  // (VDBStatement::RequireStorable).
  const size_t nul = text.find('\0');
  if (nul != std::string::npos && text.find_first_not_of('\0', nul) == std::string::npos) text.erase(nul);
  std::string raw = text;
  EscapeSqlText(text);
  m_values.push_back(Value{m_strText.size(), text.size(), std::move(raw)});
  m_strText += text;
  return *this;
}

bool VSQLString::AppendIdentifier(const char* name, std::initializer_list<const char*> known) {
  if (name != nullptr) {
    for (const char* k : known) {
      if (k != nullptr && strcasecmp(name, k) == 0) {
        m_strText += k;  // the known spelling, never the client's bytes
        return true;
      }
    }
  }
  if (m_strRefusal.empty()) m_strRefusal = std::string("Неизвестное имя поля: ") + (name ? name : "");
  return false;
}

void VSQLString::BuildBound(std::string& sql, std::vector<std::string>& values) const {
  values.clear();
  // Find the literals of the text: a quote opens one, a doubled quote inside
  // stands for a quote, a single quote closes it.
  struct Literal {
    size_t open, close;
  };
  std::vector<Literal> literals;
  bool ownMarkers = false;
  for (size_t i = 0; i < m_strText.size(); ++i) {
    char c = m_strText[i];
    if (c == '?') ownMarkers = true;
    if (c != '\'') continue;
    size_t j = i + 1;
    for (;;) {
      if (j >= m_strText.size()) break;
      if (m_strText[j] == '\'') {
        if (j + 1 < m_strText.size() && m_strText[j + 1] == '\'') {
          j += 2;
          continue;
        }
        break;
      }
      ++j;
    }
    if (j >= m_strText.size()) break;  // unterminated: leave the rest alone
    literals.push_back({i, j});
    i = j;
  }
  if (ownMarkers || m_values.empty()) {
    sql = m_strText;
    return;
  }
  sql.clear();
  sql.reserve(m_strText.size());
  size_t pos = 0;
  size_t v = 0;
  for (const Literal& lit : literals) {
    while (v < m_values.size() && m_values[v].offset < lit.open + 1) ++v;
    if (v < m_values.size() && m_values[v].offset == lit.open + 1 &&
        m_values[v].offset + m_values[v].length == lit.close) {
      sql.append(m_strText, pos, lit.open - pos);
      sql += '?';
      values.push_back(m_values[v].raw);
      pos = lit.close + 1;
      ++v;
    }
  }
  sql.append(m_strText, pos, std::string::npos);
}
