#pragma once
// VCacheGate: a gate that any number of threads pass through together while it
// is open, and that one closer at a time shuts and drains: Close() returns once
// every thread that passed has left, and threads arriving meanwhile wait until
// Open(). A cache uses one between its walks and its purges.
//
// Passing registers first and tests the gate second, and closing shuts first
// and counts second (all sequentially consistent), so no closer ever drains
// while a thread it did not see is inside. Passers count in per-thread slots on
// separate cache lines, so threads passing together do not contend.
//
// ThreadSlot and Backoff are shared with the caches' shard gates. A thread
// takes a slot of its own the first time it asks (one of kOwnedSlots, each held
// by one live thread at a time and given back when the thread ends); threads
// beyond those share the kSharedSlots. A count in an owned slot is changed by
// its thread only, so it may be lowered with a plain store; a count in a
// shared slot needs atomic read-modify-writes.
//
// Thread rules: Enter/Leave from any thread, paired on the same thread; at most
// one thread closes at a time (the caller serialises closers); a thread inside
// must not close the same gate.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class VCacheGate {
 public:
  static constexpr int kOwnedSlots = 32;
  static constexpr int kSharedSlots = 8;
  static constexpr int kSlots = kOwnedSlots + kSharedSlots;

  // The calling thread's slot, the same in every cache. A constant-
  // initialised thread-local, so asking costs one load after the first time.
  static int ThreadSlot() {
    const int slot = t_Slot;
    return slot >= 0 ? slot : AcquireSlot();
  }
  // Whether only one thread at a time counts in `slot`.
  static bool IsOwned(int slot) { return slot < kOwnedSlots; }

  // One round of waiting for another thread: a short spin first (the holders
  // of a cache's gates leave within a few hundred nanoseconds), a few yields,
  // then sleeps of 50 us: a thread that keeps the waiter waiting longer has
  // most likely lost its processor, and the sleeping waiter gives it back.
  static void Backoff(int round) {
    if (round < 64) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else if (round < 80) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  void Enter() {
    std::atomic<std::int32_t>& count = m_slots[ThreadSlot()].Count;
    for (;;) {
      count.fetch_add(1);
      if (m_closed.load() == 0) return;
      count.fetch_sub(1);
      for (int round = 0; m_closed.load() != 0; ++round) Backoff(round);
    }
  }
  void Leave() {
    m_slots[ThreadSlot()].Count.fetch_sub(1);
  }

  void Close() {
    m_closed.store(1);
    for (const Slot& slot : m_slots)
      for (int round = 0; slot.Count.load() != 0; ++round) Backoff(round);
  }
  void Open() {
    m_closed.store(0);
  }

 private:
  friend class VCacheSlotRelease;

  // Takes a free owned slot (or a shared one when none is free) for the
  // calling thread; the thread's end gives an owned slot back.
  static int AcquireSlot();

  static inline thread_local int t_Slot = -1;

  struct alignas(64) Slot {
    std::atomic<std::int32_t> Count{0};
  };

  std::array<Slot, kSlots> m_slots;
  std::atomic<std::int32_t> m_closed{0};
};
