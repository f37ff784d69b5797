#include "text/TextFileUtils.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/CodePage.h"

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

namespace {

// The system's name of a code page, or null for one read several bytes at a time.
std::string IconvName(int codePage) {
  switch (codePage) {
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 10000:
      return "MACINTOSH";
    case 10007:
      return "MAC-CYRILLIC";
    case 28605:
      return "ISO-8859-15";
    case 932:
    case 936:
    case 949:
    case 950:
    case 1200:
    case 1201:
    case 65001:
      return "";
    default:
      if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
      if (codePage > 0 && codePage < 10000) return "CP" + std::to_string(codePage);
      return "";
  }
}

using ByteTable = std::array<char, 128>;

// One byte of the code page through `converter` (to UTF-8, its state reset
// first): "" when the code page has no character there.
std::string OneByteToUtf8(iconv_t converter, unsigned char byte) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char in = static_cast<char>(byte);
  char* inPtr = &in;
  size_t inLeft = 1;
  char out[8];
  char* outPtr = out;
  size_t outLeft = sizeof out;
  if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return {};
  return std::string(out, static_cast<size_t>(outPtr - out));
}

// One converter for the whole table: opening one per byte made the first
// document of an unusual code page cost as much as reading it.
std::unique_ptr<ByteTable> MakeTable(int codePage) {
  const std::string name = IconvName(codePage);
  if (name.empty()) return nullptr;
  const iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return nullptr;
  std::unique_ptr<ByteTable> table;
  // A charset that does not keep ASCII as it is cannot be read byte by byte.
  if (OneByteToUtf8(converter, 'A') == "A") {
    table = std::make_unique<ByteTable>();
    for (int i = 0; i < 128; ++i) {
      const std::string utf8 = OneByteToUtf8(converter, static_cast<unsigned char>(0x80 + i));
      const std::string one = !utf8.empty() && IsValidUtf8(utf8) ? Utf8ToWin1251(utf8) : "?";
      (*table)[i] = one.size() == 1 ? one[0] : '?';
    }
  }
  iconv_close(converter);
  return table;
}

}  // namespace

const char* Win1251TableOf(int codePage) {
  if (codePage == 1251) return nullptr;
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<ByteTable>> tables;  // never shrinks: pointers stay valid
  std::scoped_lock lock(mutex);
  auto it = tables.find(codePage);
  if (it == tables.end()) {
    if (tables.size() >= 64) return nullptr;  // a hostile file naming every number makes no more
    it = tables.emplace(codePage, MakeTable(codePage)).first;
  }
  return it->second ? it->second->data() : nullptr;
}

void PrepareCodePageTables() {
  for (const int codePage : {1250, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 866, 437, 850, 852, 855, 10000, 10007,
                             20866, 21866, 28591, 28592, 28595, 28605})
    (void)Win1251TableOf(codePage);
}

std::string ToWin1251(std::string bytes, int codePage) {
  if (!HasHighBytes(bytes.data(), bytes.size())) return bytes;
  const char* table = Win1251TableOf(codePage);
  if (table == nullptr) return bytes;
  for (char& c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) c = table[u - 0x80];
  }
  return bytes;
}

int CodePageOfCharset(std::string_view name) {
  static constexpr std::pair<const char*, int> kNames[] = {
      {"utf-8", 65001},        {"utf8", 65001},         {"utf-16", 1200},        {"utf-16le", 1200},
      {"unicode", 1200},       {"utf-16be", 1201},      {"windows-1251", 1251},  {"cp1251", 1251},
      {"x-cp1251", 1251},      {"win-1251", 1251},      {"koi8-r", 20866},       {"koi8r", 20866},
      {"koi8-u", 21866},       {"ibm866", 866},         {"cp866", 866},          {"866", 866},
      {"ibm855", 855},         {"cp855", 855},
      {"iso-8859-5", 28595},   {"iso8859-5", 28595},    {"x-mac-cyrillic", 10007}, {"mac-cyrillic", 10007},
      {"maccyrillic", 10007},  {"windows-1252", 1252},  {"iso-8859-1", 1252},    {"latin1", 1252},
      {"us-ascii", 1252},      {"ascii", 1252},         {"windows-1250", 1250},  {"iso-8859-2", 28592},
      {"windows-1253", 1253},  {"windows-1254", 1254},  {"windows-1257", 1257},  {"iso-8859-15", 28605},
  };
  for (const auto& [known, codePage] : kNames)
    if (name.size() == std::strlen(known) && strncasecmp(name.data(), known, name.size()) == 0) return codePage;
  return 0;
}

std::string Utf16BytesToWin1251(const std::string& bytes, size_t start, bool bigEndian, bool stopAtZero) {
  if (start > bytes.size()) start = bytes.size();
  const size_t count = (bytes.size() - start) / 2;
  std::u16string units(count, u'\0');
  for (size_t k = 0; k < count; ++k) {
    const unsigned char a = static_cast<unsigned char>(bytes[start + 2 * k]);
    const unsigned char b = static_cast<unsigned char>(bytes[start + 2 * k + 1]);
    units[k] = static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a);
  }
  if (stopAtZero) {
    const size_t end = units.find(u'\0');
    if (end != std::u16string::npos) units.resize(end);
  }
  return Utf16ToWin1251(units.data(), units.size());
}
