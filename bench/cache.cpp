// Operations per second on a warm cache of 5,000 entries, with 1 and 8
// threads, beside the same operations on a plain std::unordered_map under one
// mutex, in three loads:
//   Hit:   look-ups of present keys;
//   Miss:  look-ups of absent keys;
//   Mixed: the way the server uses its caches: 95 in 100 operations look a
//          key up and insert it when it is missing (as a loader does), 5
//          invalidate a key (on the map: erase it). About 90% of operations
//          are hits, 5% misses followed by an insertion, 5% invalidations.
// Keys are spread over the whole cache and differ per thread. The cache's
// maximum is above its size, so no purge runs: the loads time the look-up and
// change paths, not eviction. Every run is repeated three times in random
// order (unless --benchmark_repetitions says otherwise); the last lines give
// the cache's median rate as a ratio of the map's for every load and thread
// count.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "RateReporter.h"
#include "cache/VServerCache.h"

namespace {

constexpr long kEntries = 5000;

struct Record {
  std::array<char, 64> Bytes{};
};

// The two sides under the names the loads call.
struct CacheSide {
  VServerCache<long, Record> Items;

  bool Lookup(long key, Record& out) { return Items.Lookup(key, out); }
  void Insert(long key, const Record& value) { Items.SetAt(key, value); }
  void Invalidate(long key) { Items.Invalidate(key); }
};

struct LockedMap {
  std::mutex Section;
  std::unordered_map<long, Record> Map;  // guarded by Section

  bool Lookup(long key, Record& out) {
    std::lock_guard lock(Section);
    auto it = Map.find(key);
    if (it == Map.end()) return false;
    out = it->second;
    return true;
  }
  void Insert(long key, const Record& value) {
    std::lock_guard lock(Section);
    Map.emplace(key, value);
  }
  void Invalidate(long key) {
    std::lock_guard lock(Section);
    Map.erase(key);
  }
};

template <class Side>
void Fill(Side& side) {
  if constexpr (requires { side.Items.SetMaxSize(0); }) side.Items.SetMaxSize(2 * kEntries);
  for (long k = 0; k < kEntries; ++k) side.Insert(k, Record{});
}

// A warm side; the look-up loads share one, the mixed load changes another.
enum Use { kLookedUp, kChanged };
template <class Side, Use use>
Side& Warm() {
  static Side* side = [] {
    auto* s = new Side;
    Fill(*s);
    return s;
  }();
  return *side;
}

unsigned NextRandom(unsigned& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

// Keys spread over the whole cache, different per thread.
long NextKey(unsigned& seed) {
  return static_cast<long>(NextRandom(seed) % kEntries);
}
// Keys never inserted.
long NextAbsentKey(unsigned& seed) {
  return kEntries + static_cast<long>(NextRandom(seed) % kEntries);
}

unsigned Seed(const benchmark::State& state) {
  return 17u + static_cast<unsigned>(state.thread_index());
}

template <class Side>
void BM_Hit(benchmark::State& state) {
  auto& side = Warm<Side, kLookedUp>();
  unsigned seed = Seed(state);
  Record out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(side.Lookup(NextKey(seed), out));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class Side>
void BM_Miss(benchmark::State& state) {
  auto& side = Warm<Side, kLookedUp>();
  unsigned seed = Seed(state);
  Record out;
  for (auto _ : state) benchmark::DoNotOptimize(side.Lookup(NextAbsentKey(seed), out));
  state.SetItemsProcessed(state.iterations());
}

// 95 in 100 operations look a key up and insert it when missing, 5
// invalidate one.
template <class Side>
void BM_Mixed(benchmark::State& state) {
  auto& side = Warm<Side, kChanged>();
  unsigned seed = Seed(state);
  Record out;
  const Record fresh{};
  for (auto _ : state) {
    const unsigned draw = NextRandom(seed);
    const long key = static_cast<long>((draw >> 7) % kEntries);
    if (draw % 100 < 95) {
      if (!side.Lookup(key, out)) side.Insert(key, fresh);
    } else {
      side.Invalidate(key);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  // Each load's cache run right beside its map run.
  const struct {
    const char* Load;
    void (*Cache)(benchmark::State&);
    void (*Map)(benchmark::State&);
  } loads[] = {{"Hit", BM_Hit<CacheSide>, BM_Hit<LockedMap>},
               {"Miss", BM_Miss<CacheSide>, BM_Miss<LockedMap>},
               {"Mixed", BM_Mixed<CacheSide>, BM_Mixed<LockedMap>}};
  for (const auto& load : loads) {
    benchmark::RegisterBenchmark((std::string(load.Load) + "/cache").c_str(), load.Cache)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string(load.Load) + "/map").c_str(), load.Map)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
  }
  RateReporter reporter;
  if (!reporter.RunRepeated(argc, argv, 3)) return 1;
  for (const auto& load : loads)
    for (const char* threads : {"1", "8"})
      reporter.PrintRatio(std::string(load.Load) + ", cache against locked map, threads " + threads,
                          std::string(load.Load) + "/cache/threads:" + threads,
                          std::string(load.Load) + "/map/threads:" + threads);
  benchmark::Shutdown();
  return 0;
}
