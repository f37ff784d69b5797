// Lookups per second on a warm cache of 5,000 entries, with 1 and 8 threads,
// beside the same lookups on a plain std::unordered_map under one mutex. The
// last lines give the cache's rate as a ratio of the map's.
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

VServerCache<long, Record>& WarmCache() {
    static VServerCache<long, Record>* cache = [] {
        auto* c = new VServerCache<long, Record>;
        for (long k = 0; k < kEntries; ++k) c->SetAt(k, Record{});
        return c;
    }();
    return *cache;
}

struct LockedMap {
    std::mutex Section;
    std::unordered_map<long, Record> Map;
};

LockedMap& WarmMap() {
    static LockedMap* map = [] {
        auto* m = new LockedMap;
        for (long k = 0; k < kEntries; ++k) m->Map.emplace(k, Record{});
        return m;
    }();
    return *map;
}

// Keys spread over the whole cache, different per thread.
long NextKey(unsigned& seed) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<long>((seed >> 8) % kEntries);
}

void BM_ServerCacheLookup(benchmark::State& state) {
    auto& cache = WarmCache();
    unsigned seed = 17u + static_cast<unsigned>(state.thread_index());
    Record out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.Lookup(NextKey(seed), out));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LockedMapLookup(benchmark::State& state) {
    auto& map = WarmMap();
    unsigned seed = 17u + static_cast<unsigned>(state.thread_index());
    Record out;
    for (auto _ : state) {
        {
            std::lock_guard lock(map.Section);
            auto it = map.Map.find(NextKey(seed));
            if (it != map.Map.end()) out = it->second;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ServerCacheLookup)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockedMapLookup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* threads : {"1", "8"})
        reporter.PrintRatio(std::string("cache against locked map, threads ") + threads,
                            std::string("BM_ServerCacheLookup/threads:") + threads,
                            std::string("BM_LockedMapLookup/threads:") + threads);
    benchmark::Shutdown();
    return 0;
}
