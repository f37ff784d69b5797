#pragma once
// Measures how long an operation took, in wall-clock milliseconds of a
// monotonic clock (not processor time, and unaffected by clock changes).
// A value; one owner, no locking.
#include <cstdint>

class VStopwatch {
 public:
  VStopwatch() { Start(); }
  void Start();
  // Milliseconds since Start, computed in 32-bit signed arithmetic.
  double Elapsed() const;

 private:
  int32_t m_start = 0;
};
