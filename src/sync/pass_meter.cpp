/*
 * Turns each download's own progress into a running total for the whole pass, under one lock,
 * before handing the event on.
 */
#include "sync/detail/pass_meter.h"

#include <algorithm>

namespace zarvo::sync {

void PassMeter::expect(std::uint64_t total) {
    const std::lock_guard held(lock_);
    total_ = total;
}

void PassMeter::operator()(SyncEvent event) {
    const std::lock_guard held(lock_);
    if (auto* downloading = std::get_if<Downloading>(&event)) {
        std::uint64_t& before = done_[downloading->name];
        sum_ = sum_ - before + downloading->done;
        before = downloading->done;
        // A download that starts over lowers sum_, say from 80 to 0, yet shown_ stays at 80.
        shown_ = std::min(std::max(shown_, sum_), total_);
        downloading->pass_done = shown_;
        downloading->pass_total = total_;
    }
    given_(std::move(event));
}

}  // namespace zarvo::sync
