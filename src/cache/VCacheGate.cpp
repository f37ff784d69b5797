#include "cache/VCacheGate.h"

#include <array>

// Gives the calling thread's owned slot back when the thread ends. A cache
// used later in the thread's end (by another thread-local's destructor) finds
// the thread on a shared slot, never on the slot another thread may own by then.
class VCacheSlotRelease {
 public:
  int Slot = -1;

  ~VCacheSlotRelease() {
    if (Slot < 0) return;
    VCacheGate::t_Slot = SharedSlot();
    Owned()[static_cast<std::size_t>(Slot)].store(false, std::memory_order_release);
  }

  static std::array<std::atomic<bool>, VCacheGate::kOwnedSlots>& Owned() {
    static std::array<std::atomic<bool>, VCacheGate::kOwnedSlots> owned{};
    return owned;
  }

  static int SharedSlot() {
    static std::atomic<unsigned> next{0};
    return VCacheGate::kOwnedSlots +
           static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % VCacheGate::kSharedSlots);
  }
};

namespace {
thread_local VCacheSlotRelease t_Release;
}  // namespace

int VCacheGate::AcquireSlot() {
  auto& owned = VCacheSlotRelease::Owned();
  for (int slot = 0; slot < kOwnedSlots; ++slot) {
    std::atomic<bool>& flag = owned[static_cast<std::size_t>(slot)];
    bool expected = false;
    if (!flag.load(std::memory_order_relaxed) &&
        flag.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      t_Release.Slot = slot;
      return t_Slot = slot;
    }
  }
  return t_Slot = VCacheSlotRelease::SharedSlot();
}
