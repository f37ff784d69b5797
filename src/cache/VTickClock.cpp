#include "cache/VTickClock.h"

#include <atomic>
#include <chrono>

namespace {

std::uint32_t MonotonicTicks() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);
}

std::atomic<VTickClock::Source> g_TickSource{&MonotonicTicks};

}  // namespace

std::uint32_t VTickClock::Now() {
    return g_TickSource.load(std::memory_order_relaxed)();
}

void VTickClock::SetSource(Source source) {
    g_TickSource.store(source ? source : &MonotonicTicks, std::memory_order_relaxed);
}
