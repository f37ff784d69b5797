#include "platform/VRegFile.h"

#include <cstdio>
#include <iterator>

#include "platform/CodePage.h"

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";

// Without blanks, tabs and CRs at both ends.
std::string TrimLine(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(const std::string& s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c == '\\' && pos < s.size() && (s[pos] == '\\' || s[pos] == '"')) {
      out += s[pos++];
      continue;
    }
    out += c;
  }
  return false;
}

std::string Quote(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool ParseHexBytes(const std::string& text, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && isxdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i - start == 0 || i - start > 2) return false;
    out += static_cast<char>(std::stoul(text.substr(start, i - start), nullptr, 16));
    if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t') return false;
  }
  return true;
}

std::string HexBytes(const std::string& data) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
    if (i) out += ',';
    out += buf;
  }
  return out;
}

bool IsTextType(uint32_t type) {
  return type == REGTYPE_SZ || type == REGTYPE_EXPAND_SZ;
}

// A text value can be written as "..." when it is its characters and one NUL
// and holds no line break (which the format cannot carry).
bool QuotableText(const VRegValue& v) {
  if (v.type != REGTYPE_SZ || v.data.empty() || v.data.back() != '\0') return false;
  for (size_t i = 0; i + 1 < v.data.size(); ++i) {
    char c = v.data[i];
    if (c == '\0' || c == '\r' || c == '\n') return false;
  }
  return true;
}

}  // namespace

std::string VRegFile::FoldCase(const std::string& cp1251) {
  std::string out = cp1251;
  for (char& ch : out) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z')
      c = static_cast<unsigned char>(c + 32);
    else if (c >= 0xC0 && c <= 0xDF)
      c = static_cast<unsigned char>(c + 32);
    else if (c == 0xA8)
      c = 0xB8;
    ch = static_cast<char>(c);
  }
  return out;
}

std::string VRegFile::NormalizePath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

bool VRegFile::Parse(const std::string& utf8Text, Keys& keys, std::string& error) {
  keys.clear();
  std::string text = utf8Text;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  // Split into logical lines: a line ending in '\' continues on the next one.
  std::vector<std::pair<int, std::string>> lines;
  int lineNo = 0;
  size_t pos = 0;
  std::string pending;
  int pendingLine = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    ++lineNo;
    std::string line = TrimLine(raw);
    if (pending.empty()) pendingLine = lineNo;
    if (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos &&
        line.find("=hex") != std::string::npos) {
      pending += line.substr(0, line.size() - 1);
    } else if (!pending.empty() && !line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1);
    } else {
      pending += line;
      lines.emplace_back(pendingLine, pending);
      pending.clear();
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (!pending.empty()) lines.emplace_back(pendingLine, pending);

  VRegKeyData* current = nullptr;
  auto fail = [&](int line, const std::string& what) {
    error = "line " + std::to_string(line) + ": " + what;
    keys.clear();
    return false;
  };

  for (auto& [no, line] : lines) {
    if (line.empty() || line[0] == ';') continue;
    if (line == kHeader || line == "REGEDIT4") continue;
    if (line[0] == '[') {
      size_t close = line.rfind(']');
      if (close == std::string::npos || close < 2) return fail(no, "unterminated key name");
      std::string name = Utf8ToWin1251(line.substr(1, close - 1));
      if (name[0] == '-') {
        std::string folded = FoldKey(name.substr(1));
        for (auto it = keys.begin(); it != keys.end();) {
          if (it->first == folded || it->first.compare(0, folded.size() + 1, folded + "\\") == 0)
            it = keys.erase(it);
          else
            ++it;
        }
        current = nullptr;
        continue;
      }
      name = NormalizePath(name);
      // A key implies its parents, which the file need not list.
      for (size_t cut = name.find('\\'); cut != std::string::npos; cut = name.find('\\', cut + 1)) {
        VRegKeyData& parent = keys[FoldCase(name.substr(0, cut))];
        if (parent.path.empty()) parent.path = name.substr(0, cut);
      }
      VRegKeyData& k = keys[FoldCase(name)];
      if (k.path.empty()) k.path = name;
      current = &k;
      continue;
    }
    if (!current) return fail(no, "value outside of any key");

    VRegValue v;
    size_t p = 0;
    if (line[0] == '@') {
      p = 1;
    } else {
      std::string nameUtf8;
      if (!ReadQuoted(line, p, nameUtf8)) return fail(no, "unterminated value name");
      v.name = Utf8ToWin1251(nameUtf8);
    }
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size() || line[p] != '=') return fail(no, "'=' expected after the value name");
    ++p;
    while (p < line.size() && line[p] == ' ') ++p;
    std::string rest = line.substr(p);

    auto& values = current->values;
    auto existing = values.end();
    std::string folded = FoldCase(v.name);
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (FoldCase(it->name) == folded) existing = it;
    }

    if (rest == "-") {
      if (existing != values.end()) values.erase(existing);
      continue;
    }
    if (!rest.empty() && rest[0] == '"') {
      size_t q = 0;
      std::string textUtf8;
      if (!ReadQuoted(rest, q, textUtf8) || TrimLine(rest.substr(q)) != "") return fail(no, "malformed text value");
      v.type = REGTYPE_SZ;
      v.data = Utf8ToWin1251(textUtf8);
      v.data += '\0';
    } else if (rest.compare(0, 6, "dword:") == 0) {
      std::string digits = rest.substr(6);
      if (digits.empty() || digits.size() > 8) return fail(no, "malformed dword value");
      for (char c : digits) {
        if (!isxdigit(static_cast<unsigned char>(c))) return fail(no, "malformed dword value");
      }
      uint32_t n = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
      v.type = REGTYPE_DWORD;
      v.data.assign(4, '\0');
      for (int i = 0; i < 4; ++i) v.data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    } else if (rest.compare(0, 4, "hex:") == 0 || rest.compare(0, 4, "hex(") == 0) {
      size_t colon = rest.find(':');
      if (rest[3] == '(') {
        size_t close = rest.find(')');
        if (close == std::string::npos || close + 1 != colon || close == 4) return fail(no, "malformed hex type");
        std::string t = rest.substr(4, close - 4);
        for (char c : t) {
          if (!isxdigit(static_cast<unsigned char>(c))) return fail(no, "malformed hex type");
        }
        if (t.size() > 8) return fail(no, "malformed hex type");
        v.type = static_cast<uint32_t>(std::stoul(t, nullptr, 16));
      } else {
        v.type = REGTYPE_BINARY;
      }
      std::string bytes;
      if (!ParseHexBytes(rest.substr(colon + 1), bytes)) return fail(no, "malformed hex data");
      if (IsTextType(v.type)) {
        // Texts in hex form are UTF-16LE, as the export format writes them.
        if (bytes.size() % 2) return fail(no, "text in hex form has an odd length");
        v.data = ConvertCharset(bytes, "UTF-16LE", "CP1251");
      } else {
        v.data = bytes;
      }
    } else {
      return fail(no, "unknown value form");
    }
    if (existing != values.end())
      *existing = v;
    else
      values.push_back(v);
  }
  return true;
}

std::string VRegFile::Serialize(const Keys& keys) {
  std::string out = std::string(kHeader) + "\n";
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    const VRegKeyData& key = it->second;
    // A key without values is implied by its sub-keys; list only leaves.
    auto next = std::next(it);
    if (key.values.empty() && next != keys.end() && next->first.compare(0, it->first.size() + 1, it->first + "\\") == 0)
      continue;
    out += "\n[" + Win1251ToUtf8(key.path) + "]\n";
    for (const VRegValue& v : key.values) {
      out += v.name.empty() ? std::string("@") : Quote(Win1251ToUtf8(v.name));
      out += '=';
      if (QuotableText(v)) {
        out += Quote(Win1251ToUtf8(v.data.substr(0, v.data.size() - 1)));
      } else if (v.type == REGTYPE_DWORD && v.data.size() == 4) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        out += buf;
      } else if (v.type == REGTYPE_BINARY) {
        out += "hex:" + HexBytes(v.data);
      } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out += buf;
        out += HexBytes(IsTextType(v.type) ? ConvertCharset(v.data, "CP1251", "UTF-16LE") : v.data);
      }
      out += '\n';
    }
  }
  return out;
}
