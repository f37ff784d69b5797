#include "text/TextFileUtils.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

size_t TextLimit(int32_t maxLength) {
  return maxLength > 0 ? static_cast<size_t>(maxLength) : std::numeric_limits<size_t>::max();
}

namespace {

void RemoveAll(std::string& text, const char* piece, size_t length) {
  size_t at = text.find(piece, 0, length);
  if (at == std::string::npos) return;
  size_t out = at;
  for (size_t in = at; in < text.size();) {
    if (text.compare(in, length, piece, length) == 0) {
      in += length;
    } else {
      text[out++] = text[in++];
    }
  }
  text.resize(out);
}

}  // namespace

bool ReadFileBytes(const std::string& path, size_t limit, std::string& out) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) return false;
  in.seekg(0, std::ios::beg);
  const size_t size = std::min(static_cast<size_t>(end), limit);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (in.bad()) return false;
  bytes.resize(static_cast<size_t>(in.gcount()));  // the file shrank meanwhile
  out = std::move(bytes);
  return true;
}

bool BeginsWithRtf(const std::string& path, bool& opened) {
  std::ifstream in(path, std::ios::binary);
  opened = static_cast<bool>(in);
  if (!opened) return false;
  char head[5];
  in.read(head, sizeof head);
  return in.gcount() == 5 && strncasecmp(head, "{\\rtf", 5) == 0;
}

void JoinHyphenatedLineBreaks(std::string& text) {
  RemoveAll(text, "-\r\n", 3);
  RemoveAll(text, "-\r", 2);
  RemoveAll(text, "-\n", 2);
}

std::string ExtensionOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}
