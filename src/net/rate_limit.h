// A download limit on what a client's transfers receive together: a virtual clock that each
// received piece moves forward. The network thread books each piece before taking it, and a
// transfer whose piece does not fit waits, paused, until the clock catches up.
#pragma once

#include <chrono>
#include <cstdint>

namespace net {

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    // `bytes_per_second` 0: no limit.
    explicit RateLimit(std::uint64_t bytes_per_second) : rate_(bytes_per_second) {}

    // Books `bytes` when the limit lets bytes in now, and says whether it did. A short burst (a
    // quarter second's worth) passes at once, so the pace is smooth, not stop-and-go.
    bool try_take(std::uint64_t bytes, Clock::time_point now);
    // When bytes may come in again.
    Clock::time_point free_at() const;

    std::uint64_t bytes_per_second() const { return rate_; }

private:
    std::uint64_t rate_;
    Clock::time_point next_free_{};  // when the bytes booked so far have been paid for
};

}  // namespace net
