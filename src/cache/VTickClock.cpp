#include "cache/VTickClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::uint32_t MonotonicTicks() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);
}

// Publishes the monotonic clock every period until the process ends.
class TickTimer {
public:
    explicit TickTimer(std::atomic<std::uint32_t>& ticks) : m_Ticks(ticks) {
        m_Ticks.store(MonotonicTicks(), std::memory_order_relaxed);
        m_Thread = std::thread([this] { Run(); });
    }
    ~TickTimer() {
        {
            std::lock_guard lock(m_Mutex);
            m_Stop = true;
        }
        m_Wake.notify_one();
        m_Thread.join();
    }
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

private:
    void Run() {
        std::unique_lock lock(m_Mutex);
        while (!m_Wake.wait_for(lock, std::chrono::milliseconds(VTickClock::kPeriodMs), [this] { return m_Stop; }))
            m_Ticks.store(MonotonicTicks(), std::memory_order_relaxed);
    }

    std::atomic<std::uint32_t>& m_Ticks;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stop = false;  // guarded by m_Mutex
    std::thread m_Thread;
};

}  // namespace

std::uint32_t VTickClock::StartTimer() {
    static TickTimer timer(s_Ticks);
    s_Running.store(true, std::memory_order_release);
    return s_Ticks.load(std::memory_order_relaxed);
}
