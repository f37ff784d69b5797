#include "text/VMailBounds.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace {

// A piece of the message to replace: `length` bytes at `offset` by `with`.
struct MailEdit {
  size_t offset;
  size_t length;
  std::string with;
};

bool SameFieldName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What the walk needs of a Content-Type field.
struct MailContentType {
  std::string type;  // "multipart/mixed", lower-cased; "" when absent
  std::string boundary;
};

// The type and the boundary parameter of a Content-Type value (folded lines
// joined); a value the walk cannot read gives what it could.
MailContentType ParseContentType(std::string_view value) {
  std::string flat;
  flat.reserve(value.size());
  for (char c : value) flat += (c == '\r' || c == '\n') ? ' ' : c;
  MailContentType result;
  size_t i = flat.find_first_not_of(" \t");
  const size_t typeEnd = flat.find_first_of("; \t(", i == std::string::npos ? flat.size() : i);
  if (i != std::string::npos) {
    result.type = flat.substr(i, (typeEnd == std::string::npos ? flat.size() : typeEnd) - i);
    for (char& c : result.type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Each parameter: ; name = value, the value a token or a quoted string.
  for (size_t semicolon = flat.find(';'); semicolon != std::string::npos; semicolon = flat.find(';', i)) {
    i = flat.find_first_not_of(" \t", semicolon + 1);
    if (i == std::string::npos) break;
    const size_t equals = flat.find('=', i);
    if (equals == std::string::npos) break;
    std::string_view name(flat.data() + i, equals - i);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    i = flat.find_first_not_of(" \t", equals + 1);
    if (i == std::string::npos) break;
    std::string parameter;
    if (flat[i] == '"') {
      for (++i; i < flat.size() && flat[i] != '"'; ++i) {
        if (flat[i] == '\\' && i + 1 < flat.size()) ++i;
        parameter += flat[i];
      }
    } else {
      while (i < flat.size() && flat[i] != ';' && !IsBlank(flat[i])) parameter += flat[i++];
    }
    if (SameFieldName(name, "boundary") && result.boundary.empty()) result.boundary = parameter;
    if (i >= flat.size()) break;
  }
  return result;
}

class MailWalk {
 public:
  explicit MailWalk(const std::string& message) : m_in(message) {}

  void Entity(size_t begin, size_t end, int depth, bool digestChild) {
    const MailContentType type = Headers(begin, end);
    const size_t body = m_bodyStart;
    if (body >= end) return;
    const bool multipart = type.type.compare(0, 10, "multipart/") == 0 && !type.boundary.empty();
    const bool message = type.type == "message/rfc822" || type.type == "message/news" ||
                         type.type == "message/global" || (type.type.empty() && digestChild);
    if (!multipart && !message) return;
    if (depth >= VMailBounds::kMaxDepth) {
      // The reader stops above this depth: the parser need not see it.
      Drop(body, end);
      return;
    }
    if (message) {
      Entity(body, end, depth + 1, false);
      return;
    }
    const std::string delimiter = "--" + type.boundary;
    const bool digest = type.type == "multipart/digest";
    size_t line = NextDelimiter(body, end, delimiter);
    while (line < end) {
      const size_t partStart = LineEnd(line, end);
      if (m_in.compare(line + delimiter.size(), 2, "--") == 0) return;  // the closing delimiter
      if (++m_parts > VMailBounds::kMaxParts) {
        Drop(line, end);
        return;
      }
      const size_t next = NextDelimiter(partStart, end, delimiter);
      Entity(partStart, next, depth + 1, digest);
      line = next;
    }
  }

  const std::vector<MailEdit>& Edits() const { return m_edits; }

 private:
  // Reads the header block at `begin` (up to a blank line or `end`), with the
  // edits its bounds ask for; sets m_bodyStart past it.
  MailContentType Headers(size_t begin, size_t end) {
    MailContentType type;
    bool typeSeen = false;
    size_t fields = 0;
    size_t pos = begin;
    while (pos < end) {
      const size_t lineEnd = LineEnd(pos, end);
      if (IsEmptyLine(pos, lineEnd)) {
        m_bodyStart = lineEnd;
        return type;
      }
      // One field: its first line and the folded lines after it.
      size_t fieldEnd = lineEnd;
      while (fieldEnd < end && IsBlank(m_in[fieldEnd])) fieldEnd = LineEnd(fieldEnd, end);
      const size_t size = fieldEnd - pos;
      if (++fields > VMailBounds::kMaxFields || m_headerBytes >= VMailBounds::kMaxHeaderBytes) {
        Drop(pos, fieldEnd);
      } else {
        size_t kept = size;
        if (size > VMailBounds::kMaxFieldBytes) {
          kept = VMailBounds::kMaxFieldBytes;
          m_edits.push_back({pos + kept, size - kept, "\r\n"});
        }
        m_headerBytes += kept;
        const std::string_view field(m_in.data() + pos, kept);
        const size_t colon = field.find(':');
        if (!typeSeen && colon != std::string_view::npos) {
          std::string_view name = field.substr(0, colon);
          while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
          if (SameFieldName(name, "Content-Type")) {
            type = ParseContentType(field.substr(colon + 1));
            typeSeen = true;
          }
        }
      }
      pos = fieldEnd;
    }
    m_bodyStart = end;
    return type;
  }

  // The first line in [pos, end) that starts with `delimiter`; `end` when none.
  size_t NextDelimiter(size_t pos, size_t end, const std::string& delimiter) const {
    while (pos < end) {
      if (end - pos >= delimiter.size() && m_in.compare(pos, delimiter.size(), delimiter) == 0) return pos;
      pos = LineEnd(pos, end);
    }
    return end;
  }
  size_t LineEnd(size_t pos, size_t end) const {
    const size_t newline = m_in.find('\n', pos);
    return newline == std::string::npos || newline >= end ? end : newline + 1;
  }
  bool IsEmptyLine(size_t pos, size_t lineEnd) const {
    const size_t length = lineEnd - pos;
    return (length == 1 && m_in[pos] == '\n') || (length == 2 && m_in[pos] == '\r' && m_in[pos + 1] == '\n');
  }
  void Drop(size_t begin, size_t end) {
    if (end <= begin) return;
    // A run of dropped fields is one edit.
    if (!m_edits.empty() && m_edits.back().with.empty() &&
        m_edits.back().offset + m_edits.back().length == begin) {
      m_edits.back().length += end - begin;
      return;
    }
    m_edits.push_back({begin, end - begin, {}});
  }

  const std::string& m_in;
  std::vector<MailEdit> m_edits;  // in the order of their offsets
  size_t m_bodyStart = 0;
  size_t m_headerBytes = 0;
  size_t m_parts = 0;
};

}  // namespace

bool VMailBounds::Bound(const std::string& message, std::string& bounded) {
  MailWalk walk(message);
  walk.Entity(0, message.size(), 0, false);
  const std::vector<MailEdit>& edits = walk.Edits();
  if (edits.empty()) return false;
  bounded.clear();
  size_t copied = 0;
  for (const MailEdit& edit : edits) {
    bounded.append(message, copied, edit.offset - copied);
    bounded += edit.with;
    copied = edit.offset + edit.length;
  }
  bounded.append(message, copied, std::string::npos);
  return true;
}
