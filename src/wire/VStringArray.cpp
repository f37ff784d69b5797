#include "wire/VStringArray.h"

#include <algorithm>

#include "net/VIO.h"

namespace {

// Room reserved in advance for a received list; more grows as texts arrive,
// so an announced count costs nothing until the texts come.
constexpr uint32_t kReserveLimit = 1024;

}  // namespace

const char* VStringArray::GetAt(int32_t index) const {
  if (index < 0 || index >= GetCount() || !m_items[static_cast<size_t>(index)]) return nullptr;
  return m_items[static_cast<size_t>(index)]->c_str();
}

void VStringArray::Add(const char* text) {
  if (text != nullptr)
    m_items.emplace_back(std::string(text));
  else
    m_items.emplace_back(std::nullopt);
}

void VStringArray::SetSize(int32_t n) {
  m_items.resize(static_cast<size_t>(std::max(n, 0)));
}

uint32_t VStringArray::Put(VIO& io) const {
  uint32_t rc = io.Put(GetCount());
  for (size_t i = 0; rc == 0 && i < m_items.size(); ++i) rc = io.PutString(m_items[i] ? *m_items[i] : std::string());
  return rc;
}

uint32_t VStringArray::Get(VIO& io) {
  uint32_t count = 0;
  // Each text needs at least its 4-byte length.
  uint32_t rc = io.GetCount(count, 4);
  if (rc != 0) return rc;
  m_items.clear();
  m_items.reserve(std::min(count, kReserveLimit));
  for (uint32_t i = 0; i < count; ++i) {
    std::string text;
    rc = io.GetString(text);
    if (rc != 0) return rc;
    m_items.emplace_back(std::move(text));
  }
  return 0;
}
