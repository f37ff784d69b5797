#pragma once
// VCacheGate: a gate that any number of threads pass through together while it
// is open, and that one closer at a time shuts and drains: Close() returns once
// every thread that passed has left, and threads arriving meanwhile wait until
// Open(). The caches use one gate between their operations and purges, and one
// between lookups of the map and changes to its structure.
//
// Passing registers first and tests the gate second, and closing shuts first
// and counts second (all sequentially consistent), so no closer ever drains
// while a thread it did not see is inside. Passers count in per-thread slots on
// separate cache lines, so threads passing together do not contend.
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
    static constexpr int kSlots = 16;

    // The calling thread's slot (fixed for its life; shared with other gates).
    static int ThreadSlot() {
        static std::atomic<int> next{0};
        thread_local const int slot = next.fetch_add(1) % kSlots;
        return slot;
    }

    void Enter() {
        std::atomic<std::int32_t>& count = m_Slots[ThreadSlot()].Count;
        for (;;) {
            count.fetch_add(1);
            if (m_Closed.load() == 0) return;
            count.fetch_sub(1);
            for (int round = 0; m_Closed.load() != 0; ++round) Pause(round);
        }
    }
    void Leave() { m_Slots[ThreadSlot()].Count.fetch_sub(1); }

    void Close() {
        m_Closed.store(1);
        for (const Slot& slot : m_Slots)
            for (int round = 0; slot.Count.load() != 0; ++round) Pause(round);
    }
    void Open() { m_Closed.store(0); }

private:
    struct alignas(64) Slot {
        std::atomic<std::int32_t> Count{0};
    };

    // A few quick retries, then the 1 ms polling the caches' waits are built on.
    static void Pause(int round) {
        if (round < 16)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::array<Slot, kSlots> m_Slots;
    std::atomic<std::int32_t> m_Closed{0};
};
