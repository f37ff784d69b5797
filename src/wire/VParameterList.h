#pragma once
// VParameterList: a named ordered list of VParameter, the argument and the
// result of the parameter-list command. A composite record: the name, the
// 32-bit count, then each parameter's image.
// A value type (copies its items); thread rules: none of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "wire/VParameter.h"

class VIO;
class VByteBuffer;

class VParameterList {
 public:
  VParameterList() = default;
  explicit VParameterList(const char* name) : m_name(name != nullptr ? name : "") {}

  const std::string& GetName() const { return m_name; }
  int32_t GetCount() const { return static_cast<int32_t>(m_items.size()); }

  void Add(const VParameter& item) { m_items.push_back(item); }
  // For an index from 0 to count - 1: copies the item into out and returns
  // whether its kind is kind. Any other index: false, out unchanged.
  bool GetTyped(int32_t index, VParameter& out, int32_t kind) const;
  // A copy of the item, or an empty parameter for an index out of range.
  VParameter GetAt(int32_t index) const;
  // False for an index out of range.
  bool RemoveAt(int32_t index);

  // Appends the image; true.
  bool WriteTo(VByteBuffer& buffer) const;
  // Reads an image into this list (the name, then the items appended). An
  // item of unknown kind is kept as it was read. False, changing nothing,
  // when the image is malformed, including a count the rest of the image
  // cannot hold (nothing is allocated for it).
  bool ReadFrom(VByteBuffer& buffer);

  // Sends the list as a composite record; 0 or the stream's error code.
  uint32_t Put(VIO& io) const;
  // Receives one: a length of 0 leaves the list unchanged; a malformed
  // image is refused as a stream error. 0 or the stream's error code.
  uint32_t Get(VIO& io);

 private:
  std::vector<VParameter> m_items;
  std::string m_name;
};
