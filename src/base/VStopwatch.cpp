#include "base/VStopwatch.h"

#include "platform/VClock.h"

namespace {
// The monotonic count in milliseconds, as a 32-bit value that wraps.
int32_t Count() {
  return static_cast<int32_t>(static_cast<uint32_t>(VClock::MonotonicMs()));
}
}  // namespace

void VStopwatch::Start() {
  m_start = Count();
}

double VStopwatch::Elapsed() const {
  // Unsigned subtraction keeps the difference right across a wrap.
  return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(Count()) - static_cast<uint32_t>(m_start)));
}
