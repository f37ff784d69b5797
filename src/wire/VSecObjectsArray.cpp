/*
 * Keeps the object-rights array and moves it over a stream as a counted block.
 */
#include "wire/VSecObjectsArray.h"

#include "net/VIO.h"

void VSecObjectsArray::Add(const VSecObjectInfo& item) {
  // Reserving ahead makes a full array grow by 128 elements per step.
  if (m_items.size() == m_items.capacity()) m_items.reserve(m_items.size() + kGrowth);
  m_items.push_back(item);
}

uint32_t VSecObjectsArray::Put(VIO& io) const {
  return io.PutArray(m_items.data(), static_cast<uint32_t>(m_items.size()));
}

uint32_t VSecObjectsArray::Get(VIO& io) {
  return io.GetArray(m_items);
}
