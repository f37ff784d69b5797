/*
 * Writes the handle into SQL text as a decimal number and moves its four bytes through a typed
 * stream, using a local copy because the member is packed.
 */
#include "wire/VTaskHandle.h"

#include "net/VIO.h"

void VTaskHandle::AppendTo(std::string& sql) const {
  sql += std::to_string(m_value);
}

uint32_t VTaskHandle::Put(VIO& io) const {
  int32_t value = m_value;  // the member is packed: transfer a copy
  return io.Put(value);
}

uint32_t VTaskHandle::Get(VIO& io) {
  int32_t value = 0;
  uint32_t rc = io.Get(value);
  // When the read fails, the handle keeps its old value.
  if (rc == 0) m_value = value;
  return rc;
}
