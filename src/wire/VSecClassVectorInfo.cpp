/*
 * Builds the security class list as fixed 260-byte entries and sends them as one counted block.
 */
#include "wire/VSecClassVectorInfo.h"

#include "net/VIO.h"
#include "wire/VFixedText.h"

void VSecClassVectorInfo::Add(int32_t handle, const std::string& name) {
  Entry entry;
  entry.hSecClass = handle;
  VFixedText::Set(entry.Name, name.c_str(), kMaxName);
  m_entries.push_back(entry);
}

uint32_t VSecClassVectorInfo::Put(VIO& io) const {
  return io.PutArray(m_entries.data(), static_cast<uint32_t>(m_entries.size()));
}
