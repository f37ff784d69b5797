// FullTextHit: one hit of a full-text search, as the index hands it back:
// the object key of the document version that holds the word ("D<document>-
// V<version>", zero-terminated in 24 bytes) and the character offset of the
// word in that version's text (the text its companion holds, so a snippet
// cut there shows the word), -1 when none is known, kPositionLater when the
// search left it to be looked up (IFullTextIndex::HitPositions) for the hits
// a page shows. 28 bytes, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct FullTextHit {
  static constexpr size_t kKeySize = 24;
  static constexpr int32_t kNoPosition = -1;
  static constexpr int32_t kPositionLater = -2;

  char Key[kKeySize] = {};
  int32_t Position = kNoPosition;

  // False (and nothing stored) for a key of kKeySize characters or more.
  bool SetKey(const std::string& key) {
    if (key.size() >= kKeySize) return false;
    std::memset(Key, 0, sizeof Key);
    std::memcpy(Key, key.data(), key.size());
    return true;
  }
  std::string GetKey() const { return std::string(Key, strnlen(Key, kKeySize)); }
};

static_assert(sizeof(FullTextHit) == 28);
static_assert(offsetof(FullTextHit, Position) == 24);
