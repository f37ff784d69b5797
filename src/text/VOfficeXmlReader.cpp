#include "text/VOfficeXmlReader.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/CodePage.h"
#include "text/VZipArchive.h"

namespace {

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
// blank, '/' or '>'.
std::string LocalName(const std::string& xml, size_t begin, size_t end) {
  size_t stop = begin;
  while (stop < end && xml[stop] != ' ' && xml[stop] != '\t' && xml[stop] != '\r' && xml[stop] != '\n' &&
         xml[stop] != '/' && xml[stop] != '>')
    ++stop;
  const size_t colon = xml.find(':', begin);
  const size_t from = colon != std::string::npos && colon < stop ? colon + 1 : begin;
  return xml.substr(from, stop - from);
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

// Character data with its five entities and numeric references decoded.
void AppendDecoded(std::string& out, const std::string& xml, size_t begin, size_t end) {
  size_t i = begin;
  while (i < end) {
    if (xml[i] != '&') {
      out += xml[i++];
      continue;
    }
    const size_t semicolon = xml.find(';', i);
    if (semicolon == std::string::npos || semicolon >= end || semicolon - i > 12) {
      out += xml[i++];
      continue;
    }
    const std::string entity = xml.substr(i + 1, semicolon - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      AppendUtf8(out, static_cast<uint32_t>(std::strtoul(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10)));
    }
    i = semicolon + 1;
  }
}

}  // namespace

std::string VOfficeXmlReader::PartText(const std::string& xml) {
  std::string out;
  bool inText = false;   // inside w:t, a:t or t
  bool inValue = false;  // inside a cell's v whose value is its own (not a shared-string index)
  bool sharedCell = false;
  size_t pos = 0;
  while (pos < xml.size()) {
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
    const std::string name = LocalName(xml, open + (closing ? 2 : 1), end);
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
  parts.erase(std::remove_if(parts.begin(), parts.end(), [](const std::string& p) { return !IsTextPart(p); }),
              parts.end());
  std::stable_sort(parts.begin(), parts.end(),
                   [](const std::string& a, const std::string& b) { return Rank(a) < Rank(b); });
  std::string utf8;
  for (const std::string& part : parts) {
    std::string xml;
    if (!archive.ReadMemberPath(part, xml, kMaxPartBytes)) continue;
    utf8 += PartText(xml);
    utf8 += '\n';
    if (utf8.size() > limit * 4 + 4) break;  // no more UTF-8 than the limit could need
  }
  std::string extracted = Utf8ToWin1251(utf8);
  if (extracted.size() > limit) extracted.resize(limit);
  if (extracted.find_first_not_of(" \t\r\n") == std::string::npos) return 0;
  text = std::move(extracted);
  return 1;
}
