// The letter-case fold of the searches, by code point: the capital of each
// small letter of ASCII, Latin-1 and the Cyrillic block (ё and the
// Ukrainian, Belarusian and Serbian letters among them), and back. One
// definition for the SQLite function library (its UPPER and LOWER) and for
// the folded copies of the texts the searches compare, so both fold alike.
// Pure functions; any thread.
#pragma once

inline char32_t CaseFoldUpper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;             // а..я
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;             // ѐ..џ, ё among them
  if (c == 0x491) return 0x490;                              // ґ
  return c;
}

inline char32_t CaseFoldLower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c == 0x490) return 0x491;
  return c;
}
