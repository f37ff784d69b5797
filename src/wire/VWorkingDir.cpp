/*
 * Reads and writes the path through VFixedText, keeping at most 254 characters, and transfers the
 * 260-byte record raw through a typed stream.
 */
#include "wire/VWorkingDir.h"

#include "wire/VFixedText.h"
#include "net/VIO.h"

void VWorkingDir::SetPath(const char* text) {
  VFixedText::Set(path, text, kMaxPathChars);
}

std::string VWorkingDir::GetPath() const {
  return VFixedText::Get(path);
}

uint32_t VWorkingDir::Put(VIO& io) const {
  return io.Put(*this);
}

uint32_t VWorkingDir::Get(VIO& io) {
  return io.Get(*this);
}
