#pragma once
// The most memory this process held during a stretch of a test, above what
// it held when the stretch began: the peak of resident memory (VmHWM, reset
// at the start) in a plain build; in a build with a sanitizer, whose
// allocator keeps freed memory resident for a while, the peak of the bytes
// its heap had handed out and not yet taken back, counted by its allocation
// hooks. Either way what a server's own work costs, not what its allocator
// keeps.
#include <atomic>
#include <cstdint>

#include "platform/VProcessMemory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <cstddef>

// The sanitizers' allocator interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* block);
}

namespace memory_peak {
inline std::atomic<int64_t> current{0};
inline std::atomic<int64_t> peak{0};
inline void OnMalloc(const volatile void*, size_t size) {
  const int64_t now = current.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}
inline void OnFree(const volatile void* block) {
  current.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(block)));
}
}  // namespace memory_peak

class MemoryPeak {
 public:
  MemoryPeak() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(memory_peak::OnMalloc, memory_peak::OnFree);
    (void)installed;
    m_start = memory_peak::current.load();
    memory_peak::peak = m_start;
  }
  // Bytes above the start at the peak.
  uint64_t Above() const {
    const int64_t above = memory_peak::peak.load() - m_start;
    return above > 0 ? static_cast<uint64_t>(above) : 0;
  }

 private:
  int64_t m_start;
};
#else
class MemoryPeak {
 public:
  MemoryPeak() {
    VProcessMemory::ResetPeak();
    m_start = VProcessMemory::ResidentBytes();
  }
  uint64_t Above() const {
    const uint64_t peak = VProcessMemory::PeakResidentBytes();
    return peak > m_start ? peak - m_start : 0;
  }

 private:
  uint64_t m_start;
};
#endif
