#include "platform/VIniFile.h"

#include <strings.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/CodePage.h"

namespace {
// Copies at most size - 1 characters and fills the rest of `dest` with NULs.
void CopyToField(char* dest, const char* src, size_t size) {
  if (dest == nullptr || src == nullptr || size == 0) return;
  std::strncpy(dest, src, size - 1);
  dest[size - 1] = '\0';
}

// Without leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string Trim(const std::string& s) {
  const char* white = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(white);
  return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(white) - first + 1);
}
}  // namespace

void VIniFile::SetFileName(const char* fileName) {
  CopyToField(m_szFileName, fileName ? fileName : "", sizeof m_szFileName);
}

std::string VIniFile::GetString(const char* section, const char* key, const char* def) const {
  std::string fallback = def ? def : "";
  if (m_szFileName[0] == '\0' || section == nullptr || key == nullptr) return fallback;
  std::ifstream in(m_szFileName, std::ios::binary);
  if (!in) return fallback;
  std::stringstream all;
  all << in.rdbuf();
  std::string content = all.str();
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  bool utf8 = HasHighBytes(content.data(), content.size()) && IsValidUtf8(content);

  std::istringstream lines(content);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      inSection = close != std::string::npos && strcasecmp(Trim(t.substr(1, close - 1)).c_str(), section) == 0;
      continue;
    }
    if (!inSection) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos || strcasecmp(Trim(t.substr(0, eq)).c_str(), key) != 0) continue;
    std::string value = Trim(t.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return utf8 ? Utf8ToWin1251(value) : value;
  }
  return fallback;
}

size_t VIniFile::GetString(const char* section, const char* key, const char* def, char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  std::string value = GetString(section, key, def);
  CopyToField(buffer, value.c_str(), size);
  return strnlen(buffer, size);
}
