/*
 * Copies texts into and out of fixed char arrays without ever touching a byte past the array.
 */
#include "wire/VFixedText.h"

#include <algorithm>
#include <cstring>

void VFixedText::Set(char* field, size_t size, const char* text, size_t limit) {
  if (size == 0) return;
  std::memset(field, 0, size);
  if (text == nullptr) return;
  // Example: with size 5 and the text "abcdefg", at most 4 characters are copied, "abcd", and the
  // zeroed fifth byte terminates the field.
  size_t length = strnlen(text, std::min(limit, size - 1));
  std::memcpy(field, text, length);
}

std::string VFixedText::Get(const char* field, size_t size) {
  if (size == 0) return {};
  return std::string(field, strnlen(field, size - 1));
}
