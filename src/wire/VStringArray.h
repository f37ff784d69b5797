#pragma once
// VStringArray: a counted list of texts that several commands return. It owns
// its texts; an item may be absent (added without a text). On the wire: the
// 32-bit count, then each text as a typed-stream string; an absent item goes
// as the empty string.
// A value type; thread rules: none of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class VIO;

class VStringArray {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(m_items.size()); }
  // The item's text, or null for an absent item or an index out of range.
  const char* GetAt(int32_t index) const;

  // Appends a copy of text (null: an absent item).
  void Add(const char* text);
  // n items: the first min(count, n) are kept, new ones are absent. A
  // negative n empties the array.
  void SetSize(int32_t n);

  // 0 or the first error code of the stream.
  uint32_t Put(VIO& io) const;
  // Replaces the content with the received texts; the items read before a
  // failure stay. A count the stream refuses (negative or beyond its
  // maximum) fails before anything is allocated; otherwise storage grows
  // as texts actually arrive. 0 or the first error code of the stream.
  uint32_t Get(VIO& io);

 private:
  std::vector<std::optional<std::string>> m_items;
};
