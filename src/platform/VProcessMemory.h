#pragma once
// VProcessMemory: the memory of the calling process as the kernel counts it
// (/proc/self/status), and the return of the heap's free pages to the
// system. The server gives them back after it indexed a large text, the
// extraction helper between its jobs: freed memory that the allocator
// keeps would otherwise stay resident (or count against the helper's
// limit) for the life of the process. Any thread.
#include <cstdint>

class VProcessMemory {
 public:
  // Bytes; 0 when unknown. Data: private writable memory and the stack
  // (about what RLIMIT_DATA counts); resident now (VmRSS) and at most so
  // far (VmHWM).
  static uint64_t DataBytes();
  static uint64_t ResidentBytes();
  static uint64_t PeakResidentBytes();
  // The peak starts again from what is resident now (tests, benchmarks).
  static bool ResetPeak();
  static void ReleaseFreeMemory();
  // Freed blocks up to `bytes` stay in the heap for the next allocation
  // instead of going back to the system at once (a helper that reads one
  // file after another then does not fault its memory in anew for each);
  // ReleaseFreeMemory still gives them back.
  static void KeepFreedBlocks(uint64_t bytes);
  // DataBytes reads this process's statm through a descriptor opened now,
  // for a process whose /proc will not name it (a helper in a root of its
  // own); its forks read their own again.
  static void KeepOwnStatm();
};
