#pragma once
// VFixedText: reading and writing the fixed character fields of the wire
// records (NUL-terminated Windows-1251 texts in arrays that travel whole).
// A field that arrived from a peer may lack a terminator: reading stops at
// size - 1 characters, never past the field. Thread rules: stateless.
#include <cstddef>
#include <string>

class VFixedText {
 public:
  // Zero-fills the field, then copies at most limit characters of text
  // (limit is capped at size - 1, so the field stays terminated). Null
  // leaves the field empty.
  static void Set(char* field, size_t size, const char* text, size_t limit = static_cast<size_t>(-1));
  // The field's text, at most size - 1 characters.
  static std::string Get(const char* field, size_t size);

  template <size_t N>
  static void Set(char (&field)[N], const char* text, size_t limit = N - 1) {
    Set(field, N, text, limit);
  }
  template <size_t N>
  static std::string Get(const char (&field)[N]) {
    return Get(field, N);
  }
};
