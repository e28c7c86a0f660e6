// Running one job on several threads.
#include "common/parallel.h"

#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace common {

Result<void> run_parallel(std::size_t threads, const std::function<void()>& work, const SpawnThread& spawn) {
    std::vector<std::thread> pool;
    std::mutex failure_lock;
    std::string failure;
    // What a thread throws would end the process (or, on this thread, leave the others running):
    // it stops that thread, the others go on, and the first cause is the job's failure.
    const std::function<void()> guarded = [&] {
        std::string cause;
        try {
            work();
            return;
        } catch (const std::exception& error) {
            cause = error.what();
        } catch (...) {
            cause = "an unknown exception";
        }
        const std::lock_guard held(failure_lock);
        if (failure.empty()) failure = "a worker stopped: " + cause;
    };
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.push_back(spawn ? spawn(guarded) : std::thread(guarded));
        } catch (const std::system_error&) {
            // Out of threads: the ones that started (and this one) do the rest.
            break;
        }
    }
    guarded();
    for (auto& thread : pool) thread.join();
    if (!failure.empty()) return fail(failure);
    return {};
}

}  // namespace common
