#include "text/VHtmlReader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include "platform/CodePage.h"
#include "text/TextFileUtils.h"

namespace {

// The spellings of a content-type declaration, searched in this order; the
// first that occurs anywhere is the one looked at.
constexpr const char* kContentTypeMarkers[] = {
    "<META http-equiv=Content-Type",
    "<meta HTTP-EQUIV=Content-Type",
    "<META HTTP-EQUIV=Content-Type",
    "<meta http-equiv=Content-Type",
    "<META http-equiv=\"Content-Type\"",
    "<META HTTP-EQUIV=\"Content-Type\"",
    "<meta HTTP-EQUIV=\"Content-Type\"",
    "<meta http-equiv=\"Content-Type\"",
    "<META http-equiv=CONTENT-TYPE",
    "<meta HTTP-EQUIV=CONTENT-TYPE",
    "<META HTTP-EQUIV=CONTENT-TYPE",
    "<meta http-equiv=CONTENT-TYPE",
    "<META http-equiv=\"CONTENT-TYPE\"",
    "<META HTTP-EQUIV=\"CONTENT-TYPE\"",
    "<meta HTTP-EQUIV=\"CONTENT-TYPE\"",
    "<meta http-equiv=\"CONTENT-TYPE\"",
    "<?xml",
};

constexpr const char* kUtf8Declarations[] = {
    "charset=utf-8",      "charset=UTF-8",      "CHARSET=UTF-8",      "CHARSET=utf-8",
    "encoding=\"UTF-8\"", "ENCODING=\"UTF-8\"", "encoding=\"utf-8\"", "ENCODING=\"utf-8\"",
};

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
constexpr size_t kLongestEntityName = 6;

// The page is UTF-8 when its content-type declaration says so inside the
// declaring tag itself. `textStart` is where the text begins for such a page.
bool IsUtf8Page(const std::string& page, size_t& textStart) {
  // The first spelling, in the table's order, that occurs anywhere, found
  // in one pass over the page's "<" (a page is read once, not 17 times).
  constexpr size_t kMarkers = sizeof kContentTypeMarkers / sizeof kContentTypeMarkers[0];
  size_t first[kMarkers];
  std::fill(std::begin(first), std::end(first), std::string::npos);
  for (size_t at = page.find('<'); at != std::string::npos && first[0] == std::string::npos;
       at = page.find('<', at + 1)) {
    for (size_t k = 0; k < kMarkers; ++k)
      if (first[k] == std::string::npos &&
          page.compare(at, std::strlen(kContentTypeMarkers[k]), kContentTypeMarkers[k]) == 0)
        first[k] = at;
  }
  size_t marker = std::string::npos;
  for (size_t k = 0; k < kMarkers && marker == std::string::npos; ++k) marker = first[k];
  if (marker == std::string::npos) return false;
  const size_t tagEnd = page.find('>', marker + 1);
  if (tagEnd == std::string::npos) return false;
  const std::string_view tag(page.data() + marker + 1, tagEnd - marker - 1);
  bool utf8 = false;
  for (const char* spelling : kUtf8Declarations) utf8 = utf8 || tag.find(spelling) != std::string_view::npos;
  if (!utf8) return false;
  textStart = page.find("<HTML>");
  if (textStart == std::string::npos) textStart = page.find("<html>");
  if (textStart == std::string::npos) textStart = tagEnd + 1;
  return true;
}

void ReplaceAll(std::string& text, const char* from, const char* to) {
  const size_t fromLength = std::strlen(from), toLength = std::strlen(to);
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + toLength))
    text.replace(at, fromLength, to);
}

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

// The character of "&#...;" from what stood between "#" and ";".
char NumericReference(const std::string& digits) {
  unsigned long value = 0;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    for (size_t i = 1; i < digits.size(); ++i) {
      char c = digits[i];
      int v = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (v < 0) break;
      value = value << 4 | static_cast<unsigned long>(v);
    }
  } else {
    for (char c : digits) {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
  }
  // Four characters hold a UTF-16 unit ("1072", "x430"); fewer a byte.
  if (digits.size() == 4) return Utf16UnitToWin1251(static_cast<char16_t>(value & 0xFFFF));
  return static_cast<char>(value & 0xFF);
}

// A named entity at `at` (just after "&"): its character and length up to
// and including ";", or 0 when the text there names none.
size_t NamedEntity(const std::string& page, size_t at, char& out) {
  for (size_t length = 2; length <= kLongestEntityName && at + length < page.size(); ++length) {
    if (page[at + length] != ';') continue;
    for (const Entity& e : kEntities) {
      if (std::strlen(e.name) == length && page.compare(at, length, e.name) == 0) {
        out = Utf16UnitToWin1251(e.code);
        return length + 1;
      }
    }
    return 0;
  }
  return 0;
}

std::string StripMarkup(const std::string& page) {
  std::string out;
  out.reserve(page.size());
  int depth = 0;
  char previous = '\0';
  bool inReference = false;
  std::string reference;
  for (size_t i = 0; i < page.size(); ++i) {
    const char c = page[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 0) {
        --depth;
        out += ' ';
      } else {
        out += c;  // not a tag end: text
      }
    } else if (depth != 0) {
      // inside a tag
    } else if (c == '&') {
      char named;
      size_t length = NamedEntity(page, i + 1, named);
      if (length != 0) {
        if (named != '\0') out += named;
        i += length;
        previous = ';';
        continue;
      }
    } else if (c == '#') {
      if (previous == '&') {
        inReference = true;
        reference.clear();
      }
    } else if (c == ';' && inReference) {
      inReference = false;
      char decoded = NumericReference(reference);
      if (decoded != '\0') out += decoded;
    } else if (inReference) {
      reference += c;
      if (reference.size() > 5) inReference = false;
    } else {
      out += c;
    }
    previous = c;
  }
  return out;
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

int VHtmlReader::Extract(const std::string& path, int32_t maxLength, std::string& text) {
  std::string page;
  if (!ReadFileBytes(path, std::numeric_limits<size_t>::max(), page)) return 0;
  return ExtractFromBytes(std::move(page), maxLength, text);
}

int VHtmlReader::ExtractFromBytes(std::string page, int32_t maxLength, std::string& text) {
  // The page is a C string: a zero byte ends it.
  size_t zero = page.find('\0');
  if (zero != std::string::npos) page.resize(zero);

  size_t textStart = 0;
  if (IsUtf8Page(page, textStart)) page = Utf8ToWin1251(page.substr(textStart));

  ReplaceAll(page, "&nbsp;", "      ");
  ReplaceAll(page, "&quot;", "      ");
  std::string out = StripMarkup(page);
  Tidy(out);
  const size_t limit = TextLimit(maxLength);
  if (out.size() > limit) out.resize(limit);
  text = std::move(out);
  return 1;
}
