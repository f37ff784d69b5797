/*
 * Reads and writes ini files for VIniFile. Each GetString reads the whole file and passes it to
 * Parse, which drops a UTF-8 byte-order mark, skips comments and lines outside any section, strips
 * matching quotes and turns a UTF-8 text into Windows-1251. WriteString runs entirely under one
 * process-wide mutex: it reads the file, picks its code page and line end, replaces or inserts one
 * line, and swaps the result in through a uniquely named temporary file.
 */
#include "platform/VIniFile.h"

#include <strings.h>

#include <cstring>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileUtils.h"

namespace {
// Copies at most size - 1 characters and fills the rest of `dest` with NULs.
void CopyToField(char* dest, const char* src, size_t size) {
  // Null input or a zero size leaves `dest` untouched. When `src` is too long, the last byte is
  // forced to NUL: with size 4, "abcdef" becomes "abc".
  if (dest == nullptr || src == nullptr || size == 0) return;
  std::strncpy(dest, src, size - 1);
  dest[size - 1] = '\0';
}

// Without leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string Trim(const std::string& s) {
  const char* white = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(white);
  // For example, " a b \r" becomes "a b", and a line of only white space becomes empty.
  return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(white) - first + 1);
}
// Every write of the process, whatever the file: a write reads, changes and
// replaces the file as one step.
std::mutex g_writeMutex;
// Together with the process id, it gives every temporary name its own suffix, across threads and
// across processes.
std::atomic<unsigned> g_tempCounter{0};

bool IsUtf8File(const std::string& content) {
  // Pure ASCII is not taken as UTF-8, so a value written to such a file is left as it is.
  return content.compare(0, 3, "\xEF\xBB\xBF") == 0 ||
         (HasHighBytes(content.data(), content.size()) && IsValidUtf8(content));
}

bool HasAny(const char* text, const char* chars) {
  return std::strpbrk(text, chars) != nullptr;
}
}  // namespace

void VIniFile::SetFileName(const char* fileName) {
  CopyToField(m_szFileName, fileName ? fileName : "", sizeof m_szFileName);
}

std::vector<VIniFile::Entry> VIniFile::Parse(std::string content) {
  std::vector<Entry> entries;
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  // The check covers the whole text at once, so either every value is converted or none is.
  const bool utf8 = HasHighBytes(content.data(), content.size()) && IsValidUtf8(content);
  std::istringstream lines(content);
  std::string line;
  std::string section;
  bool inSection = false;
  while (std::getline(lines, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      // A "[" line with no "]" ends the current section, so the keys after it are skipped until
      // the next valid header.
      inSection = close != std::string::npos;
      if (inSection) section = Trim(t.substr(1, close - 1));
      continue;
    }
    if (!inSection) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string value = Trim(t.substr(eq + 1));
    // Quotes come off only when both ends match: 'a' gives a, but "a' stays unchanged.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    entries.push_back({section, Trim(t.substr(0, eq)), utf8 ? Utf8ToWin1251(value) : value});
  }
  return entries;
}

std::string VIniFile::GetString(const char* section, const char* key, const char* def) const {
  std::string fallback = def ? def : "";
  if (m_szFileName[0] == '\0' || section == nullptr || key == nullptr) return fallback;
  std::ifstream in(m_szFileName, std::ios::binary);
  if (!in) return fallback;
  std::stringstream all;
  all << in.rdbuf();
  for (Entry& entry : Parse(all.str()))
    if (strcasecmp(entry.section.c_str(), section) == 0 && strcasecmp(entry.key.c_str(), key) == 0)
      return std::move(entry.value);
  return fallback;
}

size_t VIniFile::GetString(const char* section, const char* key, const char* def, char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  std::string value = GetString(section, key, def);
  CopyToField(buffer, value.c_str(), size);
  // The result is the length actually copied: with size 4 and value "abcdef" it is 3.
  return strnlen(buffer, size);
}

bool VIniFile::WriteString(const char* section, const char* key, const char* value) const {
  if (m_szFileName[0] == '\0' || section == nullptr || key == nullptr) return false;
  // These characters would break the line structure that Parse relies on to read the file back.
  if (Trim(section).empty() || Trim(key).empty() || HasAny(section, "\r\n]") || HasAny(key, "\r\n=")) return false;
  std::string text = value ? value : "";
  if (text.size() > kMaxValue) text.resize(kMaxValue);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';

  std::scoped_lock lock(g_writeMutex);
  std::string content;
  if (FileExists(m_szFileName) && !ReadWholeFile(m_szFileName, content)) return false;
  const bool utf8 = IsUtf8File(content);
  if (utf8) text = Win1251ToUtf8(text);
  // A new or empty file, or one that contains any CRLF, gets CRLF line ends; otherwise LF is used.
  const std::string eol = content.empty() || content.find("\r\n") != std::string::npos ? "\r\n" : "\n";

  // The lines without their ends; the last one may lack its end.
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < content.size();) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  const std::string entry = std::string(key) + "=" + text;
  bool inSection = false, done = false;
  // It is updated for every section header that matches, so it ends up after the last matching
  // section's last non-blank line, and trailing blank lines stay below a new key.
  size_t sectionEnd = std::string::npos;  // after the section's last non-blank line
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string t = Trim(lines[i]);
    if (!t.empty() && t[0] == '[') {
      const size_t close = t.find(']');
      inSection = close != std::string::npos && strcasecmp(Trim(t.substr(1, close - 1)).c_str(), section) == 0;
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (!t.empty()) sectionEnd = i + 1;
    if (t.empty() || t[0] == ';') continue;
    const size_t eq = t.find('=');
    if (eq != std::string::npos && strcasecmp(Trim(t.substr(0, eq)).c_str(), key) == 0) {
      // Only the first matching key is replaced, because that is the one GetString returns.
      lines[i] = entry;
      done = true;
    }
  }
  if (!done && sectionEnd != std::string::npos) {
    lines.insert(lines.begin() + static_cast<long>(sectionEnd), entry);
  } else if (!done) {
    while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
    if (!lines.empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(entry);
  }
  std::string out;
  for (const std::string& line : lines) out += line + eol;

  const std::string temp = std::string(m_szFileName) + ".tmp" + std::to_string(::getpid()) + "." +
                           std::to_string(g_tempCounter.fetch_add(1));
  // On failure the temporary file is removed and the original file stays as it was.
  if (!WriteWholeFile(temp.c_str(), out) || !ReplaceFileDurably(temp.c_str(), m_szFileName)) {
    RemoveFile(temp.c_str());
    return false;
  }
  return true;
}
