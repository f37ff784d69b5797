#pragma once
// Character-set conversion between the server's Windows-1251 texts and the
// outside world (UTF-8 files, the terminal's charset), over glibc iconv.
//
// Stateless: every call opens and closes its own conversion descriptor, so any
// thread may call it at any time. Characters the target charset cannot hold
// become '?', bytes the source charset does not know become '?'; a conversion
// never fails and never loses the rest of the text.
#include <string>

class VIconv {
 public:
  // Converts text from charset `from` to charset `to` (iconv names).
  static std::string Convert(const std::string& text, const char* from, const char* to);

  static std::string Cp1251ToUtf8(const std::string& text) { return Convert(text, "CP1251", "UTF-8"); }
  static std::string Utf8ToCp1251(const std::string& text) { return Convert(text, "UTF-8", "CP1251"); }
};
