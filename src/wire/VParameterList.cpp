/*
 * Keeps a named vector of parameters and moves it as a composite record. WriteTo writes the name,
 * the count and each item. ReadFrom reads into copies and commits them only when the whole image
 * checks out.
 */
#include "wire/VParameterList.h"

#include "wire/VByteBuffer.h"
#include "net/VIO.h"

namespace {

// The smallest image of one parameter: its kind and an empty name.
constexpr int32_t kMinParameterImage = 8;

// Negative indexes fail here, before the cast, where they would wrap to huge values.
bool InRange(int32_t index, size_t count) {
  return index >= 0 && static_cast<size_t>(index) < count;
}

}  // namespace

bool VParameterList::GetTyped(int32_t index, VParameter& out, int32_t kind) const {
  if (!InRange(index, m_items.size())) return false;
  out = m_items[static_cast<size_t>(index)];
  return out.GetKind() == kind;
}

VParameter VParameterList::GetAt(int32_t index) const {
  if (!InRange(index, m_items.size())) return VParameter();
  return m_items[static_cast<size_t>(index)];
}

bool VParameterList::RemoveAt(int32_t index) {
  if (!InRange(index, m_items.size())) return false;
  // Later items move down one place, so each of their indexes drops by one.
  m_items.erase(m_items.begin() + index);
  return true;
}

bool VParameterList::WriteTo(VByteBuffer& buffer) const {
  buffer.WriteString(m_name);
  buffer.WriteLong(GetCount());
  for (const VParameter& item : m_items) item.WriteTo(buffer);
  return true;
}

bool VParameterList::ReadFrom(VByteBuffer& buffer) {
  std::string name = m_name;
  buffer.ReadString(name);
  int32_t count = 0;
  buffer.ReadLong(count);
  // Example: with 40 bytes left and a count of 6, 40 / 8 = 5, so the count is refused before
  // reserve can allocate for it.
  if (buffer.IsMalformed() || count < 0 || count > buffer.GetRemaining() / kMinParameterImage) return false;
  std::vector<VParameter> items = m_items;
  items.reserve(items.size() + static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    VParameter item;
    item.ReadFrom(buffer);  // an unknown kind is kept, as written
    items.push_back(std::move(item));
  }
  // A cut inside any item is caught here once, after the loop.
  if (buffer.IsMalformed()) return false;
  m_name = std::move(name);
  m_items = std::move(items);
  return true;
}

uint32_t VParameterList::Put(VIO& io) const {
  return VByteBuffer::PutRecord(io, *this, 0);
}

uint32_t VParameterList::Get(VIO& io) {
  return VByteBuffer::GetRecord(io, *this, "VParameterList::Get()");
}
