// The shared download limit: a virtual clock that each received piece moves forward.
#include "net/rate_limit.h"

#include <algorithm>
#include <thread>

namespace net {

void RateLimit::take(std::uint64_t bytes) {
    if (rate_ == 0 || bytes == 0) return;
    const auto cost = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate_)));
    const auto burst = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(250));
    Clock::time_point wake;
    {
        const std::lock_guard hold(lock_);
        const auto now = Clock::now();
        // Idle time is not saved up beyond the burst: a pause never buys a flood afterwards.
        next_free_ = std::max(next_free_, now - burst) + cost;
        wake = next_free_ - burst;
    }
    std::this_thread::sleep_until(wake);
}

}  // namespace net
