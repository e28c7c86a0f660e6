#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

// Every item is done exactly once however many threads the system lets us start.
TEST(Parallel, ThreadsThatCannotStartLeaveTheirShareToTheOthers) {
    for (const int allowed : {0, 1, 3}) {
        SCOPED_TRACE(allowed);
        std::vector<std::atomic<int>> done(1000);
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t i = next++; i < done.size(); i = next++) ++done[i];
        };
        int started = 0;
        auto ran = common::run_parallel(8, work, [&](const std::function<void()>& job) {
            if (started == allowed)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(job);
        });
        EXPECT_TRUE(ran.ok());
        EXPECT_EQ(started, allowed);
        for (const auto& count : done) EXPECT_EQ(count.load(), 1);
    }
}

// A throw on any thread, a helper's or the caller's own, fails the job: its item was not done.
TEST(Parallel, AThrowOnAnyThreadFailsTheJob) {
    for (const int thrower : {0, 1}) {
        SCOPED_TRACE(thrower);
        std::atomic<int> turn{0};
        const auto ran = common::run_parallel(2, [&] {
            if (turn++ == thrower) throw std::runtime_error("disk on fire");
        });
        ASSERT_FALSE(ran.ok());
        EXPECT_EQ(ran.error(), "a worker stopped: disk on fire");
    }
}

}  // namespace
