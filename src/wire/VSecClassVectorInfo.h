#pragma once
// VSecClassVectorInfo: the list of security classes in the order of the
// rows: each entry a handle and a name of at most 254 characters. Wire form
// (Put): a 32-bit count, then the 260-byte entries as one block.
// Thread rules: none of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VIO;

class VSecClassVectorInfo {
 public:
#pragma pack(push, 1)
  struct Entry {
    int32_t hSecClass = 0;
    char Name[256] = {};
  };
#pragma pack(pop)
  static constexpr size_t kMaxName = 254;

  void Clear() {
    m_entries.clear();
  }
  // Appends an entry; the name keeps at most 254 characters.
  void Add(int32_t handle, const std::string& name);
  size_t GetSize() const {
    return m_entries.size();
  }
  const Entry& GetAt(size_t index) const {
    return m_entries.at(index);
  }

  uint32_t Put(VIO& io) const;

 private:
  std::vector<Entry> m_entries;
};
static_assert(sizeof(VSecClassVectorInfo::Entry) == 260);
