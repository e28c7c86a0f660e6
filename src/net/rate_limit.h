// A download limit shared by every transfer of a pass: each piece received books its time on one
// clock, so the sum of all transfers stays at the rate however many run at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace net {

class RateLimit {
public:
    // `bytes_per_second` 0: no limit.
    explicit RateLimit(std::uint64_t bytes_per_second) : rate_(bytes_per_second) {}

    // Waits until `bytes` more fit under the limit (at once when there is none). A short burst
    // (a quarter second's worth) passes without waiting, so the pace is smooth, not stop-and-go.
    void take(std::uint64_t bytes);

    std::uint64_t bytes_per_second() const { return rate_; }

private:
    using Clock = std::chrono::steady_clock;
    std::uint64_t rate_;
    std::mutex lock_;
    Clock::time_point next_free_{};  // when the bytes booked so far have been paid for
};

}  // namespace net
