/*
 * Renders a document handle as decimal SQL text, or sends its 4-byte value.
 */
#include "wire/VDocumentHandle.h"

#include "net/VIO.h"

void VDocumentHandle::AppendTo(std::string& sql) const {
  sql += std::to_string(m_value);
}

uint32_t VDocumentHandle::Put(VIO& io) const {
  return io.Put(*this);
}
