#pragma once
// VCacheShardGates<T>: the shards of one cache, each a T (the shard's part of
// the map) behind a shared/exclusive gate, with a lock for its writers.
//
// A reader of a shard counts itself in a line of its thread slot's own: the
// counts of 32 shards share a line, one line per slot and group of 32 shards,
// so readers on different cores write no common line and a read never moves a
// line between cores. Writers of a shard take turns on its lock (a word the
// readers never look at). A writer that changes the shard's structure closes
// it: it sets the shard's flag and waits until the shard's count is 0 in the
// lines of every slot that has ever read this cache; readers arriving
// meanwhile step back and wait until the shard opens. A writer that only
// needs the readers of a moment gone (before it reuses memory they may still
// read) waits for them the same way without closing: new readers go on.
// Many shards keep all of it short: a closer holds one shard (few readers
// meet it closed) and reads one line per slot (a reader loses its line to a
// writer only when one writes a shard of that line's group).
//
// Entering marks the slot as seen and registers before it tests the flag,
// and closing sets the flag before it reads the seen slots and their counts
// (all sequentially consistent), so no closer drains while a reader it did
// not see is inside. Leaving releases what the reader did; opening releases
// what the closer did. A thread that owns its slot (VCacheGate::IsOwned)
// leaves with a plain store, so a read costs one locked instruction. A
// shard's flag shares its line with the shard's T, which a reader reads
// anyway; only closing and opening write that line.
//
// Thread rules: Enter/Leave paired on one thread with that thread's slot
// (VCacheGate::ThreadSlot); a thread inside a shard must neither enter it
// again nor lock it. Close, Open and WaitForReaders only while holding the
// shard's lock (Lock/Unlock, or CloseAll/OpenAll for every shard). Read a
// shard's T while inside it or holding its lock; change its structure only
// while it is closed. CloseAll takes the shards in index order, so it never
// deadlocks with single-shard writers.
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cache/VCacheGate.h"

template <class T>
class VCacheShardGates {
 public:
  static constexpr int kShardBits = 8;
  static constexpr int kShards = 1 << kShardBits;

  VCacheShardGates()
      : m_shards(std::make_unique<Shard[]>(kShards)),
        m_writers(std::make_unique<std::atomic<std::uint32_t>[]>(kShards)),
        m_lines(std::make_unique<Line[]>(kLines)) {}
  VCacheShardGates(const VCacheShardGates&) = delete;
  VCacheShardGates& operator=(const VCacheShardGates&) = delete;

  // The shard of a key's hash: its low bits, with higher bits folded in.
  // Handles are mostly consecutive numbers: their low bits fill the shards
  // evenly, and the keys of one shard (every 256th number) still spread
  // over all buckets of the shard's map, whose count is prime. (A
  // multiplicative mix would leave the keys of a shard in patterns that
  // crowd buckets.)
  static int ShardOf(std::size_t hash) { return static_cast<int>((hash ^ (hash >> 16)) & (kShards - 1)); }

  T& operator[](int shard) { return m_shards[shard].Data; }

  void Enter(int shard, int slot) {
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if ((m_seen.Slots.load(std::memory_order_acquire) & bit) == 0) [[unlikely]]
      m_seen.Slots.fetch_or(bit);
    std::atomic<std::int16_t>& count = Count(shard, slot);
    Shard& gate = m_shards[shard];
    for (;;) {
      count.fetch_add(1);
      if (gate.Closed.load() == 0) [[likely]]
        return;
      Lower(count, slot);
      WaitOpen(gate);
    }
  }
  void Leave(int shard, int slot) { Lower(Count(shard, slot), slot); }

  // The writers' lock of a shard: 0 free, 1 held, 2 held while a writer
  // may be asleep on it. A plain word rather than a mutex, since a purge
  // holds every shard's at once.
  void Lock(int shard) {
    std::atomic<std::uint32_t>& word = m_writers[shard];
    std::uint32_t seen = 0;
    for (int round = 0; round < 64; ++round) {
      seen = 0;
      if (word.compare_exchange_weak(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
      VCacheGate::Backoff(round);
    }
    if (seen != 2) seen = word.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
      word.wait(2, std::memory_order_relaxed);
      seen = word.exchange(2, std::memory_order_acquire);
    }
  }
  void Unlock(int shard) {
    std::atomic<std::uint32_t>& word = m_writers[shard];
    if (word.exchange(0, std::memory_order_release) == 2) word.notify_one();
  }

  // Stops new readers and waits until those inside have left.
  void Close(int shard) {
    m_shards[shard].Closed.store(1);
    WaitForReaders(shard);
  }
  void Open(int shard) {
    Shard& gate = m_shards[shard];
    gate.Closed.store(0);
    if (gate.Sleepers.load() != 0) gate.Closed.notify_all();
  }

  // Waits until every reader inside the shard at the call has left.
  void WaitForReaders(int shard) {
    for (std::uint64_t seen = m_seen.Slots.load(); seen != 0; seen &= seen - 1) {
      const std::atomic<std::int16_t>& count = Count(shard, std::countr_zero(seen));
      for (int round = 0; count.load() != 0; ++round) VCacheGate::Backoff(round);
    }
  }

  void CloseAll() {
    for (int shard = 0; shard < kShards; ++shard) {
      Lock(shard);
      Close(shard);
    }
  }
  void OpenAll() {
    for (int shard = kShards - 1; shard >= 0; --shard) {
      Open(shard);
      Unlock(shard);
    }
  }

 private:
  static constexpr int kShardsPerLine = 32;
  static constexpr int kLines = kShards / kShardsPerLine * VCacheGate::kSlots;

  // A shard: its flag (1 while closed), the threads asleep until it opens,
  // and its data, on a line of their own.
  struct alignas(64) Shard {
    std::atomic<std::uint32_t> Closed{0};
    std::atomic<std::uint32_t> Sleepers{0};
    T Data;
  };

  // One slot's counts of readers inside 32 shards. Sixteen bits are
  // plenty: a count never exceeds the number of threads of one slot inside
  // at once.
  struct alignas(64) Line {
    std::array<std::atomic<std::int16_t>, kShardsPerLine> Inside{};
  };
  static_assert(sizeof(Line) == 64, "one cache line per slot and group of shards");

  // The slots that have read this cache, one bit each.
  struct alignas(64) Seen {
    std::atomic<std::uint64_t> Slots{0};
  };
  static_assert(VCacheGate::kSlots <= 64, "one bit per slot");

  std::atomic<std::int16_t>& Count(int shard, int slot) {
    return m_lines[shard / kShardsPerLine * VCacheGate::kSlots + slot].Inside[shard % kShardsPerLine];
  }

  // Waits until the shard is open: a spin of a few tens of microseconds
  // (a shard is closed for one insertion), then asleep until Open
  // wakes it (a purge holds every shard for a while). A sleeper counts
  // itself before it tests the flag, and Open clears the flag before it
  // looks for sleepers, so no sleeper is missed and an Open with nobody
  // asleep makes no system call.
  static void WaitOpen(Shard& gate) {
    for (int round = 0; round < 1024; ++round) {
      if (gate.Closed.load(std::memory_order_relaxed) == 0) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    gate.Sleepers.fetch_add(1);
    gate.Closed.wait(1);
    gate.Sleepers.fetch_sub(1, std::memory_order_relaxed);
  }

  static void Lower(std::atomic<std::int16_t>& count, int slot) {
    if (VCacheGate::IsOwned(slot)) {
      const auto lowered = static_cast<std::int16_t>(count.load(std::memory_order_relaxed) - 1);
      count.store(lowered, std::memory_order_release);
    } else {
      count.fetch_sub(1, std::memory_order_release);
    }
  }

  std::unique_ptr<Shard[]> m_shards;
  std::unique_ptr<std::atomic<std::uint32_t>[]> m_writers;  // each shard's writers' lock
  std::unique_ptr<Line[]> m_lines;
  Seen m_seen;
};
