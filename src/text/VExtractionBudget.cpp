#include "text/VExtractionBudget.h"

#include <utility>

namespace {

thread_local VExtractionBudget* t_currentBudget = nullptr;

VExtractionBudget& UnboundedBudget() {
  // Never hit: nothing spends from it but the counters, which no one reads,
  // and a refusal leaves it be.
  thread_local VExtractionBudget unbounded;
  return unbounded;
}

}  // namespace

VExtractionBudget::VExtractionBudget() = default;

VExtractionBudget::VExtractionBudget(std::chrono::milliseconds time, uint64_t inflatedBytes, Clock clock)
    : m_clock(std::move(clock)), m_timed(time != kNoDeadline), m_time(time), m_inflatedLimit(inflatedBytes) {
  if (m_timed) m_deadline = Now() + time;
}

VExtractionBudget::TimePoint VExtractionBudget::Now() const {
  return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

bool VExtractionBudget::InTime() {
  if (m_hit != Bound::None) return false;
  if (m_timed && Now() >= m_deadline) m_hit = Bound::Time;
  return m_hit == Bound::None;
}

bool VExtractionBudget::Inflate(uint64_t bytes) {
  if (m_hit != Bound::None) return false;
  m_inflated = bytes > UINT64_MAX - m_inflated ? UINT64_MAX : m_inflated + bytes;
  if (m_inflated > m_inflatedLimit) m_hit = Bound::InflatedBytes;
  return m_hit == Bound::None;
}

void VExtractionBudget::RefuseFileSize(uint64_t limitBytes) {
  if (m_hit != Bound::None || this == &UnboundedBudget()) return;
  m_hit = Bound::FileSize;
  m_fileSizeLimit = limitBytes;
}

void VExtractionBudget::RefuseArchive(std::string why) {
  if (m_hit != Bound::None || this == &UnboundedBudget()) return;
  m_hit = Bound::Archive;
  m_archiveRefusal = std::move(why);
}

std::string VExtractionBudget::Describe() const {
  switch (m_hit) {
    case Bound::Time:
      return "превышено время извлечения текста (" + std::to_string(m_time.count() / 1000) + " с)";
    case Bound::InflatedBytes:
      return "превышен объем распакованных данных (" + std::to_string(m_inflatedLimit >> 20) + " МБ)";
    case Bound::FileSize:
      return "файл больше, чем читает его читатель (" + std::to_string(m_fileSizeLimit >> 20) + " МБ)";
    case Bound::Archive:
      return m_archiveRefusal;
    case Bound::None:
      break;
  }
  return {};
}

VExtractionBudget& VExtractionBudget::Current() {
  return t_currentBudget != nullptr ? *t_currentBudget : UnboundedBudget();
}

VExtractionBudget::Scope::Scope(VExtractionBudget& budget) : m_previous(t_currentBudget) {
  t_currentBudget = &budget;
}

VExtractionBudget::Scope::~Scope() {
  t_currentBudget = m_previous;
}
