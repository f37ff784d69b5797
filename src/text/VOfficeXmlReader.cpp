#include "text/VOfficeXmlReader.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "text/VExtractionBudget.h"
#include "text/VZipArchive.h"

namespace {

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The parts that hold text, in a sensible order: the workbook (sheet names)
// and shared strings first, then the rest as the archive lists them.
bool IsTextPart(const std::string& path) {
  if (!EndsWith(path, ".xml")) return false;
  static constexpr const char* kPrefixes[] = {
      "word/document",  "word/header",    "word/footer",    "word/footnotes",   "word/endnotes",
      "word/comments",  "xl/workbook.xml", "xl/sharedStrings", "xl/worksheets/", "xl/comments",
      "ppt/slides/",    "ppt/notesSlides/", "ppt/comments/",
  };
  for (const char* prefix : kPrefixes)
    if (StartsWith(path, prefix)) return true;
  return false;
}
int Rank(const std::string& path) {
  if (StartsWith(path, "xl/workbook.xml")) return 0;
  if (StartsWith(path, "xl/sharedStrings")) return 1;
  return 2;
}

// The local name of a tag (without its prefix), from `begin` to the first
// blank, '/' or '>' before `end`. Only the name itself is searched for its
// prefix, so a part of many tags costs the length of its tags, however long
// it is.
std::string_view LocalName(const std::string& xml, size_t begin, size_t end) {
  size_t stop = begin;
  size_t from = begin;
  while (stop < end && xml[stop] != ' ' && xml[stop] != '\t' && xml[stop] != '\r' && xml[stop] != '\n' &&
         xml[stop] != '/' && xml[stop] != '>') {
    if (xml[stop] == ':' && from == begin) from = stop + 1;
    ++stop;
  }
  return std::string_view(xml).substr(from, stop - from);
}

// The value of attribute `name` (without prefix) in the tag text, or "".
std::string Attribute(const std::string& tag, const char* name) {
  const std::string key = std::string(name) + "=";
  size_t at = 0;
  while ((at = tag.find(key, at)) != std::string::npos) {
    const bool boundary = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' ||
                                     tag[at - 1] == '\r' || tag[at - 1] == ':');
    const size_t quote = at + key.size();
    if (boundary && quote < tag.size() && (tag[quote] == '"' || tag[quote] == '\'')) {
      const size_t close = tag.find(tag[quote], quote + 1);
      if (close != std::string::npos) return tag.substr(quote + 1, close - quote - 1);
    }
    at += key.size();
  }
  return {};
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The longest entity looked at, "&" to ";" ("&#x10FFFF;" is 10 bytes).
constexpr size_t kLongestEntity = 12;

// Character data with its five entities and numeric references decoded.
// The ';' of an entity is looked for only a few bytes ahead, so a run of
// '&' without one costs no more than a run of other characters.
void AppendDecoded(std::string& out, const std::string& xml, size_t begin, size_t end) {
  size_t i = begin;
  while (i < end) {
    // Looked for only up to the end of this run of text, not of the part.
    const void* amp = std::memchr(xml.data() + i, '&', end - i);
    const size_t plain = amp == nullptr ? end : static_cast<size_t>(static_cast<const char*>(amp) - xml.data());
    out.append(xml, i, plain - i);
    i = plain;
    if (i >= end) break;
    const size_t window = std::min(end, i + kLongestEntity + 1);
    size_t semicolon = i + 1;
    while (semicolon < window && xml[semicolon] != ';') ++semicolon;
    if (semicolon >= window) {
      out += xml[i++];
      continue;
    }
    const std::string_view entity(xml.data() + i + 1, semicolon - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const std::string digits(entity.substr(hex ? 2 : 1));
      AppendUtf8(out, static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10)));
    }
    i = semicolon + 1;
  }
}

// How many tags are read between two looks at the extraction's budget.
constexpr size_t kTagsPerBudgetCheck = 4096;

}  // namespace

std::string VOfficeXmlReader::PartText(const std::string& xml, size_t maxBytes) {
  std::string out;
  bool inText = false;   // inside w:t, a:t or t
  bool inValue = false;  // inside a cell's v whose value is its own (not a shared-string index)
  bool sharedCell = false;
  VExtractionBudget& budget = VExtractionBudget::Current();
  size_t tags = 0;
  size_t pos = 0;
  while (pos < xml.size()) {
    if (out.size() > maxBytes) break;
    if (++tags % kTagsPerBudgetCheck == 0 && !budget.InTime()) break;
    const size_t open = xml.find('<', pos);
    const size_t stop = open == std::string::npos ? xml.size() : open;
    if ((inText || inValue) && stop > pos) AppendDecoded(out, xml, pos, stop);
    if (open == std::string::npos) break;
    if (xml.compare(open, 4, "<!--") == 0 || xml.compare(open, 2, "<?") == 0 || xml.compare(open, 2, "<!") == 0) {
      const char* close = xml.compare(open, 4, "<!--") == 0 ? "-->" : ">";
      const size_t end = xml.find(close, open);
      if (end == std::string::npos) break;
      pos = end + std::strlen(close);
      continue;
    }
    const size_t end = xml.find('>', open);
    if (end == std::string::npos) break;
    const bool closing = xml[open + 1] == '/';
    const bool empty = end > open && xml[end - 1] == '/';
    const std::string_view name = LocalName(xml, open + (closing ? 2 : 1), end);
    if (name == "t") {
      inText = !closing && !empty;
    } else if (name == "v") {
      inValue = !closing && !empty && !sharedCell;
    } else if (name == "c" && !closing) {
      sharedCell = Attribute(xml.substr(open, end - open), "t") == "s";
    } else if (name == "c" && closing) {
      out += '\t';
    } else if (name == "sheet" && !closing) {
      std::string tag = xml.substr(open, end - open);
      const std::string sheet = Attribute(tag, "name");
      AppendDecoded(out, sheet, 0, sheet.size());
      out += '\n';
    } else if (name == "tab" && !closing) {
      out += '\t';
    } else if ((name == "br" || name == "cr") && !closing) {
      out += '\n';
    } else if ((name == "p" || name == "si" || name == "row") && (closing || empty)) {
      out += '\n';
    }
    pos = end + 1;
  }
  return out;
}

int VOfficeXmlReader::Extract(const std::string& path, size_t limit, std::string& text) {
  VZipArchive archive;
  if (!archive.Open(path)) return 0;
  std::vector<std::string> parts = archive.MemberPaths(kMaxParts);
  // Names that differ only in letter case find the same member: each is
  // read once, under the first of them.
  std::set<std::string> seen;
  parts.erase(
      std::remove_if(parts.begin(), parts.end(),
                     [&](const std::string& p) { return !IsTextPart(p) || !seen.insert(AsciiLower(p)).second; }),
      parts.end());
  std::stable_sort(parts.begin(), parts.end(),
                   [](const std::string& a, const std::string& b) { return Rank(a) < Rank(b); });
  // No more UTF-8 than the limit could need.
  const size_t maxUtf8 = limit > (SIZE_MAX - 4) / 4 ? SIZE_MAX : limit * 4 + 4;
  VExtractionBudget& budget = VExtractionBudget::Current();
  std::string utf8;
  for (const std::string& part : parts) {
    if (!budget.InTime()) break;
    std::string xml;
    if (!archive.ReadMemberPath(part, xml, kMaxPartBytes)) {
      if (budget.Exhausted()) break;
      continue;
    }
    utf8 += PartText(xml, maxUtf8 - utf8.size());
    utf8 += '\n';
    if (utf8.size() > maxUtf8) break;
  }
  // A file that ran out of its budget gives no text, not the part read so far.
  if (budget.Exhausted()) return 0;
  std::string extracted = Utf8ToWin1251(utf8);
  if (extracted.size() > limit) extracted.resize(limit);
  if (extracted.find_first_not_of(" \t\r\n") == std::string::npos) return 0;
  text = std::move(extracted);
  return 1;
}
