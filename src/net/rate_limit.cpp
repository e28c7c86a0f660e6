// The download limit's clock.
#include "net/rate_limit.h"

#include <algorithm>

namespace net {
namespace {

constexpr auto burst = std::chrono::duration_cast<RateLimit::Clock::duration>(std::chrono::milliseconds(250));

}  // namespace

bool RateLimit::try_take(std::uint64_t bytes, Clock::time_point now) {
    if (rate_ == 0 || bytes == 0) return true;
    if (now < free_at()) return false;
    const auto cost = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate_)));
    // Idle time is not saved up beyond the burst: a pause never buys a flood afterwards.
    next_free_ = std::max(next_free_, now - burst) + cost;
    return true;
}

RateLimit::Clock::time_point RateLimit::free_at() const { return next_free_ - burst; }

}  // namespace net
