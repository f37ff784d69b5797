// Reader of one ini file ("[Section]" lines and "Key=Value" lines). The file
// is read at every call, so a changed file takes effect at once.
//
// Values are returned as Windows-1251 texts: a file saved as UTF-8 (as an
// administrator's editor writes it here) is converted, a file already in
// Windows-1251 is taken as it stands. Section and key names compare without
// regard to letter case. A missing file reads as every key missing.
//
// WriteString sets one key, creating the file, the section or the key as
// needed, and keeps the file's own code page. Every write replaces the file
// whole: the new text goes to a temporary file in the same folder, which is
// flushed and renamed over the old one, so a reader sees the old file or the
// new one, never half of one. All writes of the process run under one lock
// (read, change, replace), so two sessions adding keys to one file at once
// keep both keys. Safe for concurrent use once the name is set.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class VIniFile {
 public:
  VIniFile() = default;
  explicit VIniFile(const char* fileName) { SetFileName(fileName); }

  // Null means empty. An empty name reads nothing (every key is missing).
  void SetFileName(const char* fileName);

  // Copies the value (or `def` when the file, section or key is missing) into
  // `buffer`: at most size-1 characters, always NUL-terminated. Returns the
  // number of characters copied.
  size_t GetString(const char* section, const char* key, const char* def, char* buffer, size_t size) const;
  // The same into a string, without a length limit.
  std::string GetString(const char* section, const char* key, const char* def) const;

  // Every "Key=Value" line of an ini text that lies in a section, in the
  // order of the text, as GetString reads them (blanks and quotes off, a
  // UTF-8 text converted); a reader that keeps a file's values in memory
  // looks them up here, the first of a section and key (letter case
  // ignored) being the one GetString returns.
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };
  static std::vector<Entry> Parse(std::string content);

  // Longest value written (the readers' buffers hold 1023 characters and
  // the NUL); a longer value is cut.
  static constexpr size_t kMaxValue = 1023;
  // Sets `key` of `section` to `value` (Windows-1251; line breaks become
  // blanks). False, the file unchanged, when the name is empty, a section
  // or key name is empty or holds a line break, '=' (a key) or ']' (a
  // section), or the file cannot be written.
  bool WriteString(const char* section, const char* key, const char* value) const;

 private:
  char m_szFileName[1024] = {};
};
