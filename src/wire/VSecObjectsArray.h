#pragma once
// VSecObjectsArray: a growable array of object-rights records. A full array
// grows to room for count + 128 elements. Wire form (Put / Get): a 32-bit
// count, then the 308-byte records as one block; reading checks the count
// against what the stream accepts before it allocates, and sizes the array
// to exactly that count. Copied by value; thread rules: none of its own.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/VSecObjectInfo.h"

class VIO;

class VSecObjectsArray {
 public:
  static constexpr size_t kGrowth = 128;

  void Add(const VSecObjectInfo& item);
  size_t GetSize() const { return m_items.size(); }
  size_t GetCapacity() const { return m_items.capacity(); }
  VSecObjectInfo& GetAt(size_t index) { return m_items.at(index); }
  const VSecObjectInfo& GetAt(size_t index) const { return m_items.at(index); }
  void RemoveAt(size_t index) { m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index)); }
  void Clear() { m_items.clear(); }

  uint32_t Put(VIO& io) const;
  // Replaces the contents with the received records; unchanged on failure.
  uint32_t Get(VIO& io);

 private:
  std::vector<VSecObjectInfo> m_items;
};
