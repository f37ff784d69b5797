#include "text/VHtmlReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include "platform/CodePage.h"
#include "text/TextFileUtils.h"
#include "text/VExtractionBudget.h"

namespace {

// Named entities (without "&" and ";") and their Latin-1 codes: the four that
// HTML reserves, then HTML 4's Latin-1 set from 0xA0 to 0xFF.
struct Entity {
  const char* name;
  unsigned char code;
};
constexpr Entity kEntities[] = {
    {"quot", 0x22},   {"amp", 0x26},    {"lt", 0x3C},     {"gt", 0x3E},     {"nbsp", 0xA0},   {"iexcl", 0xA1},
    {"cent", 0xA2},   {"pound", 0xA3},  {"curren", 0xA4}, {"yen", 0xA5},    {"brvbar", 0xA6}, {"sect", 0xA7},
    {"uml", 0xA8},    {"copy", 0xA9},   {"ordf", 0xAA},   {"laquo", 0xAB},  {"not", 0xAC},    {"shy", 0xAD},
    {"reg", 0xAE},    {"hibar", 0xAF},  {"deg", 0xB0},    {"plusmn", 0xB1}, {"sup1", 0xB9},   {"sup2", 0xB2},
    {"sup3", 0xB3},   {"acute", 0xB4},  {"micro", 0xB5},  {"para", 0xB6},   {"middot", 0xB7}, {"cedil", 0xB8},
    {"ordm", 0xBA},   {"raquo", 0xBB},  {"frac14", 0xBC}, {"frac12", 0xBD}, {"frac34", 0xBE}, {"iquest", 0xBF},
    {"Agrave", 0xC0}, {"Aacute", 0xC1}, {"Acirc", 0xC2},  {"Atilde", 0xC3}, {"Auml", 0xC4},   {"Aring", 0xC5},
    {"AElig", 0xC6},  {"Ccedil", 0xC7}, {"Egrave", 0xC8}, {"Eacute", 0xC9}, {"Ecirc", 0xCA},  {"Euml", 0xCB},
    {"Igrave", 0xCC}, {"Iacute", 0xCD}, {"Icirc", 0xCE},  {"Iuml", 0xCF},   {"ETH", 0xD0},    {"Ntilde", 0xD1},
    {"Ograve", 0xD2}, {"Oacute", 0xD3}, {"Ocirc", 0xD4},  {"Otilde", 0xD5}, {"Ouml", 0xD6},   {"times", 0xD7},
    {"Oslash", 0xD8}, {"Ugrave", 0xD9}, {"Uacute", 0xDA}, {"Ucirc", 0xDB},  {"Uuml", 0xDC},   {"Yacute", 0xDD},
    {"THORN", 0xDE},  {"szlig", 0xDF},  {"agrave", 0xE0}, {"aacute", 0xE1}, {"acirc", 0xE2},  {"atilde", 0xE3},
    {"auml", 0xE4},   {"aring", 0xE5},  {"aelig", 0xE6},  {"ccedil", 0xE7}, {"egrave", 0xE8}, {"eacute", 0xE9},
    {"ecirc", 0xEA},  {"euml", 0xEB},   {"igrave", 0xEC}, {"iacute", 0xED}, {"icirc", 0xEE},  {"iuml", 0xEF},
    {"eth", 0xF0},    {"ntilde", 0xF1}, {"ograve", 0xF2}, {"oacute", 0xF3}, {"ocirc", 0xF4},  {"otilde", 0xF5},
    {"ouml", 0xF6},   {"divide", 0xF7}, {"oslash", 0xF8}, {"ugrave", 0xF9}, {"uacute", 0xFA}, {"ucirc", 0xFB},
    {"uuml", 0xFC},   {"yacute", 0xFD}, {"thorn", 0xFE},  {"yuml", 0xFF},
};
static_assert(sizeof kEntities / sizeof kEntities[0] == 100);

// Replaces `from` by `to` until no occurrence is left, in place and in one
// pass: each rule here shortens the text and never makes an occurrence to
// the left of the last replacement, so checking the end of the output after
// each character reaches the same fixed point. The output never outgrows
// what has been read, so it can share the text's buffer.
void ReplaceRepeatedly(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) return;
  const char last = from.back();
  size_t out = 0;
  for (size_t in = 0; in < text.size(); ++in) {
    const char c = text[in];
    text[out++] = c;
    if (c != last) continue;
    while (out >= from.size() && std::string_view(text.data() + out - from.size(), from.size()) == from) {
      out -= from.size();
      text.replace(out, to.size(), to);
      out += to.size();
    }
  }
  text.resize(out);
}

// Further named entities of HTML 4 that Russian and English pages use, by
// their Unicode code.
struct WideEntity {
  const char* name;
  char16_t code;
};
constexpr WideEntity kWideEntities[] = {
    {"apos", 0x27},     {"ndash", 0x2013},  {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"bull", 0x2022},
    {"hellip", 0x2026}, {"euro", 0x20AC},   {"trade", 0x2122}, {"minus", 0x2212}, {"thinsp", 0x2009},
    {"ensp", 0x2002},   {"emsp", 0x2003},   {"numero", 0x2116}, {"dagger", 0x2020}, {"prime", 0x2032},
};
constexpr size_t kLongestName = 8;

// The character of the entity at `at` (just after "&"), and the length up to
// and including ";"; 0 when the text there is no entity. A character that
// Windows-1251 lacks is '?'; a no-break space is a blank.
size_t DecodeEntity(const std::string& page, size_t at, char& out) {
  if (at < page.size() && page[at] == '#') {
    size_t i = at + 1;
    const bool hex = i < page.size() && (page[i] == 'x' || page[i] == 'X');
    if (hex) ++i;
    uint32_t value = 0;
    const size_t first = i;
    for (; i < page.size() && i - first < 8; ++i) {
      const char c = page[i];
      const int v = c >= '0' && c <= '9'             ? c - '0'
                    : hex && c >= 'a' && c <= 'f'   ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F'   ? c - 'A' + 10
                                                    : -1;
      if (v < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    }
    if (i == first) return 0;
    const size_t length = i - at + (i < page.size() && page[i] == ';' ? 1 : 0);
    if (value == 0xA0) {
      out = ' ';
    } else if (value == 0) {
      out = '\0';
    } else {
      out = value <= 0xFFFF ? Utf16UnitToWin1251(static_cast<char16_t>(value)) : '?';
    }
    return length;
  }
  size_t length = 0;
  while (length <= kLongestName && at + length < page.size() &&
         std::isalnum(static_cast<unsigned char>(page[at + length])))
    ++length;
  if (length < 2 || at + length >= page.size() || page[at + length] != ';') return 0;
  const std::string_view name(page.data() + at, length);
  for (const Entity& e : kEntities) {
    if (name == e.name) {
      out = e.code == 0xA0 ? ' ' : Utf16UnitToWin1251(e.code);
      return length + 1;
    }
  }
  for (const WideEntity& e : kWideEntities) {
    if (name == e.name) {
      out = Utf16UnitToWin1251(e.code);
      return length + 1;
    }
  }
  return 0;
}

bool StartsWithNoCase(const std::string& page, size_t at, std::string_view what) {
  if (at > page.size() || page.size() - at < what.size()) return false;
  for (size_t k = 0; k < what.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(page[at + k])) != what[k]) return false;
  return true;
}

// The first occurrence of `what` (lower case) at or after `from`, letter case
// ignored; npos when there is none.
size_t FindNoCase(const std::string& page, size_t from, std::string_view what) {
  for (size_t at = page.find('<', from); at != std::string::npos; at = page.find('<', at + 1))
    if (StartsWithNoCase(page, at, what)) return at;
  return std::string::npos;
}

// Tags inside a word: their ends are no word break.
bool IsInlineTag(std::string_view name) {
  static constexpr const char* kInline[] = {
      "a",    "abbr", "acronym", "b",     "bdi",    "bdo", "big", "cite", "code", "del",  "dfn", "em",
      "font", "i",    "ins",     "kbd",   "mark",   "nobr", "q",  "s",    "samp", "small", "span", "strike",
      "strong", "sub", "sup",    "tt",    "u",      "var", "wbr",
      // OpenDocument
      "text:span", "text:a", "text:bookmark", "text:bookmark-start", "text:bookmark-end",
      "text:soft-page-break", "text:reference-mark", "text:reference-mark-start", "text:reference-mark-end",
      "text:change-start", "text:change-end", "text:change",
  };
  if (name.size() > 26) return false;
  char lower[27];
  for (size_t k = 0; k < name.size(); ++k) lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[k])));
  const std::string_view key(lower, name.size());
  for (const char* tag : kInline)
    if (key == tag) return true;
  return false;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '_' || c == '.';
}

// The end tag of the element `name` (letter case ignored, the whole name:
// "</style" does not end a "styles" element) at or after `from`; npos when
// there is none.
size_t FindEndTag(const std::string& page, size_t from, std::string_view name) {
  for (size_t at = page.find("</", from); at != std::string::npos; at = page.find("</", at + 2)) {
    const size_t after = at + 2 + name.size();
    if (after <= page.size() && StartsWithNoCase(page, at + 2, name) && (after == page.size() || !IsNameChar(page[after])))
      return at;
  }
  return std::string::npos;
}

bool EqualsNoCase(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t k = 0; k < name.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(name[k])) != lower[k]) return false;
  return true;
}

// How many characters and tags are read between two looks at the
// extraction's budget.
constexpr size_t kStepsPerBudgetCheck = 65536;

// The text of the page: tags, comments, declarations and (in HTML) the
// content of script and style elements dropped, CDATA sections kept,
// entities decoded, each end of a tag that is not inside a word made a blank.
std::string StripMarkup(const std::string& page, VHtmlReader::Markup markup) {
  std::string out;
  out.reserve(page.size());
  const size_t n = page.size();
  bool noMoreQuote[2] = {false, false};  // no '"' / '\'' is left after the last search
  VExtractionBudget& budget = VExtractionBudget::Current();
  size_t steps = 0;
  size_t i = 0;
  while (i < n) {
    if (++steps % kStepsPerBudgetCheck == 0 && !budget.InTime()) break;
    const char c = page[i];
    if (c == '&') {
      char decoded;
      const size_t length = DecodeEntity(page, i + 1, decoded);
      if (length != 0) {
        if (decoded != '\0') out += decoded;
        i += length + 1;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    if (c != '<' || i + 1 >= n) {
      out += c;
      ++i;
      continue;
    }
    const char next = page[i + 1];
    if (next == '!') {
      if (page.compare(i, 4, "<!--") == 0) {
        const size_t end = page.find("-->", i + 4);
        i = end == std::string::npos ? n : end + 3;
      } else if (page.compare(i, 9, "<![CDATA[") == 0) {
        const size_t end = page.find("]]>", i + 9);
        const size_t stop = end == std::string::npos ? n : end;
        out.append(page, i + 9, stop - (i + 9));
        i = end == std::string::npos ? n : end + 3;
      } else {
        const size_t end = page.find('>', i);
        i = end == std::string::npos ? n : end + 1;
      }
      out += ' ';
      continue;
    }
    const bool closing = next == '/';
    size_t nameStart = i + (closing ? 2 : 1);
    if (next != '?' && !(nameStart < n && std::isalpha(static_cast<unsigned char>(page[nameStart])))) {
      out += c;  // a '<' that starts no tag is text
      ++i;
      continue;
    }
    size_t nameEnd = nameStart;
    while (nameEnd < n && IsNameChar(page[nameEnd])) ++nameEnd;
    const std::string_view name(page.data() + nameStart, nameEnd - nameStart);
    // The tag's end: the first '>' outside a quoted attribute value.
    size_t at = nameEnd;
    while (at < n && page[at] != '>') {
      const char q = page[at];
      if ((q == '"' || q == '\'') && at > 0 && (page[at - 1] == '=' || page[at - 1] == ' ')) {
        bool& none = noMoreQuote[q == '"' ? 0 : 1];
        const size_t close = none ? std::string::npos : page.find(q, at + 1);
        if (close == std::string::npos) {
          none = true;
        } else {
          at = close;
        }
      }
      ++at;
    }
    i = at < n ? at + 1 : n;
    if (!IsInlineTag(name)) out += ' ';
    // In HTML the content of a script or style element is no text of the
    // page; in XML an element of that name holds text like any other.
    if (markup == VHtmlReader::Markup::kHtml && !closing && page[i - 2] != '/' &&
        (EqualsNoCase(name, "script") || EqualsNoCase(name, "style"))) {
      const size_t end = FindEndTag(page, i, EqualsNoCase(name, "script") ? "script" : "style");
      if (end == std::string::npos) {
        i = n;
      } else {
        const size_t close = page.find('>', end);
        i = close == std::string::npos ? n : close + 1;
      }
    }
  }
  return out;
}

// The encoding a page declares: a byte-order mark, the zero bytes of UTF-16,
// the XML prolog or a META tag (http-equiv content-type or HTML5 charset, in
// any letter case) among its first bytes. 0 when it declares none.
int DeclaredCodePage(const std::string& page) {
  if (page.compare(0, 3, "\xEF\xBB\xBF") == 0) return 65001;
  if (page.compare(0, 2, "\xFF\xFE") == 0) return 1200;
  if (page.compare(0, 2, "\xFE\xFF") == 0) return 1201;
  if (page.size() >= 4 && page[0] == '<' && page[1] == '\0' && page[3] == '\0') return 1200;
  if (page.size() >= 4 && page[0] == '\0' && page[1] == '<' && page[2] == '\0') return 1201;
  constexpr size_t kLookedAt = 16384;
  const std::string head = page.substr(0, kLookedAt);
  auto valueAfter = [&](size_t at) {
    while (at < head.size() && (head[at] == ' ' || head[at] == '"' || head[at] == '\'' || head[at] == '=')) ++at;
    size_t end = at;
    while (end < head.size() && (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' ||
                                 head[end] == '_' || head[end] == ':' || head[end] == '.'))
      ++end;
    return CodePageOfCharset(std::string_view(head.data() + at, end - at));
  };
  if (head.compare(0, 5, "<?xml") == 0) {
    const size_t end = head.find("?>");
    const size_t encoding = head.find("encoding", 0);
    if (encoding != std::string::npos && (end == std::string::npos || encoding < end)) return valueAfter(encoding + 8);
    return 65001;  // XML without a declaration is UTF-8
  }
  // Each place is looked at once: the tags' ends only move on, so a place
  // one META tag looked at gives nothing new for the next (a head of many
  // "<meta" without '>' costs its length, not its square).
  size_t looked = 0;
  for (size_t at = FindNoCase(head, 0, "<meta"); at != std::string::npos; at = FindNoCase(head, at + 5, "<meta")) {
    const size_t end = head.find('>', at);
    const size_t stop = end == std::string::npos ? head.size() : end;
    for (size_t k = std::max(at + 5, looked); k + 7 <= stop; looked = ++k) {
      if (StartsWithNoCase(head, k, "charset")) {
        const int codePage = valueAfter(k + 7);
        if (codePage != 0) return codePage;
      }
    }
  }
  return 0;
}

std::string FromUtf16(const std::string& bytes, bool bigEndian) {
  const size_t start = bytes.compare(0, 2, bigEndian ? "\xFE\xFF" : "\xFF\xFE") == 0 ? 2 : 0;
  return Utf16BytesToWin1251(bytes, start, bigEndian, false);
}

void Tidy(std::string& text) {
  size_t out = 0;
  for (char c : text)
    if (c != '\t') text[out++] = c;
  text.resize(out);
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {"  ", " "},   {" \n", "\n"},        {" \r", "\r"},  {"\r ", "\r"},
      {"\n ", "\n"}, {"\r\n\r\n", "\r\n"}, {"\n\n", "\n"}, {"\r\r", "\r"},
  };
  for (const auto& [from, to] : kRules) ReplaceRepeatedly(text, from, to);
}

}  // namespace

int VHtmlReader::Extract(const std::string& path, int32_t maxLength, std::string& text, bool* encodingKnown,
                         Markup markup) {
  std::string page;
  if (!ReadFileBytes(path, std::numeric_limits<size_t>::max(), page)) return 0;
  return ExtractFromBytes(std::move(page), maxLength, text, encodingKnown, markup);
}

int VHtmlReader::ExtractFromBytes(std::string page, int32_t maxLength, std::string& text, bool* encodingKnown,
                                  Markup markup) {
  const int codePage = DeclaredCodePage(page);
  bool known = true;
  if (codePage == 1200 || codePage == 1201) {
    page = FromUtf16(page, codePage == 1201);
  } else {
    // 8-bit text ends at a zero byte.
    const size_t zero = page.find('\0');
    if (zero != std::string::npos) page.resize(zero);
    if (codePage == 65001) {
      page = Utf8ToWin1251(page.compare(0, 3, "\xEF\xBB\xBF") == 0 ? page.substr(3) : page);
    } else if (codePage != 0) {
      page = ToWin1251(std::move(page), codePage);
    } else if (HasHighBytes(page.data(), page.size()) && IsValidUtf8(page)) {
      page = Utf8ToWin1251(page);  // undeclared, but nothing else reads as UTF-8
    } else {
      known = false;  // undeclared 8-bit bytes: left to the code-page guess
    }
  }
  std::string out = StripMarkup(page, markup);
  page.clear();
  Tidy(out);
  const size_t limit = TextLimit(maxLength);
  if (out.size() > limit) out.resize(limit);
  text = std::move(out);
  if (encodingKnown != nullptr) *encodingKnown = known;
  return 1;
}
