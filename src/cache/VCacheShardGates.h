#pragma once
// VCacheShardGates: the shared/exclusive gates of the shards of one cache.
//
// A reader of a shard counts itself in its thread slot's line: one line per
// slot holds a count for every shard and is written only by the threads of
// that slot, so readers on different cores write no common line and a read
// never moves a line between cores. A closer takes the shard's flag (the flag
// is the writers' lock: closers of one shard take turns on it) and then waits
// until that shard's count is 0 in every slot line that has ever read this
// cache; readers arriving meanwhile step back and wait until the shard opens.
//
// Entering marks the slot as seen and registers before it tests the flag,
// and closing sets the flag before it reads the seen slots and their counts
// (all sequentially consistent), so no closer drains while a reader it did
// not see is inside. Leaving releases what the reader did; opening releases
// what the closer did. A thread that owns its slot (VCacheGate::IsOwned)
// leaves with a plain store, so a read costs one locked instruction.
//
// Thread rules: Enter/Leave paired on one thread with that thread's slot
// (VCacheGate::ThreadSlot); a thread inside a shard must neither enter it again
// nor close it. CloseAll takes the shards in index order, so it never
// deadlocks with single-shard closers.
#include <array>
#include <atomic>
#include <cstdint>
#include <bit>

#include "cache/VCacheGate.h"

class VCacheShardGates {
public:
    static constexpr int kShardBits = 5;
    static constexpr int kShards = 1 << kShardBits;

    VCacheShardGates() = default;
    VCacheShardGates(const VCacheShardGates&) = delete;
    VCacheShardGates& operator=(const VCacheShardGates&) = delete;

    // The shard of a key's hash: its low bits, with higher bits folded in.
    // Handles are mostly consecutive numbers: their low bits fill the shards
    // evenly, and the keys of one shard (every 32nd number) still spread over
    // all buckets of the shard's map, whose count is prime. (A multiplicative
    // mix would leave the keys of a shard in patterns that crowd buckets.)
    static int ShardOf(std::size_t hash) {
        return static_cast<int>((hash ^ (hash >> 16)) & (kShards - 1));
    }

    void Enter(int shard, int slot) {
        const std::uint64_t bit = std::uint64_t{1} << slot;
        if ((m_Seen.Slots.load(std::memory_order_acquire) & bit) == 0) [[unlikely]]
            m_Seen.Slots.fetch_or(bit);
        std::atomic<std::int16_t>& count = m_Lines[slot].Inside[shard];
        const std::atomic<std::uint32_t>& closed = m_Flags[shard].Closed;
        for (;;) {
            count.fetch_add(1);
            if (closed.load() == 0) [[likely]]
                return;
            Lower(count, slot);
            WaitOpen(closed);
        }
    }
    void Leave(int shard, int slot) { Lower(m_Lines[slot].Inside[shard], slot); }

    void Close(int shard) {
        std::atomic<std::uint32_t>& closed = m_Flags[shard].Closed;
        for (;;) {
            std::uint32_t open = 0;
            if (closed.compare_exchange_weak(open, 1)) break;
            WaitOpen(closed);
        }
        for (std::uint64_t seen = m_Seen.Slots.load(); seen != 0; seen &= seen - 1) {
            const std::atomic<std::int16_t>& count = m_Lines[std::countr_zero(seen)].Inside[shard];
            for (int round = 0; count.load() != 0; ++round) VCacheGate::Backoff(round);
        }
    }
    void Open(int shard) {
        std::atomic<std::uint32_t>& closed = m_Flags[shard].Closed;
        closed.store(0, std::memory_order_release);
        closed.notify_all();  // a system call only while a thread sleeps on it
    }

    void CloseAll() {
        for (int shard = 0; shard < kShards; ++shard) Close(shard);
    }
    void OpenAll() {
        for (int shard = kShards - 1; shard >= 0; --shard) Open(shard);
    }

private:
    // Waits until the shard is open: a short spin (a closer holds a shard for
    // an insertion, well under a microsecond), then asleep until Open wakes it.
    static void WaitOpen(const std::atomic<std::uint32_t>& closed) {
        for (int round = 0; round < 64; ++round) {
            if (closed.load() == 0) return;
            VCacheGate::Backoff(round);
        }
        closed.wait(1);
    }

    static void Lower(std::atomic<std::int16_t>& count, int slot) {
        if (VCacheGate::IsOwned(slot)) {
            const auto lowered = static_cast<std::int16_t>(count.load(std::memory_order_relaxed) - 1);
            count.store(lowered, std::memory_order_release);
        } else {
            count.fetch_sub(1, std::memory_order_release);
        }
    }

    // A slot's counts of readers inside each shard. Sixteen bits are plenty:
    // a count never exceeds the number of threads of one slot inside at once.
    struct alignas(64) Line {
        std::array<std::atomic<std::int16_t>, kShards> Inside{};
    };
    static_assert(sizeof(Line) == 64, "one cache line per slot");

    // 1 while a closer holds the shard.
    struct alignas(64) Flag {
        std::atomic<std::uint32_t> Closed{0};
    };

    // The slots that have read this cache, one bit each.
    struct alignas(64) Seen {
        std::atomic<std::uint64_t> Slots{0};
    };
    static_assert(VCacheGate::kSlots <= 64, "one bit per slot");

    std::array<Line, VCacheGate::kSlots> m_Lines;
    std::array<Flag, kShards> m_Flags;
    Seen m_Seen;
};
