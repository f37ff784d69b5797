/*
 * Resets a composite-document part record by zeroing every byte, handles and texts included.
 */
#include "wire/VComplicateDocument.h"

#include <cstring>

void VComplicateDocument::Clear() {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}
