/*
 * Scans the mount table line by line, takes each line's first two fields as source and mount
 * point, and returns the point of the first source "//host/share" that matches both names without
 * regard to case. Unescape turns the table's octal escapes back into characters, for sources
 * before matching and for the point returned.
 */
#include "platform/VMountTable.h"

#include <strings.h>

#include <fstream>
#include <sstream>

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

std::string VMountTable::Unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash followed by fewer than three characters, or by characters that are not octal
    // digits, is copied as it is; "\040" becomes a blank.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool VMountTable::FindShare(const std::string& host, const std::string& share, std::string& mountPoint) const {
  if (host.empty() || share.empty()) return false;
  std::ifstream table(m_tableFile);
  if (!table) return false;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string source, point;
    if (!(fields >> source >> point)) continue;
    source = Unescape(source);
    // "//host/share", possibly with a trailing '/'.
    if (source.size() < 5 || source.compare(0, 2, "//") != 0) continue;
    // The host ends at the first '/' after the leading "//": for "//srv/docs/" the host is "srv"
    // and the share "docs" once trailing slashes are dropped.
    const size_t slash = source.find('/', 2);
    if (slash == std::string::npos) continue;
    std::string sourceShare = source.substr(slash + 1);
    while (!sourceShare.empty() && sourceShare.back() == '/') sourceShare.pop_back();
    if (!SameName(source.substr(2, slash - 2), host) || !SameName(sourceShare, share)) continue;
    mountPoint = Unescape(point);
    if (mountPoint.empty() || mountPoint.back() != '/') mountPoint += '/';
    return true;
  }
  return false;
}
