/*
 * Resets a document-link record by zeroing every byte, handles included.
 */
#include "wire/VLinkedDocument.h"

#include <cstring>

void VLinkedDocument::Clear() {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}
